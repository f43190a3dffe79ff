#include "analysis/format/converters.hpp"
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

void run(pybind11::handle module) {
  rt::bind(module, "logging", rt::import_module(module, "logging"));
  rt::bind(module, "np", rt::import_module(module, "numpy"));
  rt::bind(module, "scipy", rt::import_module(module, "scipy"));
  format::bind_singleshot_convert(module);
  format::bind_powershift_convert(module);
  format::bind_rb_convert(module);
}

}  // namespace

const ModuleBody analysis_format_body = {nullptr, run};

}  // namespace orvane
