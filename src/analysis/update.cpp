#include "analysis/update/updaters.hpp"
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

// PROVISIONAL body: the three updaters of this branch only.
void run(pybind11::handle module) {
  rt::bind(module, "logging", rt::import_module(module, "logging"));
  rt::bind(module, "np", rt::import_module(module, "numpy"));
  update::define_singleshot_update(module);
  update::define_s21multi_update(module);
  update::define_powershift_update(module);
}

}  // namespace

const ModuleBody analysis_update_body = {nullptr, run};

}  // namespace orvane
