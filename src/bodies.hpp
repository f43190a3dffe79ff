// The bodies of the served modules: each receives the fresh module object,
// after the served-module attributes are set, and binds the module's names.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane {

struct ModuleBody {
  const char* doc;  // the module's docstring, or nullptr for None
  void (*run)(pybind11::handle module);
};

extern const ModuleBody analysis_config_body;
extern const ModuleBody analysis_format_body;
extern const ModuleBody analysis_inception_body;
extern const ModuleBody analysis_update_body;
extern const ModuleBody analysis_utils_body;
extern const ModuleBody analysis_visualization_body;
extern const ModuleBody cli_cli_body;
extern const ModuleBody core_body;
extern const ModuleBody core_workflow_body;
extern const ModuleBody core_workflow_context_body;
extern const ModuleBody core_workflow_dag_body;
extern const ModuleBody core_workflow_engine_body;
extern const ModuleBody core_workflow_state_machine_body;
extern const ModuleBody core_workflow_task_body;
extern const ModuleBody core_workflow_transition_body;

}  // namespace orvane
