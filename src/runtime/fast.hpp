// Short ways for exact built-in types. Each helper gives what the matching
// generic operation of protocol.hpp gives, and takes the interpreter's own
// direct path only where no Python code of the caller's could tell the
// difference: an exact dict or list (whose methods no subclass replaces) and
// keys whose hashing and comparison run no caller code. Subclasses, other
// mappings and other keys take the generic path.
#pragma once

#include "runtime/protocol.hpp"

namespace orvane::rt::fast {

namespace py = pybind11;

inline const Name append_name{"append"};

// Whether hashing and comparing `key` runs no Python code of a caller's: an
// exact str (its hash is cached and its comparison fixed).
inline bool plain_key(py::handle key) {
  return PyUnicode_CheckExact(key.ptr());
}

// `mapping.get(key, default)`: an exact dict answers from one lookup (what
// dict.get does), anything else through its own `get`.
inline py::object get(py::handle mapping, py::handle key, py::handle default_value) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (found) {
      return borrow(found);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
    return borrow(default_value.ptr());
  }
  return rt::get(mapping, key, default_value);
}

// `mapping.get(key)`.
inline py::object get(py::handle mapping, py::handle key) {
  if (PyDict_CheckExact(mapping.ptr())) {
    return get(mapping, key, py::none());
  }
  return rt::get(mapping, key);
}

// `mapping.get(key, make())`, the default made only where Python code would
// see it: an exact dict makes it only for an absent key (the fresh default of
// a present key is dropped unseen).
template <class Make>
py::object get_or(py::handle mapping, py::handle key, Make&& make) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (found) {
      return borrow(found);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
    return make();
  }
  return rt::get(mapping, key, make());
}

// `mapping[key] if key in mapping else <null>`, as two operations would give
// it: one lookup for an exact dict and a plain key, else `in` then `[]`.
inline py::object item_if_present(py::handle mapping, py::handle key) {
  if (PyDict_CheckExact(mapping.ptr()) && plain_key(key)) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) {
      rethrow();
    }
    return borrow(found);
  }
  if (!contains(mapping, key)) {
    return py::object();
  }
  return getitem(mapping, key);
}

// `container.append(item)`: an exact list directly, anything else through
// its own `append`.
inline void append(py::handle container, py::handle item) {
  if (PyList_CheckExact(container.ptr())) {
    if (PyList_Append(container.ptr(), item.ptr()) < 0) {
      rethrow();
    }
    return;
  }
  static_cast<void>(call_method(container, append_name, item));
}

}  // namespace orvane::rt::fast
