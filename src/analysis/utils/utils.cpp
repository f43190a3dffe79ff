// The module body of orvane.analysis.utils: its four imports, then the pickle
// reader, the parameter-store access and the answer checks, in binding order.
#include "analysis/utils/utils.hpp"
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

void run(py::handle module) {
  rt::bind(module, "os", rt::import_module(module, "os"));
  rt::bind(module, "np", rt::import_module(module, "numpy"));
  rt::bind(module, "pickle", rt::import_module(module, "pickle"));
  rt::bind(module, "logging", rt::import_module(module, "logging"));
  utils::define_pickle_reader(module);
  utils::define_store_access(module);
  utils::define_validation(module);
}

}  // namespace

const ModuleBody analysis_utils_body = {.doc = nullptr, .run = run};

}  // namespace orvane
