// The updaters of orvane.analysis.update: each file defines its functions in
// the module through one of these (called by the module body, in order).
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::upd {

// Defines one updater function in `module`.
using Define = void (*)(pybind11::handle module);

// best_candidate.cpp
void define_optpipulse_update(pybind11::handle module);
void define_drag_update(pybind11::handle module);
void define_s21_update(pybind11::handle module);
void define_spectrum_update(pybind11::handle module);
void define_rabi_update(pybind11::handle module);
void define_delta_update(pybind11::handle module);

// ramsey.cpp
void define_ramsey_update(pybind11::handle module);

// singleshot.cpp, s21multi.cpp, powershift.cpp
void define_singleshot_update(pybind11::handle module);
void define_s21multi_update(pybind11::handle module);
void define_powershift_update(pybind11::handle module);

}  // namespace orvane::upd
