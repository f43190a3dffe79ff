// The module body of orvane.analysis.update: its four imports, then the
// updaters in definition order.
#include "analysis/update/updaters.hpp"
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

// In the module's definition order, one per line.
// clang-format off
const upd::Define kUpdaters[] = {
    upd::define_optpipulse_update,
    upd::define_drag_update,
    upd::define_s21_update,
    upd::define_spectrum_update,
    upd::define_ramsey_update,
    upd::define_singleshot_update,
    upd::define_s21multi_update,
    upd::define_powershift_update,
    upd::define_rabi_update,
    upd::define_delta_update,
};
// clang-format on

void run(py::handle module) {
  rt::bind(module, "logging", rt::import_module(module, "logging"));
  rt::bind(module, "np", rt::import_module(module, "numpy"));
  // The sibling module, relative to the package, wherever the package is
  // served from.
  rt::from_import(module, "utils", {"query_param", "update_param"}, 1);
  rt::from_import(
      module, "utils",
      {"validate_result", "select_best_by_conf", "validate_list_bounds", "validate_numeric_range"},
      1);
  for (upd::Define define : kUpdaters) {
    define(module);
  }
}

}  // namespace

const ModuleBody analysis_update_body = {.doc = nullptr, .run = run};

}  // namespace orvane
