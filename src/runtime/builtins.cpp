// Built-in names as a module's code uses them.
#include "runtime/protocol.hpp"

namespace orvane::rt {

void Builtin::set_up() {
  if (own_) {
    return;
  }
  // The interpreter's own object of this name, from the built-ins the
  // package is imported with; held for the process.
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* own = builtins ? PyDict_GetItemString(builtins, text_) : nullptr;
  if (!own) {
    raise(PyExc_SystemError, std::string("no built-in named ") + text_);
  }
  own_ = Py_NewRef(own);
}

Py_ssize_t len(const Scope& scope, py::handle obj) {
  py::object fn = builtins::len.rebound_in(scope);
  if (!fn) {
    return length(obj);
  }
  py::object n = call(fn, obj);
  const Py_ssize_t value = PyNumber_AsSsize_t(n.ptr(), PyExc_OverflowError);
  if (value == -1 && PyErr_Occurred()) {
    rethrow();
  }
  return value;
}

py::object len_value(const Scope& scope, py::handle obj) {
  py::object fn = builtins::len.in(scope);
  if (builtins::len.is_own(fn)) {
    return steal(PyLong_FromSsize_t(length(obj)));
  }
  return call(fn, obj);
}

bool len_compare(const Scope& scope, py::handle obj, int op, long n) {
  py::object fn = builtins::len.in(scope);
  py::object size =
      builtins::len.is_own(fn) ? steal(PyLong_FromSsize_t(length(obj))) : call(fn, obj);
  return compare_int(size, n, op);
}

bool compare_len(const Scope& scope, py::handle value, int op, py::handle obj) {
  py::object fn = builtins::len.in(scope);
  if (builtins::len.is_own(fn)) {
    return compare_int(value, static_cast<long>(length(obj)), op);
  }
  return compare_bool(value, call(fn, obj), op);
}

bool isinstance(const Scope& scope, py::handle obj, const Builtin& cls) {
  if (builtins::isinstance.known_own(scope) && cls.known_own(scope)) {
    return is_instance(obj, cls.own());
  }
  py::object fn = builtins::isinstance.rebound_in(scope);
  py::object kind = cls.in(scope);
  if (!fn) {
    return is_instance(obj, kind);
  }
  return truth(call(fn, obj, kind));
}

bool isinstance(const Scope& scope, py::handle obj, const Builtin& a, const Builtin& b) {
  if (builtins::isinstance.known_own(scope) && a.known_own(scope) && b.known_own(scope)) {
    return is_instance(obj, a.own()) || is_instance(obj, b.own());
  }
  py::object fn = builtins::isinstance.rebound_in(scope);
  py::object first = a.in(scope);
  py::object second = b.in(scope);
  if (!fn) {
    return is_instance(obj, first) || is_instance(obj, second);
  }
  py::object kinds = steal(PyTuple_Pack(2, first.ptr(), second.ptr()));
  return truth(call(fn, obj, kinds));
}

py::object float_(const Scope& scope, py::handle obj) {
  py::object fn = builtins::float_.rebound_in(scope);
  if (!fn) {
    return to_float(obj);
  }
  return call(fn, obj);
}

py::object list_keys(const Scope& scope, py::handle mapping) {
  py::object fn = builtins::list.rebound_in(scope);
  if (!fn) {
    return keys_list(mapping);
  }
  Method keys(mapping, protocol_names::keys);
  return call(fn, keys());
}

bool type_is(const Scope& scope, py::handle obj, const Builtin& cls) {
  py::object fn = builtins::type.in(scope);
  py::object kind = cls.in(scope);
  if (builtins::type.is_own(fn)) {
    return reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) == kind.ptr();
  }
  return call(fn, obj).is(kind);
}

bool hasattr(const Scope& scope, py::handle obj, const Name& name) {
  py::object fn = builtins::hasattr.in(scope);
  if (builtins::hasattr.is_own(fn)) {
    return hasattr(obj, name);
  }
  return truth(call(fn, obj, name.handle()));
}

namespace {
// The statement's built-in, looked up in the built-ins alone.
const Builtin import_builtin("__import__");
const Name import_key("__import__");
}  // namespace

py::object import_from(const Scope& scope, const char* name, const char* attr) {
  py::object builtins = scope.builtins ? borrow(scope.builtins.ptr()) : builtins_for(scope.globals);
  PyObject* found = nullptr;
  if (PyDict_Check(builtins.ptr())) {
    found = Py_XNewRef(PyDict_GetItemWithError(builtins.ptr(), import_key.ptr()));
  } else {
    found = PyObject_GetItem(builtins.ptr(), import_key.ptr());
    if (!found && PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
    }
  }
  if (!found) {
    if (PyErr_Occurred()) {
      rethrow();
    }
    raise(PyExc_ImportError, "__import__ not found");
  }
  py::object fn = steal(found);
  if (import_builtin.is_own(fn)) {
    return import_from(scope.globals, name, attr);
  }
  // As the statement calls a replaced __import__: the name, the globals,
  // None for a function's locals, the names imported, level 0.
  py::object fromlist = py::make_tuple(py::str(attr));
  py::object zero = steal(PyLong_FromLong(0));
  py::object imported = call(fn, py::str(name), scope.globals, py::none(), fromlist, zero);
  return from_module(imported, attr);
}

}  // namespace orvane::rt
