// Small object-protocol steps shared by the converters: subscripts, `in`,
// comparisons with Python's operators, numpy calls through the module's `np`.
#pragma once

#include "runtime/runtime.hpp"

namespace orvane::format {

namespace py = pybind11;

inline py::object steal_or_throw(PyObject* r) {
  if (!r) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

// obj[key]
inline py::object item(py::handle obj, py::handle key) {
  return steal_or_throw(PyObject_GetItem(obj.ptr(), key.ptr()));
}
inline py::object item(py::handle obj, const rt::Name& key) {
  return item(obj, key.handle());
}
inline py::object item(py::handle obj, Py_ssize_t i) {
  py::object key = steal_or_throw(PyLong_FromSsize_t(i));
  return item(obj, key);
}

// key in container
inline bool contains(py::handle container, py::handle key) {
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) {
    rt::rethrow();
  }
  return r == 1;
}
inline bool contains(py::handle container, const rt::Name& key) {
  return contains(container, key.handle());
}

// list(mapping.keys())
inline py::object keys_list(py::handle mapping) {
  static const rt::Name keys("keys");
  py::object view = steal_or_throw(PyObject_CallMethodNoArgs(mapping.ptr(), keys.ptr()));
  return steal_or_throw(PySequence_List(view.ptr()));
}

// bool(a <op> b) with the rich-comparison result, as `if a != b:` does it.
inline bool compare(py::handle a, py::handle b, int op) {
  py::object r = steal_or_throw(PyObject_RichCompare(a.ptr(), b.ptr(), op));
  int truth = PyObject_IsTrue(r.ptr());
  if (truth < 0) {
    rt::rethrow();
  }
  return truth == 1;
}
inline bool compare(py::handle a, long b, int op) {
  py::object other = steal_or_throw(PyLong_FromLong(b));
  return compare(a, other, op);
}

// len(obj) as an int object.
inline py::object length(py::handle obj) {
  Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) {
    rt::rethrow();
  }
  return steal_or_throw(PyLong_FromSsize_t(n));
}

// np.array(value)
inline py::object np_array(const rt::Args& args, py::handle value) {
  static const rt::Name np("np"), array("array");
  py::object fn = rt::getattr(args.global(np), array);
  PyObject* argv[] = {value.ptr()};
  return steal_or_throw(PyObject_Vectorcall(fn.ptr(), argv, 1, nullptr));
}

// np.array(value, dtype=np.<dtype>)
inline py::object np_array(const rt::Args& args, py::handle value, const rt::Name& dtype) {
  static const rt::Name np("np"), array("array"), dtype_kw("dtype");
  static PyObject* const kwnames = PyTuple_Pack(1, dtype_kw.ptr());
  py::object fn = rt::getattr(args.global(np), array);
  py::object type = rt::getattr(args.global(np), dtype);
  if (!kwnames) {
    rt::rethrow();
  }
  PyObject* argv[] = {value.ptr(), type.ptr()};
  return steal_or_throw(PyObject_Vectorcall(fn.ptr(), argv, 1, kwnames));
}

// The next element of an iterator, or a null object at its end.
inline py::object next_item(py::handle iterator) {
  PyObject* r = PyIter_Next(iterator.ptr());
  if (!r && PyErr_Occurred()) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

inline py::object iterate(py::handle iterable) {
  return steal_or_throw(PyObject_GetIter(iterable.ptr()));
}

// name.strip()
inline py::object strip(py::handle name) {
  static const rt::Name strip_name("strip");
  return steal_or_throw(PyObject_CallMethodNoArgs(name.ptr(), strip_name.ptr()));
}

}  // namespace orvane::format
