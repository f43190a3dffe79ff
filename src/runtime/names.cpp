// Module-level name lookup and attribute access, as Python code does them.
#include "runtime/runtime.hpp"

namespace orvane::rt {

Name::Name(const char* text) : text_(text) {
  if (enlist() == Made::kNow) {
    // Made after the execution step: interned now; a failure leaves the
    // name null (and a lookup of it then fails).
    obj_ = PyUnicode_InternFromString(text);
    if (!obj_) {
      PyErr_Clear();
    }
  }
}

void Name::set_up() {
  if (!obj_) {
    // Interned names live for the whole process.
    obj_ = PyUnicode_InternFromString(text_);
    if (!obj_) {
      rethrow();
    }
  }
}

namespace {

// The key of a module's builtins, interned once (no text made per lookup).
const Name builtins_key("__builtins__");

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

// The interpreter's own built-ins, for a namespace without __builtins__:
// taken once, in the package's execution step, from the interpreter (the
// frame importing the package runs with them), and held for the process.
class InterpreterBuiltins : public ProcessObject {
 public:
  InterpreterBuiltins() { (void)enlist(); }
  PyObject* get() const { return dict_; }

 private:
  void set_up() override {
    if (!dict_) {
      dict_ = PyEval_GetBuiltins();
      if (!dict_) {
        raise(PyExc_SystemError, "no built-ins to resolve names in");
      }
      Py_INCREF(dict_);
    }
  }
  PyObject* dict_ = nullptr;
};

const InterpreterBuiltins interpreter_builtins;

// The built-ins of a namespace, as the interpreter takes them for a function
// made in it: its __builtins__ entry, a module standing for its dictionary;
// the interpreter's own where it has none (`from_namespace` false).
py::object namespace_builtins(PyObject* globals, bool& from_namespace);

// mapping[key], new reference; null where the mapping lacks it (a KeyError of
// a mapping other than an exact dict is taken as absence, as the interpreter
// takes it for globals and built-ins), with any other error thrown. An exact
// dict is read with its own lookup; comparing with the keys stored may run
// code, but only before the value is found: it is held at once.
PyObject* namespace_item(PyObject* mapping, PyObject* key) {
  if (PyDict_CheckExact(mapping)) {
    PyObject* value = PyDict_GetItemWithError(mapping, key);
    if (!value && PyErr_Occurred()) {
      rethrow();
    }
    Py_XINCREF(value);
    return value;
  }
  PyObject* value = PyObject_GetItem(mapping, key);
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
      rethrow();
    }
    PyErr_Clear();
  }
  return value;
}

py::object namespace_builtins(PyObject* globals, bool& from_namespace) {
  py::object builtins =
      py::reinterpret_steal<py::object>(namespace_item(globals, builtins_key.ptr()));
  from_namespace = static_cast<bool>(builtins);
  if (!builtins) {
    return py::reinterpret_borrow<py::object>(interpreter_builtins.get());
  }
  if (PyModule_Check(builtins.ptr())) {
    return py::reinterpret_borrow<py::object>(PyModule_GetDict(builtins.ptr()));
  }
  return builtins;
}

py::object lookup(const Scope& scope, PyObject* key) {
  PyObject* globals = scope.globals.ptr();
  if (PyObject* value = namespace_item(globals, key)) {
    return py::reinterpret_steal<py::object>(value);
  }
  bool from_namespace = false;
  // Held while looked in: a key's comparison could drop the namespace's entry.
  py::object builtins = scope.builtins ? py::reinterpret_borrow<py::object>(scope.builtins)
                                       : namespace_builtins(globals, from_namespace);
  if (PyObject* value = namespace_item(builtins.ptr(), key)) {
    return py::reinterpret_steal<py::object>(value);
  }
  name_error(key);
}

}  // namespace

py::object resolve(const Scope& scope, const Name& name) {
  if (!name.ptr()) {
    raise(PyExc_SystemError, "name used before the package was set up");
  }
  return lookup(scope, name.ptr());
}

py::object global(const Scope& scope, const char* name) {
  py::str key(name);
  return lookup(scope, key.ptr());
}

py::object builtins_for(py::handle globals) {
  bool from_namespace = false;
  return namespace_builtins(globals.ptr(), from_namespace);
}

py::object getattr(py::handle obj, const Name& name) {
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
  PyObject* value = nullptr;
  const int found = compat::lookup_attr(obj.ptr(), name.ptr(), &value);
  Py_XDECREF(value);
  if (found < 0) {
    rethrow();
  }
  return found == 1;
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
