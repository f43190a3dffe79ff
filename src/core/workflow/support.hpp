// Object-protocol helpers shared by the graph, the state machine and the
// engine: comparisons, truth values, items, method calls and keyword
// calls, each doing what the matching Python expression does.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/workflow/declare.hpp"
#include "runtime/runtime.hpp"

namespace orvane::workflow {

namespace py = pybind11;

// `bool(a == b)`, left operand first; exact texts compared directly.
inline bool equals(py::handle a, py::handle b) {
  if (a.ptr() == b.ptr() && PyUnicode_CheckExact(a.ptr())) {
    return true;
  }
  if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) {
    return PyUnicode_Compare(a.ptr(), b.ptr()) == 0;
  }
  PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
  if (!r) {
    rt::rethrow();
  }
  py::object keep = py::reinterpret_steal<py::object>(r);
  return truth(keep);
}

// `bool(value == text)` for an interned text: an interned exact text is equal
// only to itself.
inline bool equals_text(py::handle value, const rt::Name& text) {
  if (value.ptr() == text.ptr()) {
    return true;
  }
  if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_CHECK_INTERNED(value.ptr())) {
    return false;
  }
  return equals(value, text.handle());
}

// `bool(a != b)`, left operand first.
inline bool not_equals(py::handle a, py::handle b) {
  if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) {
    return a.ptr() != b.ptr() && PyUnicode_Compare(a.ptr(), b.ptr()) != 0;
  }
  PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE);
  if (!r) {
    rt::rethrow();
  }
  py::object keep = py::reinterpret_steal<py::object>(r);
  return truth(keep);
}

// `key in container`.
inline bool contains(py::handle container, py::handle key) {
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) {
    rt::rethrow();
  }
  return r != 0;
}

// `obj[key]`.
inline py::object getitem(py::handle obj, py::handle key) {
  PyObject* r = PyObject_GetItem(obj.ptr(), key.ptr());
  if (!r) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

// `obj[key] = value`.
inline void setitem(py::handle obj, py::handle key, py::handle value) {
  if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) < 0) {
    rt::rethrow();
  }
}

// `len(obj)`.
inline Py_ssize_t length(py::handle obj) {
  Py_ssize_t n = PyObject_Size(obj.ptr());
  if (n < 0) {
    rt::rethrow();
  }
  return n;
}

// `obj.name(args...)`, looked up through the object protocol.
template <class... A>
py::object call_method(py::handle obj, const rt::Name& name, A... args) {
  std::array<PyObject*, 1 + sizeof...(A)> argv{obj.ptr(), py::handle(args).ptr()...};
  PyObject* r = PyObject_VectorcallMethod(name.ptr(), argv.data(), argv.size(), nullptr);
  if (!r) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

// A tuple of keyword names, made once and kept for the process.
class Keywords {
 public:
  Keywords(std::initializer_list<const char*> names) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
    Py_ssize_t i = 0;
    for (const char* n : names) {
      if (!t) {
        break;
      }
      PyObject* s = PyUnicode_InternFromString(n);
      if (!s) {
        Py_CLEAR(t);
        break;
      }
      PyTuple_SET_ITEM(t, i++, s);
    }
    if (!t) {
      PyErr_Clear();
    }
    tuple_ = t;
  }
  PyObject* ptr() const { return tuple_; }
  size_t size() const { return tuple_ ? static_cast<size_t>(PyTuple_GET_SIZE(tuple_)) : 0; }

 private:
  PyObject* tuple_;
};

// `fn(**dict(zip(keywords, values)))`: a call with keyword arguments only.
template <size_t N>
py::object call_keywords(py::handle fn, const Keywords& keywords,
                         const std::array<py::handle, N>& values) {
  if (!keywords.ptr() || keywords.size() != N) {
    rt::raise(PyExc_SystemError, "keyword table not available");
  }
  std::array<PyObject*, N> argv{};
  for (size_t i = 0; i < N; ++i) {
    argv[i] = values[i].ptr();
  }
  PyObject* r = PyObject_Vectorcall(fn.ptr(), argv.data(), 0, keywords.ptr());
  if (!r) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

// `a, b = pair`: tuples directly, anything else through iteration.
inline std::pair<py::object, py::object> unpack2(py::handle pair) {
  if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
    return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 0)),
            py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 1))};
  }
  PyObject* seq = PySequence_Fast(pair.ptr(), "cannot unpack non-iterable object");
  if (!seq) {
    rt::rethrow();
  }
  py::object keep = py::reinterpret_steal<py::object>(seq);
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  if (n != 2) {
    if (n < 2) {
      rt::raise(PyExc_ValueError,
                "not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
    }
    rt::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  }
  return {py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq, 0)),
          py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq, 1))};
}

// `mapping[key] if key in mapping else None`, as a null object for absent;
// one lookup for an exact dict.
inline py::object lookup(py::handle mapping, py::handle key) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) {
      rt::rethrow();
    }
    return py::reinterpret_borrow<py::object>(found);
  }
  if (!contains(mapping, key)) {
    return py::object();
  }
  return getitem(mapping, key);
}

// `for item in iterable: if not fn(item): break`; an exact list by index.
template <class Fn>
void for_each(py::handle iterable, Fn&& fn) {
  if (PyList_CheckExact(iterable.ptr())) {
    py::object keep = py::reinterpret_borrow<py::object>(iterable);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(iterable.ptr()); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(iterable.ptr(), i));
      if (!fn(item)) {
        return;
      }
    }
    return;
  }
  for (py::handle item : iterable) {
    if (!fn(item)) {
      return;
    }
  }
}

// `for key, value in mapping.items(): if not fn(key, value): break`. An exact
// dict is walked directly, with the interpreter's check against a change of
// size while walking; anything else goes through its `items()`.
template <class Fn>
void for_items(py::handle mapping, Fn&& fn) {
  static const rt::Name items("items");
  if (PyDict_CheckExact(mapping.ptr())) {
    py::object keep = py::reinterpret_borrow<py::object>(mapping);
    const Py_ssize_t size = PyDict_GET_SIZE(mapping.ptr());
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) {
      py::object key = py::reinterpret_borrow<py::object>(k);
      py::object value = py::reinterpret_borrow<py::object>(v);
      if (!fn(key, value)) {
        return;
      }
      if (PyDict_GET_SIZE(mapping.ptr()) != size) {
        rt::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      }
    }
    return;
  }
  for (py::handle pair : call_method(mapping, items)) {
    auto [key, value] = unpack2(pair);
    if (!fn(key, value)) {
      return;
    }
  }
}

// `for value in mapping.values(): if not fn(value): break`, as `for_items`.
template <class Fn>
void for_values(py::handle mapping, Fn&& fn) {
  static const rt::Name values("values");
  if (PyDict_CheckExact(mapping.ptr())) {
    for_items(mapping, [&](py::handle, py::handle value) { return fn(value); });
    return;
  }
  for (py::handle value : call_method(mapping, values)) {
    if (!fn(value)) {
      return;
    }
  }
}

}  // namespace orvane::workflow
