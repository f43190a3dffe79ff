// orvane.core.workflow: the package of the workflow framework; binds the
// framework's public classes from its modules and declares its exports.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

namespace py = pybind11;
namespace wf = workflow;

constexpr const char* kPackageDoc = "Workflow framework module.";

// Sibling module, then the names taken from it, in import order.
struct ImportLine {
  const char* module;
  std::initializer_list<const char*> names;
};

void run(py::handle m) {
  const ImportLine lines[] = {
      {"task", {"BaseTask", "TaskResult", "TaskStatus"}},
      {"context", {"WorkflowContext"}},
      {"dag", {"DAG"}},
      {"engine", {"WorkflowEngine"}},
      {"transition",
       {"TransitionRule", "TransitionType", "TransitionEvaluator", "ConditionEvaluator"}},
      {"state_machine", {"StateMachine"}},
  };
  py::list exports;
  for (const ImportLine& line : lines) {
    rt::from_import(m, line.module, line.names, 1);
    for (const char* name : line.names) {
      exports.append(py::str(name));
    }
  }
  rt::bind(m, "__all__", exports);
}

}  // namespace

const ModuleBody core_workflow_body = {.doc = kPackageDoc, .run = run};

}  // namespace orvane
