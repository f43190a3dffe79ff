// Object-protocol steps that the converters with their own order of steps
// (single shot, power shift, randomized benchmarking) need beside frame.hpp.
#pragma once

#include "analysis/format/frame.hpp"

namespace orvane::fmt {

// A new reference, or the pending Python exception thrown.
inline py::object steal_ref(PyObject* o) {
  if (!o) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(o);
}

// key in container
inline bool has_key(py::handle container, const rt::Name& key) {
  int found = PySequence_Contains(container.ptr(), key.ptr());
  if (found < 0) {
    rt::rethrow();
  }
  return found == 1;
}

// len(obj)
inline py::object length(py::handle obj) {
  Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) {
    rt::rethrow();
  }
  return steal_ref(PyLong_FromSsize_t(n));
}

// bool(a < b), bool(a > b) with the rich-comparison result.
inline bool compares(py::handle a, long b, int op) {
  py::object other = steal_ref(PyLong_FromLong(b));
  int r = PyObject_RichCompareBool(a.ptr(), other.ptr(), op);
  if (r < 0) {
    rt::rethrow();
  }
  return r == 1;
}

// The next element of an iterator, or a null object at its end.
inline py::object next_of(py::handle iterator) {
  PyObject* r = PyIter_Next(iterator.ptr());
  if (!r && PyErr_Occurred()) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace orvane::fmt
