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
inline const Name getattribute_name{"__getattribute__"};

// A new reference returned by a C API call that may return null without an
// error (PyErr_GetHandledException, PyErr_GetExcInfo), owned; null stays null.
inline py::object steal_or_null(PyObject* o) {
  return py::reinterpret_steal<py::object>(o);
}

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

// `cls.name` for a class whose metaclass keeps the plain type attribute
// lookup (as CPython's own LOAD_ATTR_CLASS does): the last answer is remembered with the versions
// of the class and its metaclass, which the interpreter renews at every change of either (as its
// own attribute caches do). Only a plain value found on the class itself is remembered (no
// descriptor, nothing the metaclass defines); anything else, and any other object, takes the full
// lookup each time.
class ClassAttribute {
 public:
  explicit ClassAttribute(const char* text) : name_(text) {}
  const Name& name() const { return name_; }

  py::object of(py::handle cls) const {
    PyObject* c = cls.ptr();
    if (PyType_Check(c)) {
      auto* type = reinterpret_cast<PyTypeObject*>(c);
      PyTypeObject* meta = Py_TYPE(c);
      if (type == type_ && meta == meta_ && compat::type_version(type) == type_version_ &&
          compat::type_version(meta) == meta_version_) {
        return borrow(value_);
      }
      return remember(type, meta);
    }
    return getattr(cls, name_);
  }

 private:
  py::object remember(PyTypeObject* type, PyTypeObject* meta) const {
    py::object value = getattr(type_handle(type), name_);
    type_ = nullptr;
    // The metaclass reads class attributes as `type` does: the same
    // __getattribute__ (a `__getattr__` of its own, as EnumType has before
    // 3.12, is asked only for names that lookup does not find).
    if (meta->tp_getattro != PyType_Type.tp_getattro &&
        _PyType_Lookup(meta, getattribute_name.ptr()) !=
            _PyType_Lookup(&PyType_Type, getattribute_name.ptr())) {
      return value;
    }
    // _PyType_Lookup (exported, no public equivalent) reads the classes' own
    // dictionaries along their MRO without calling anything, as the
    // interpreter's attribute lookup does; both lookups also give the two
    // types their versions where they lack one.
    PyObject* on_meta = _PyType_Lookup(meta, name_.ptr());
    PyObject* on_type = _PyType_Lookup(type, name_.ptr());
    if (on_meta || on_type != value.ptr() || Py_TYPE(on_type)->tp_descr_get) {
      return value;
    }
    const unsigned int type_version = compat::type_version(type);
    const unsigned int meta_version = compat::type_version(meta);
    if (type_version == 0 || meta_version == 0) {
      return value;
    }
    type_ = type;
    meta_ = meta;
    type_version_ = type_version;
    meta_version_ = meta_version;
    value_ = on_type;
    return value;
  }
  static py::handle type_handle(PyTypeObject* t) { return reinterpret_cast<PyObject*>(t); }

  Name name_;
  // Borrowed: compared, never followed, unless both versions still match.
  mutable PyTypeObject* type_ = nullptr;
  mutable PyTypeObject* meta_ = nullptr;
  mutable unsigned int type_version_ = 0;
  mutable unsigned int meta_version_ = 0;
  mutable PyObject* value_ = nullptr;
};

}  // namespace orvane::rt::fast
