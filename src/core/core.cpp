// orvane.core: re-exports the workflow framework's public classes.
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

constexpr const char* kPackageDoc = "Orvane core module - workflow framework.";

void run(py::handle m) {
  const char* const names[] = {"BaseTask",    "TaskResult",     "TaskStatus",     "WorkflowContext",
                               "DAG",         "WorkflowEngine", "TransitionRule", "TransitionType",
                               "StateMachine"};
  py::list exports;
  for (const char* name : names) {
    rt::bind(m, name, rt::import_from(m, "workflow", name, 1));
    exports.append(py::str(name));
  }
  rt::bind(m, "__all__", exports);
}

}  // namespace

const ModuleBody core_body = {kPackageDoc, run};

}  // namespace orvane
