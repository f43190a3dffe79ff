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

}  // namespace orvane::rt
