#include "bodies.hpp"

namespace orvane {

namespace {

void run(pybind11::handle /*module*/) {}

}  // namespace

const ModuleBody cli_cli_body = {nullptr, run};

}  // namespace orvane
