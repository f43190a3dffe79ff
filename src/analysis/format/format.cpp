// The module body of orvane.analysis.format: its three imports, then the
// nineteen converters in binding order. The converters themselves are
// declared in the family files on the frame of frame.hpp.
#include "analysis/format/frame.hpp"
#include "bodies.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

const fmt::Converter* const kConverters[] = {
    &fmt::optpipulse_convert,   &fmt::delta_convert,       &fmt::s21_convert,
    &fmt::nns21_convert,        &fmt::s21mulit_convert,    &fmt::drag_convert,
    &fmt::s21vsflux_convert,    &fmt::nns21vsflux_convert, &fmt::singleshot_convert,
    &fmt::nnspectrum2d_convert, &fmt::spectrum2d_convert,  &fmt::rabicos_convert,
    &fmt::t1fit_convert,        &fmt::ramsey_convert,      &fmt::t2fit_convert,
    &fmt::powershift_convert,   &fmt::nnspectrum_convert,  &fmt::spectrum_convert,
    &fmt::rb_convert,
};

void run(py::handle module) {
  rt::bind(module, "logging", rt::import_module(module, "logging"));
  py::object numpy = rt::import_module(module, "numpy");
  rt::bind(module, "np", numpy);
  fmt::remember_array_type(numpy);
  rt::bind(module, "scipy", rt::import_module(module, "scipy"));
  for (const fmt::Converter* c : kConverters) {
    fmt::define(module, *c);
  }
}

}  // namespace

const ModuleBody analysis_format_body = {.doc = nullptr, .run = run};

}  // namespace orvane
