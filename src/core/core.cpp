// orvane.core: re-exports the workflow framework's public classes.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

namespace py = pybind11;
namespace wf = workflow;

constexpr const char* kPackageDoc = "Orvane core module - workflow framework.";

void run(py::handle m) {
  const std::initializer_list<const char*> names = {
      "BaseTask",       "TaskResult",     "TaskStatus",     "WorkflowContext", "DAG",
      "WorkflowEngine", "TransitionRule", "TransitionType", "StateMachine"};
  // The names are imported relative to the package (level 1) from its `workflow` subpackage.
  // `__all__` below is built from the same list, so the exported names always match the imported
  // ones.
  rt::from_import(m, "workflow", names, 1);
  py::list exports;
  for (const char* name : names) {
    exports.append(py::str(name));
  }
  rt::bind(m, "__all__", exports);
}

}  // namespace

const ModuleBody core_body = {.doc = kPackageDoc, .run = run};

}  // namespace orvane
