#include "bodies.hpp"

namespace orvane {

namespace {

void run(pybind11::handle /*module*/) {}

}  // namespace

const ModuleBody core_workflow_dag_body = {nullptr, run};

}  // namespace orvane
