#include "bodies.hpp"

namespace orvane {

namespace {

void run(pybind11::handle /*module*/) {}

}  // namespace

const ModuleBody analysis_utils_body = {nullptr, run};

}  // namespace orvane
