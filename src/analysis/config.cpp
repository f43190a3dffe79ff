// orvane.analysis.config: the three settings of the analysis service. No
// setting is checked or converted; whatever a caller assigns is passed on.
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

void run(py::handle module) {
  rt::bind(module, "API_URL", py::none());
  rt::bind(module, "API_KEY", py::none());
  rt::bind(module, "ENABLE_API", py::bool_(true));
}

}  // namespace

const ModuleBody analysis_config_body = {.doc = nullptr, .run = run};

}  // namespace orvane
