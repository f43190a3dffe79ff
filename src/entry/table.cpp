// The served-module table.
#include "entry/entry.hpp"

namespace orvane::entry {

// A function-local static, built on first use, with each served name equal to its base. Loaders
// store row indices, so the order is fixed; row 0 is the top package.
std::vector<Row>& table() {
  static std::vector<Row> rows = {
      {"orvane", Kind::Top, nullptr, "orvane"},
      {"orvane.analysis", Kind::Namespace, nullptr, "orvane.analysis"},
      {"orvane.analysis.config", Kind::Module, &analysis_config_body, "orvane.analysis.config"},
      {"orvane.analysis.format", Kind::Module, &analysis_format_body, "orvane.analysis.format"},
      {"orvane.analysis.inception", Kind::Module, &analysis_inception_body,
       "orvane.analysis.inception"},
      {"orvane.analysis.update", Kind::Module, &analysis_update_body, "orvane.analysis.update"},
      {"orvane.analysis.utils", Kind::Module, &analysis_utils_body, "orvane.analysis.utils"},
      {"orvane.analysis.visualization", Kind::Module, &analysis_visualization_body,
       "orvane.analysis.visualization"},
      {"orvane.cli", Kind::Namespace, nullptr, "orvane.cli"},
      {"orvane.cli.cli", Kind::Module, &cli_cli_body, "orvane.cli.cli"},
      {"orvane.core", Kind::Package, &core_body, "orvane.core"},
      {"orvane.core.workflow", Kind::Package, &core_workflow_body, "orvane.core.workflow"},
      {"orvane.core.workflow.context", Kind::Module, &core_workflow_context_body,
       "orvane.core.workflow.context"},
      {"orvane.core.workflow.dag", Kind::Module, &core_workflow_dag_body,
       "orvane.core.workflow.dag"},
      {"orvane.core.workflow.engine", Kind::Module, &core_workflow_engine_body,
       "orvane.core.workflow.engine"},
      {"orvane.core.workflow.state_machine", Kind::Module, &core_workflow_state_machine_body,
       "orvane.core.workflow.state_machine"},
      {"orvane.core.workflow.task", Kind::Module, &core_workflow_task_body,
       "orvane.core.workflow.task"},
      {"orvane.core.workflow.transition", Kind::Module, &core_workflow_transition_body,
       "orvane.core.workflow.transition"},
  };
  return rows;
}

// A linear search over served names that returns the first match.
int find_row(std::string_view name) {
  const auto& rows = table();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].served == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// For a kept name "pkg.orvane", the prefix is "pkg." and the leaf is "orvane", so "orvane.core"
// becomes "pkg.orvane.core". The dot test keeps a name such as "orvanex" from matching. Each call
// prepends the prefix again, so this runs only on the first load.
void reroot(const std::string& prefix, const std::string& leaf) {
  for (Row& row : table()) {
    const std::string& name = row.served;
    if (name == leaf || name.starts_with(leaf + ".")) {
      row.served = prefix + name;
    }
  }
}

// Starts as "orvane"; PyInit_orvane replaces it with the package context when there is one, and
// its text becomes the module definition's name.
std::string& kept_name() {
  static std::string name = "orvane";
  return name;
}

}  // namespace orvane::entry
