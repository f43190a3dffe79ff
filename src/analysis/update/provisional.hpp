// PROVISIONAL: stands in for the shared updater helpers until they land.
#pragma once

#include <cmath>

#include "runtime/protocol.hpp"

namespace orvane::update {

namespace py = pybind11;

// isinstance(value, (int, float)).
inline bool is_real(py::handle v) {
  return PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr());
}

// A real number that is neither NaN nor infinite.
inline bool real_finite(py::handle v) {
  if (PyFloat_Check(v.ptr())) {
    return std::isfinite(PyFloat_AS_DOUBLE(v.ptr()));
  }
  return PyLong_Check(v.ptr());
}

// Whether `value` passes a gate at `threshold`: a real finite number not
// below the threshold; a NaN threshold passes nothing.
inline bool gate_passes(py::handle value, py::handle threshold) {
  if (!real_finite(value)) {
    return false;
  }
  return rt::compare_bool(value, threshold, Py_GE);
}

// format(value, spec) for real numbers, format(value, "") for anything else.
inline py::str render(py::handle value, const char* spec) {
  return rt::format(value, is_real(value) ? spec : "");
}

// One warning for a value that cannot be written.
inline py::str not_finite_text(py::handle qubit, py::handle value) {
  return rt::concat({rt::format(qubit), py::str(" value not finite: "), rt::format(value)});
}

}  // namespace orvane::update
