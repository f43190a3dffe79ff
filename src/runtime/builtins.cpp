// Built-in names as a module's code uses them.
#include "runtime/builtins.hpp"

#include <string_view>

namespace orvane::rt {

namespace {

// Whether `obj`, found under `name` in the built-ins, is the interpreter's own
// object of that name and not one a caller put there before the package was
// imported: the function the builtins module made under that very name (an
// exact built-in function, its method table's name `name`, bound to the
// builtins module), or a static type of that name. Another function of the
// builtins module stored under the name (`builtins.all = builtins.any`) is
// not it.
bool interpreter_made(PyObject* obj, const char* name) {
  if (PyCFunction_CheckExact(obj)) {
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(obj)->m_ml;
    if (!def || !def->ml_name || std::string_view(def->ml_name) != name) {
      return false;
    }
    PyObject* self = PyCFunction_GetSelf(obj);
    const char* module = self && PyModule_CheckExact(self) ? PyModule_GetName(self) : nullptr;
    if (!module) {
      PyErr_Clear();
      return false;
    }
    return std::string_view(module) == "builtins";
  }
  if (PyType_Check(obj)) {
    auto* type = reinterpret_cast<PyTypeObject*>(obj);
    return !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && std::string_view(type->tp_name) == name;
  }
  return false;
}

}  // namespace

void Builtin::set_up() {
  if (own_) {
    return;
  }
  // The interpreter's own object of this name, from the built-ins the
  // package is imported with; held for the process. One a caller has put
  // there in its place is never taken for it: the name then always calls
  // what it finds.
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* own = builtins ? PyDict_GetItemString(builtins, text_) : nullptr;
  if (own && interpreter_made(own, text_)) {
    own_ = Py_NewRef(own);
  }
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
  py::object fn = builtins::isinstance.rebound_in(scope);
  py::object kind = cls.in(scope);
  if (!fn) {
    return is_instance(obj, kind);
  }
  return truth(call(fn, obj, kind));
}

bool isinstance(const Scope& scope, py::handle obj, const Builtin& a, const Builtin& b) {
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
  // `type` is called before `cls` is looked up, as the expression runs.
  py::object fn = builtins::type.in(scope);
  py::object found = builtins::type.is_own(fn)
                         ? borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())))
                         : call(fn, obj);
  py::object kind = cls.in(scope);
  return found.is(kind);
}

bool hasattr(const Scope& scope, py::handle obj, const Name& name) {
  py::object fn = builtins::hasattr.in(scope);
  if (builtins::hasattr.is_own(fn)) {
    return hasattr(obj, name);
  }
  return truth(call(fn, obj, name.handle()));
}

}  // namespace orvane::rt
