// The package's own native function type: every function and method that the
// package shows is one of these.
#include "runtime/runtime.hpp"

#include <structmember.h>

#include <string>
#include <utility>

namespace orvane::rt {

namespace {

struct Impl {
  std::vector<PyObject*> names;  // interned parameter names (process lifetime)
  Body body;
};

struct FunctionObject {
  PyObject_HEAD vectorcallfunc vectorcall;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* annotations;  // dict, or nullptr until asked for
  PyObject* defaults;     // tuple, or nullptr for none
  PyObject* globals;
  PyObject* dict;
  PyObject* weakrefs;
  Impl* impl;
};

FunctionObject* as_fn(PyObject* o) {
  return reinterpret_cast<FunctionObject*>(o);
}

// --- call binding ----------------------------------------------------------

std::string quoted_list(const std::vector<PyObject*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    }
    out += "'";
    out += PyUnicode_AsUTF8(names[i]);
    out += "'";
  }
  return out;
}

PyObject* qualname_of(FunctionObject* f) {
  static const Name fallback("<function>");
  return f->qualname ? f->qualname : fallback.ptr();
}

PyObject* call_error(FunctionObject* f, const std::string& rest) {
  PyErr_Format(PyExc_TypeError, "%U() %s", qualname_of(f), rest.c_str());
  return nullptr;
}

PyObject* run_body(FunctionObject* f, PyObject* const* values, size_t n) {
  return boundary([&]() -> py::object {
    Args args(values, n, reinterpret_cast<PyObject*>(f));
    return f->impl->body(args);
  });
}

// Binds the arguments as the interpreter binds them for a def with plain
// parameters: positional ones first, then keywords, then the count check,
// then defaults (aligned to the last parameters) and the missing ones.
PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  FunctionObject* f = as_fn(self);
  const size_t nparams = f->impl->names.size();
  const size_t nargs = PyVectorcall_NARGS(nargsf);
  const size_t nkw = kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  if (nkw == 0 && nargs == nparams) {
    return run_body(f, args, nargs);
  }
  // Defaults are borrowed from the tuple, which a body could replace while it
  // runs: hold them for the call.
  py::object keep = f->defaults ? py::reinterpret_borrow<py::object>(f->defaults) : py::object();
  const size_t ndefaults = f->defaults ? static_cast<size_t>(PyTuple_GET_SIZE(f->defaults)) : 0;
  std::vector<PyObject*> bound(nparams, nullptr);
  for (size_t i = 0; i < nargs && i < nparams; ++i) {
    bound[i] = args[i];
  }
  for (size_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    size_t found = nparams;
    for (size_t i = 0; i < nparams; ++i) {
      if (f->impl->names[i] == key) {
        found = i;
        break;
      }
    }
    if (found == nparams) {
      for (size_t i = 0; i < nparams; ++i) {
        int eq = PyObject_RichCompareBool(key, f->impl->names[i], Py_EQ);
        if (eq < 0) {
          return nullptr;
        }
        if (eq) {
          found = i;
          break;
        }
      }
    }
    if (found == nparams) {
      PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname_of(f),
                   key);
      return nullptr;
    }
    if (bound[found]) {
      PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", qualname_of(f),
                   key);
      return nullptr;
    }
    bound[found] = args[nargs + k];
  }
  if (nargs > nparams) {
    const long long n = static_cast<long long>(nparams);
    std::string expected = ndefaults > 0
                               ? "from " + std::to_string(n - static_cast<long long>(ndefaults)) +
                                     " to " + std::to_string(n)
                               : std::to_string(n);
    std::string text = "takes " + expected + " positional argument" +
                       (ndefaults == 0 && nparams == 1 ? "" : "s") + " but " +
                       std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given";
    return call_error(f, text);
  }
  std::vector<PyObject*> missing;
  for (size_t i = 0; i < nparams; ++i) {
    if (bound[i]) {
      continue;
    }
    // The defaults belong to the last parameters, however many there are.
    if (i + ndefaults >= nparams) {
      bound[i] = PyTuple_GET_ITEM(keep.ptr(), i + ndefaults - nparams);
    } else {
      missing.push_back(f->impl->names[i]);
    }
  }
  if (!missing.empty()) {
    std::string text = "missing " + std::to_string(missing.size()) +
                       " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                       quoted_list(missing);
    return call_error(f, text);
  }
  return run_body(f, bound.data(), nparams);
}

// --- type slots ------------------------------------------------------------

// The object references a function holds.
constexpr PyObject* FunctionObject::* kSlots[] = {
    &FunctionObject::name,    &FunctionObject::qualname,    &FunctionObject::module,
    &FunctionObject::doc,     &FunctionObject::annotations, &FunctionObject::defaults,
    &FunctionObject::globals, &FunctionObject::dict,
};

int fn_traverse(PyObject* self, visitproc visit, void* arg) {
  FunctionObject* f = as_fn(self);
  for (auto slot : kSlots) {
    Py_VISIT(f->*slot);
  }
  return 0;
}

int fn_clear(PyObject* self) {
  FunctionObject* f = as_fn(self);
  for (auto slot : kSlots) {
    Py_CLEAR(f->*slot);
  }
  return 0;
}

void fn_dealloc(PyObject* self) {
  FunctionObject* f = as_fn(self);
  PyObject_GC_UnTrack(self);
  if (f->weakrefs) {
    PyObject_ClearWeakRefs(self);
  }
  fn_clear(self);
  delete f->impl;
  f->impl = nullptr;
  PyObject_GC_Del(self);
}

PyObject* fn_repr(PyObject* self) {
  return PyUnicode_FromFormat("<function %U at %p>", qualname_of(as_fn(self)), self);
}

PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
  if (obj == nullptr || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

// --- attributes --------------------------------------------------------------

PyObject* get_text(PyObject* const* slot) {
  PyObject* v = *slot ? *slot : Py_None;
  Py_INCREF(v);
  return v;
}

int set_text(PyObject** slot, PyObject* value, const char* what) {
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
    return -1;
  }
  Py_INCREF(value);
  Py_XSETREF(*slot, value);
  return 0;
}

PyObject* get_name(PyObject* self, void*) {
  return get_text(&as_fn(self)->name);
}
int set_name(PyObject* self, PyObject* v, void*) {
  return set_text(&as_fn(self)->name, v, "__name__");
}
PyObject* get_qualname(PyObject* self, void*) {
  return get_text(&as_fn(self)->qualname);
}
int set_qualname(PyObject* self, PyObject* v, void*) {
  return set_text(&as_fn(self)->qualname, v, "__qualname__");
}

PyObject* get_defaults(PyObject* self, void*) {
  return get_text(&as_fn(self)->defaults);
}
// Stores a tuple/dict attribute that None (or deletion) clears.
int set_optional(PyObject** slot, PyObject* v, int (*check)(PyObject*), const char* message) {
  if (v == Py_None) {
    v = nullptr;
  }
  if (v != nullptr && !check(v)) {
    PyErr_SetString(PyExc_TypeError, message);
    return -1;
  }
  Py_XINCREF(v);
  Py_XSETREF(*slot, v);
  return 0;
}

int is_tuple(PyObject* v) {
  return PyTuple_Check(v);
}
int is_dict(PyObject* v) {
  return PyDict_Check(v);
}

int set_defaults(PyObject* self, PyObject* v, void*) {
  return set_optional(&as_fn(self)->defaults, v, is_tuple,
                      "__defaults__ must be set to a tuple object");
}

PyObject* get_annotations(PyObject* self, void*) {
  FunctionObject* f = as_fn(self);
  if (!f->annotations) {
    f->annotations = PyDict_New();
    if (!f->annotations) {
      return nullptr;
    }
  }
  Py_INCREF(f->annotations);
  return f->annotations;
}
int set_annotations(PyObject* self, PyObject* v, void*) {
  return set_optional(&as_fn(self)->annotations, v, is_dict,
                      "__annotations__ must be set to a dict object");
}

PyObject* get_globals(PyObject* self, void*) {
  return get_text(&as_fn(self)->globals);
}

// inspect.signature reads this: positional-or-keyword parameters with the
// current defaults and annotations.
PyObject* get_signature(PyObject* self, void*) {
  FunctionObject* f = as_fn(self);
  return boundary([&]() -> py::object {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::object empty = parameter.attr("empty");
    py::dict annotations;
    if (f->annotations) {
      annotations = py::reinterpret_borrow<py::dict>(f->annotations);
    }
    // Held for the loop: building a parameter runs Python code, which may
    // replace the function's defaults.
    py::object defaults =
        f->defaults ? py::reinterpret_borrow<py::object>(f->defaults) : py::object();
    const size_t n = f->impl->names.size();
    const size_t nd = defaults ? static_cast<size_t>(PyTuple_GET_SIZE(defaults.ptr())) : 0;
    py::list params;
    for (size_t i = 0; i < n; ++i) {
      py::handle pname(f->impl->names[i]);
      py::dict kw;
      kw["name"] = pname;
      kw["kind"] = kind;
      if (nd > 0 && i + nd >= n) {
        kw["default"] = py::handle(PyTuple_GET_ITEM(defaults.ptr(), i + nd - n));
      }
      if (annotations.contains(pname)) {
        kw["annotation"] = annotations[pname];
      }
      params.append(parameter(**kw));
    }
    py::dict skw;
    py::str ret("return");
    skw["return_annotation"] = annotations.contains(ret) ? py::object(annotations[ret]) : empty;
    return inspect.attr("Signature")(params, **skw);
  });
}

// Functions are copied and pickled by reference, as the interpreter's own
// functions are: the qualified name, found again in __module__.
PyObject* fn_reduce(PyObject* self, PyObject* /*unused*/) {
  PyObject* qualname = qualname_of(as_fn(self));
  Py_INCREF(qualname);
  return qualname;
}

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef fn_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* function_type() {
  static PyTypeObject* type = [] {
    static PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = fn_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = fn_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = fn_traverse;
    t.tp_clear = fn_clear;
    t.tp_weaklistoffset = offsetof(FunctionObject, weakrefs);
    t.tp_getset = fn_getset;
    t.tp_members = fn_members;
    t.tp_methods = fn_methods;
    t.tp_descr_get = fn_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    if (PyType_Ready(&t) < 0) {
      return static_cast<PyTypeObject*>(nullptr);
    }
    return &t;
  }();
  if (!type) {
    rethrow();
  }
  return type;
}

}  // namespace

py::handle Args::globals() const {
  return as_fn(function_)->globals;
}

bool is_native_function(py::handle obj) {
  return Py_TYPE(obj.ptr()) == function_type();
}

py::object make_function(py::handle module, FunctionSpec spec) {
  PyTypeObject* type = function_type();
  auto* impl = new Impl();
  impl->body = std::move(spec.body);
  py::dict annotations;
  std::vector<py::object> defaults;
  for (const Param& p : spec.params) {
    PyObject* n = PyUnicode_InternFromString(p.name);
    if (!n) {
      delete impl;
      rethrow();
    }
    impl->names.push_back(n);
    if (p.annotation) {
      annotations[n] = p.annotation;
    }
    if (p.has_default) {
      defaults.push_back(p.default_value ? p.default_value : py::none());
    } else if (!defaults.empty()) {
      delete impl;
      raise(PyExc_SystemError, "required parameter after a default: " + spec.name);
    }
  }
  if (spec.returns) {
    annotations["return"] = spec.returns;
  }
  FunctionObject* f = PyObject_GC_New(FunctionObject, type);
  if (!f) {
    delete impl;
    rethrow();
  }
  f->vectorcall = fn_vectorcall;
  f->impl = impl;
  f->name = nullptr;
  f->qualname = nullptr;
  f->module = nullptr;
  f->doc = nullptr;
  f->annotations = nullptr;
  f->defaults = nullptr;
  f->globals = nullptr;
  f->dict = nullptr;
  f->weakrefs = nullptr;
  py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
  f->name = py::str(spec.name).release().ptr();
  f->qualname = py::str(spec.qualname.empty() ? spec.name : spec.qualname).release().ptr();
  f->doc = spec.doc ? py::str(spec.doc).release().ptr() : py::none().release().ptr();
  py::dict g = module_dict(module);
  f->globals = g.inc_ref().ptr();
  PyObject* modname = PyDict_GetItemString(g.ptr(), "__name__");
  f->module = modname ? Py_NewRef(modname) : py::none().release().ptr();
  f->annotations = annotations.release().ptr();
  if (!defaults.empty()) {
    py::tuple t(defaults.size());
    for (size_t i = 0; i < defaults.size(); ++i) {
      t[i] = defaults[i];
    }
    f->defaults = t.release().ptr();
  }
  PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
  return result;
}

py::object def(py::handle module, FunctionSpec spec) {
  std::string name = spec.name;
  py::object fn = make_function(module, std::move(spec));
  bind(module, name.c_str(), fn);
  return fn;
}

// --- internal callables --------------------------------------------------------

namespace {

struct InternalObject {
  PyObject_HEAD std::function<py::object(py::handle)>* fn;
  const char* name;
};

void internal_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<InternalObject*>(self);
  delete o->fn;
  PyObject_Free(self);
}

PyObject* internal_call(PyObject* self, PyObject* args, PyObject* /*kwargs*/) {
  auto* o = reinterpret_cast<InternalObject*>(self);
  return boundary([&]() -> py::object { return (*o->fn)(args); });
}

PyObject* internal_repr(PyObject* self) {
  auto* o = reinterpret_cast<InternalObject*>(self);
  return PyUnicode_FromFormat("<orvane internal %s>", o->name);
}

PyTypeObject* internal_type() {
  static PyTypeObject* type = [] {
    static PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.internal";
    t.tp_basicsize = sizeof(InternalObject);
    t.tp_dealloc = internal_dealloc;
    t.tp_repr = internal_repr;
    t.tp_call = internal_call;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    if (PyType_Ready(&t) < 0) {
      return static_cast<PyTypeObject*>(nullptr);
    }
    return &t;
  }();
  if (!type) {
    rethrow();
  }
  return type;
}

}  // namespace

py::object make_internal(const char* name, std::function<py::object(py::handle args)> fn) {
  InternalObject* o = PyObject_New(InternalObject, internal_type());
  if (!o) {
    rethrow();
  }
  o->fn = new std::function<py::object(py::handle)>(std::move(fn));
  o->name = name;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(o));
}

}  // namespace orvane::rt
