// Module-level name lookup and attribute access, as Python code does them.
#include "runtime/runtime.hpp"

namespace orvane::rt {

Name::Name(const char* text) : obj_(PyUnicode_InternFromString(text)), text_(text) {
  // Interned names live for the whole process.
  if (!obj_) {
    PyErr_Clear();
  }
}

bool Name::find_module_namespace() const {
  module_namespace_ = obj_ && !_PyType_Lookup(&PyModule_Type, obj_) ? 1 : 0;
  return module_namespace_ == 1;
}

namespace {

PyObject* builtins_dict() {
  // The builtins of the running frame where there is one, else the
  // interpreter's builtins module.
  PyObject* b = PyEval_GetBuiltins();
  return b;
}

[[noreturn]] void name_error(PyObject* name) {
  py::str message = py::str("name '{}' is not defined").format(py::handle(name));
  py::dict kwargs;
  kwargs["name"] = py::handle(name);
  py::object exc = py::reinterpret_steal<py::object>(
      PyObject_Call(PyExc_NameError, py::make_tuple(message).ptr(), kwargs.ptr()));
  if (!exc) {
    rethrow();
  }
  PyErr_SetObject(PyExc_NameError, exc.ptr());
  throw py::error_already_set();
}

py::object lookup_builtin(py::handle globals, PyObject* key);

// The key of a module's builtins, interned once (no text made per lookup).
const Name builtins_key("__builtins__");

// Whether looking a text up in `dict` can run no code of the caller's: every
// key is an exact str (whose hash and comparison no caller can change).
// Small dictionaries only, so that the test stays cheap.
bool plain_text_keys(PyObject* dict) {
  if (PyDict_GET_SIZE(dict) > 32) {
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) {
      return false;
    }
  }
  return true;
}

// dict[name] as PyDict_GetItemWithError gives it (borrowed; null with or
// without an exception), after the inline callers found nothing remembered.
// Where dictionaries carry a version, the answer is remembered for the
// name's next lookup; with `pure`, only where the lookup ran no caller code,
// so that answering from it skips nothing the caller could observe.
PyObject* dict_item(PyObject* dict, const Name& name, bool pure = false) {
#if PY_VERSION_HEX < 0x030D0000
  if (PyDict_CheckExact(dict)) {
    const uint64_t version = dict_version(dict);
    PyObject* value = PyDict_GetItemWithError(dict, name.ptr());
    if (value && (!pure || plain_text_keys(dict))) {
      name.found() = {dict, version, value};
    }
    return value;
  }
#else
  (void)pure;
#endif
  return PyDict_GetItemWithError(dict, name.ptr());
}

// The builtins dict a module's code resolves names in: its namespace's
// __builtins__ (a module stands for its dict), else the running frame's.
PyObject* builtins_of(PyObject* globals, bool& from_frame) {
  PyObject* builtins = PyDict_GetItemWithError(globals, builtins_key.ptr());
  if (!builtins && PyErr_Occurred()) {
    rethrow();
  }
  if (builtins && PyModule_Check(builtins)) {
    builtins = PyModule_GetDict(builtins);
  }
  from_frame = !builtins || !PyDict_Check(builtins);
  return from_frame ? builtins_dict() : builtins;
}

py::object lookup(py::handle globals, const Name& name) {
#if PY_VERSION_HEX < 0x030D0000
  const uint64_t globals_version =
      PyDict_CheckExact(globals.ptr()) ? dict_version(globals.ptr()) : 0;
#endif
  PyObject* value = dict_item(globals.ptr(), name);
  if (value) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyErr_Occurred()) {
    rethrow();
  }
  bool from_frame = false;
  PyObject* builtins = builtins_of(globals.ptr(), from_frame);
  if (builtins) {
#if PY_VERSION_HEX < 0x030D0000
    const uint64_t builtins_version = PyDict_CheckExact(builtins) ? dict_version(builtins) : 0;
#endif
    value = PyDict_GetItemWithError(builtins, name.ptr());
    if (value) {
#if PY_VERSION_HEX < 0x030D0000
      // Remembered only where neither dict changed while it was looked in.
      if (PyDict_CheckExact(globals.ptr()) && PyDict_CheckExact(builtins) &&
          dict_version(globals.ptr()) == globals_version &&
          dict_version(builtins) == builtins_version) {
        name.found_builtin() = {globals.ptr(),    globals_version, builtins,
                                builtins_version, from_frame,      value};
      }
#endif
      return py::reinterpret_borrow<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  name_error(name.ptr());
}

py::object lookup(py::handle globals, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(globals.ptr(), key);
  if (value) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyErr_Occurred()) {
    rethrow();
  }
  return lookup_builtin(globals, key);
}

py::object lookup_builtin(py::handle globals, PyObject* key) {
  PyObject* value = nullptr;
  // Builtins: the module's own __builtins__ where it has one, as the
  // interpreter resolves them for the module's code.
  bool from_frame = false;
  PyObject* builtins = builtins_of(globals.ptr(), from_frame);
  if (builtins) {
    value = PyDict_GetItemWithError(builtins, key);
    if (value) {
      return py::reinterpret_borrow<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  name_error(key);
}

}  // namespace

py::object global_lookup(py::handle globals, const Name& name) {
  return lookup(globals, name);
}

py::object global(py::handle globals, const char* name) {
  py::str key(name);
  return lookup(globals, key.ptr());
}

py::object builtin(const char* name) {
  py::module_ b = py::module_::import("builtins");
  return b.attr(name);
}

PyObject* text_key_lookup(PyObject* dict, const Name& name) {
  return dict_item(dict, name, /*pure=*/true);
}

py::object getattr_lookup(py::handle obj, const Name& name) {
  // Everything but a plain module's own namespace entry (and a name that
  // namespace lacks) takes the full protocol.
  PyObject* dict = nullptr;
  if (PyModule_CheckExact(obj.ptr()) && name.left_to_module_namespace() &&
      (dict = PyModule_GetDict(obj.ptr())) != nullptr) {
    PyObject* value = dict_item(dict, name);
    if (value) {
      return py::reinterpret_borrow<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (!value) {
    rethrow();
  }
  return py::reinterpret_steal<py::object>(value);
}

void setattr(py::handle obj, const Name& name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) {
    rethrow();
  }
}

bool hasattr(py::handle obj, const Name& name) {
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (value) {
    Py_DECREF(value);
    return true;
  }
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return false;
  }
  rethrow();
}

void bind(py::handle module, const char* name, py::handle value) {
  if (PyObject_SetAttrString(module.ptr(), name, value.ptr()) < 0) {
    rethrow();
  }
}

py::dict module_dict(py::handle module) {
  PyObject* d = PyModule_GetDict(module.ptr());
  if (!d) {
    rethrow();
  }
  return py::reinterpret_borrow<py::dict>(d);
}

}  // namespace orvane::rt
