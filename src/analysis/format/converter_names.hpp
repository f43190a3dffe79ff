// The names of the format family's converters as the modules that call them
// (inception, visualization) bind and look them up: each module imports them
// from .format in its own order and looks the name up in its namespace at
// every call.
#pragma once

#include <initializer_list>

#include "runtime/runtime.hpp"

namespace orvane::fmt::converter_names {

inline const rt::Name optpipulse_convert("optpipulse_convert");
inline const rt::Name s21_convert("s21_convert");
inline const rt::Name s21vsflux_convert("s21vsflux_convert");
inline const rt::Name drag_convert("drag_convert");
inline const rt::Name singleshot_convert("singleshot_convert");
inline const rt::Name nnspectrum2d_convert("nnspectrum2d_convert");
inline const rt::Name nns21vsflux_convert("nns21vsflux_convert");
inline const rt::Name spectrum2d_convert("spectrum2d_convert");
inline const rt::Name t1fit_convert("t1fit_convert");
inline const rt::Name t2fit_convert("t2fit_convert");
inline const rt::Name rabicos_convert("rabicos_convert");
inline const rt::Name nnspectrum_convert("nnspectrum_convert");
inline const rt::Name spectrum_convert("spectrum_convert");
inline const rt::Name nns21_convert("nns21_convert");
inline const rt::Name powershift_convert("powershift_convert");
inline const rt::Name rb_convert("rb_convert");
inline const rt::Name delta_convert("delta_convert");

// `from .format import a, b, ...`: the named converters bound in the module,
// one after the other in the order given.
inline void import_from_format(pybind11::handle module,
                               std::initializer_list<const rt::Name*> names) {
  for (const rt::Name* name : names) {
    rt::from_import(module, "format", {name->c_str()}, 1);
  }
}

}  // namespace orvane::fmt::converter_names
