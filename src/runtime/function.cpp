// The package's own native function type: every function and method that the
// package shows is one of these.
#include "runtime/protocol.hpp"
#include "runtime/stack.hpp"

#include <structmember.h>

#include <string>
#include <utility>

namespace orvane::rt {

namespace {

// Owned by one function object and deleted only in fn_dealloc. The interned names are never
// released.
struct Impl {
  std::vector<PyObject*> names;  // interned parameter names (process lifetime)
  Body body;
};

// Used wherever the qualname slot is null, as it is after fn_clear.
const Name unnamed_function("<function>");

// `vectorcall` is reached through tp_vectorcall_offset. Every PyObject* field except `weakrefs` is
// an owned reference listed in kSlots, so traverse and clear cover them all.
struct FunctionObject {
  PyObject_HEAD vectorcallfunc vectorcall;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* annotations;  // dict, or nullptr until asked for
  PyObject* defaults;     // tuple, or nullptr for none
  PyObject* globals;
  PyObject* builtins;  // captured when made, as a Python function captures them
  PyObject* dict;
  PyObject* data;  // FunctionSpec::data, or nullptr
  PyObject* weakrefs;
  Impl* impl;
};

FunctionObject* as_fn(PyObject* o) {
  return reinterpret_cast<FunctionObject*>(o);
}

// --- call binding ----------------------------------------------------------

std::string quoted_list(const std::vector<PyObject*>& names) {
  // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'", with a comma before the last
  // "and".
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
  return f->qualname ? f->qualname : unnamed_function.ptr();
}

// Prefixes the message with "qualname()", raises TypeError and never returns.
[[noreturn]] void call_error(FunctionObject* f, const std::string& rest) {
  PyErr_Format(PyExc_TypeError, "%U() %s", qualname_of(f), rest.c_str());
  rethrow();
}

// Binds the arguments as the interpreter binds them for a def with plain
// parameters: positional ones first, then keywords, then the count check,
// then defaults (aligned to the last parameters) and the missing ones.
// `bound` has room for every parameter and starts empty; the defaults are
// borrowed from `defaults`, which the caller holds for the call.
void bind_arguments(FunctionObject* f, PyObject* const* args, size_t nargs, PyObject* kwnames,
                    py::handle defaults, PyObject** bound) {
  const size_t nparams = f->impl->names.size();
  const size_t nkw = kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  const size_t ndefaults = defaults ? static_cast<size_t>(PyTuple_GET_SIZE(defaults.ptr())) : 0;
  // Positionals beyond the parameter count are left unbound here; the count check below reports
  // them after any keyword error.
  for (size_t i = 0; i < nargs && i < nparams; ++i) {
    bound[i] = args[i];
  }
  for (size_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    size_t found = nparams;
    // A first pass by identity, since the parameter names are interned and keyword names usually
    // are. The equality pass below runs only when this one finds nothing.
    for (size_t i = 0; i < nparams; ++i) {
      if (f->impl->names[i] == key) {
        found = i;
        break;
      }
    }
    for (size_t i = 0; found == nparams && i < nparams; ++i) {
      if (equals(key, f->impl->names[i])) {
        found = i;
      }
    }
    if (found == nparams) {
      PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname_of(f),
                   key);
      rethrow();
    }
    // The slot may already be filled by a positional argument or by an earlier keyword; both cases
    // report multiple values.
    if (bound[found]) {
      PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", qualname_of(f),
                   key);
      rethrow();
    }
    // Under the vectorcall convention, the keyword values follow the positional ones in `args`.
    bound[found] = args[nargs + k];
  }
  // For example, 3 parameters, 1 default and 4 positionals give "takes from 2 to 3 positional
  // arguments but 4 were given". 1 parameter, no defaults and 2 positionals give "takes 1
  // positional argument but 2 were given".
  if (nargs > nparams) {
    const long long n = static_cast<long long>(nparams);
    std::string expected = ndefaults > 0
                               ? "from " + std::to_string(n - static_cast<long long>(ndefaults)) +
                                     " to " + std::to_string(n)
                               : std::to_string(n);
    call_error(f, "takes " + expected + " positional argument" +
                      (ndefaults == 0 && nparams == 1 ? "" : "s") + " but " +
                      std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given");
  }
  std::vector<PyObject*> missing;
  for (size_t i = 0; i < nparams; ++i) {
    if (bound[i]) {
      continue;
    }
    // The defaults belong to the last parameters, however many there are.
    if (i + ndefaults >= nparams) {
      // With 3 parameters and 2 defaults, parameter 1 takes defaults[0] and parameter 2 takes
      // defaults[1]; an unbound parameter 0 is missing.
      bound[i] = PyTuple_GET_ITEM(defaults.ptr(), i + ndefaults - nparams);
    } else {
      missing.push_back(f->impl->names[i]);
    }
  }
  if (!missing.empty()) {
    // For example, "missing 2 required positional arguments: 'b' and 'c'".
    call_error(f, "missing " + std::to_string(missing.size()) + " required positional argument" +
                      (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
  }
}

// The whole call, binding included, inside the boundary; the bound
// arguments in a fixed buffer on the stack.
PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> py::object {
    FunctionObject* f = as_fn(self);
    const size_t nargs = PyVectorcall_NARGS(nargsf);
    // When there are no keywords and the count is exact, the caller's array goes to the body as it
    // stands, and no binding or defaults are involved. PyVectorcall_NARGS strips the offset flag
    // from `nargsf`.
    if ((!kwnames || PyTuple_GET_SIZE(kwnames) == 0) && nargs == f->impl->names.size()) {
      return run_body(f->impl->body, Args(args, nargs, self));
    }
    // Defaults are borrowed from the tuple, which a body could replace while
    // it runs: hold them for the call.
    py::object defaults = borrow(f->defaults);
    // make_function refuses more than kMaxParams parameters, so the buffer always fits. The zero
    // start marks every slot as not yet bound. The slots borrow from the caller's arguments and
    // from `defaults`.
    PyObject* bound[kMaxParams] = {};
    bind_arguments(f, args, nargs, kwnames, defaults, bound);
    return run_body(f->impl->body, Args(bound, f->impl->names.size(), self));
  });
}

// --- type slots ------------------------------------------------------------

// The object references a function holds.
constexpr PyObject* FunctionObject::* kSlots[] = {
    &FunctionObject::name,    &FunctionObject::qualname,    &FunctionObject::module,
    &FunctionObject::doc,     &FunctionObject::annotations, &FunctionObject::defaults,
    &FunctionObject::globals, &FunctionObject::builtins,    &FunctionObject::dict,
    &FunctionObject::data,
};

// Visits every owned reference so the garbage collector can find cycles such as a function held in
// its own globals.
int fn_traverse(PyObject* self, visitproc visit, void* arg) {
  FunctionObject* f = as_fn(self);
  for (auto slot : kSlots) {
    Py_VISIT(f->*slot);
  }
  return 0;
}

// Used by the collector to break cycles and by dealloc. Afterwards the getters give None and
// qualname_of falls back to "<function>". `impl` is kept until dealloc.
int fn_clear(PyObject* self) {
  FunctionObject* f = as_fn(self);
  for (auto slot : kSlots) {
    Py_CLEAR(f->*slot);
  }
  return 0;
}

void fn_dealloc(PyObject* self) {
  FunctionObject* f = as_fn(self);
  // Untracked first so the collector never traverses a half-cleared object.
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

// Read through the class, or with None as the instance, this returns the function itself; read
// through an instance, it returns a bound method.
PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
  if (obj == nullptr || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

// --- attributes --------------------------------------------------------------

PyObject* get_text(PyObject* const* slot) {
  // An unset slot reads as None. The defaults and globals getters share this helper as well.
  PyObject* v = *slot ? *slot : Py_None;
  Py_INCREF(v);
  return v;
}

// Deleting the attribute (null value) is rejected with the same TypeError as a non-str; str
// subclasses are accepted.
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
  // Both None and deletion leave the slot empty, which binding and the signature then treat as no
  // defaults.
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

// The dict is made again on the first read after it was cleared or set to None. The stored dict
// itself is returned, so edits to it show in __signature__.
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
  // A new Signature is built on each read, from the current defaults and annotations.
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
      // Defaults are aligned to the last parameters, the same way as in bind_arguments.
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
  // A string from __reduce__ makes pickle and copy treat the function as a global, looked up by
  // this name in its module.
  PyObject* qualname = qualname_of(as_fn(self));
  Py_INCREF(qualname);
  return qualname;
}

PyMethodDef fn_methods[] = {
    {.ml_name = "__reduce__", .ml_meth = fn_reduce, .ml_flags = METH_NOARGS},
    {},
};

// __globals__ and __signature__ have no setter, so they are read-only.
PyGetSetDef fn_getset[] = {
    {.name = "__name__", .get = get_name, .set = set_name},
    {.name = "__qualname__", .get = get_qualname, .set = set_qualname},
    {.name = "__defaults__", .get = get_defaults, .set = set_defaults},
    {.name = "__annotations__", .get = get_annotations, .set = set_annotations},
    {.name = "__globals__", .get = get_globals},
    {.name = "__signature__", .get = get_signature},
    {.name = "__dict__", .get = PyObject_GenericGetDict, .set = PyObject_GenericSetDict},
    {},
};

PyMemberDef fn_members[] = {
    {.name = "__module__", .type = T_OBJECT, .offset = offsetof(FunctionObject, module)},
    {.name = "__doc__", .type = T_OBJECT, .offset = offsetof(FunctionObject, doc)},
    {.name = "__vectorcalloffset__",
     .type = T_PYSSIZET,
     .offset = offsetof(FunctionObject, vectorcall),
     .flags = READONLY},
    {},
};

// Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter call a method found on a class with the
// instance as first argument, without making the bound method that fn_descr_get would give.
// tp_call routes ordinary calls through the vectorcall slot.
const StaticType function_type({
    .tp_name = "orvane.function",
    .tp_basicsize = sizeof(FunctionObject),
    .tp_dealloc = fn_dealloc,
    .tp_vectorcall_offset = offsetof(FunctionObject, vectorcall),
    .tp_repr = fn_repr,
    .tp_call = PyVectorcall_Call,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_setattro = PyObject_GenericSetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR,
    .tp_traverse = fn_traverse,
    .tp_clear = fn_clear,
    .tp_weaklistoffset = offsetof(FunctionObject, weakrefs),
    .tp_methods = fn_methods,
    .tp_members = fn_members,
    .tp_getset = fn_getset,
    .tp_descr_get = fn_descr_get,
    .tp_dictoffset = offsetof(FunctionObject, dict),
});

}  // namespace

// The globals and builtins captured when the function was made, which builtins.hpp uses for name
// lookups.
Scope Args::scope() const {
  const FunctionObject* f = as_fn(function_);
  return Scope(f->globals, f->builtins);
}

// None when the spec carried no data.
py::handle Args::data() const {
  PyObject* d = as_fn(function_)->data;
  return d ? d : Py_None;
}

// Lets a caller skip vectorcall and binding: a body is returned only for exactly this type with
// exactly `nargs` parameters, and null otherwise.
Body direct_body(PyObject* callable, size_t nargs) noexcept {
  if (Py_TYPE(callable) != function_type.get()) {
    return nullptr;
  }
  const Impl* impl = as_fn(callable)->impl;
  return impl && impl->names.size() == nargs ? impl->body : nullptr;
}

py::object run_body(Body body, const Args& args) {
  // The native stack is checked first because bodies recurse as C++ frames. The interpreter's own
  // depth counter is checked after that; either one raises RecursionError.
  if (!stack::has_room(__builtin_frame_address(0))) {
    raise(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
  }
  if (Py_EnterRecursiveCall(" while calling a Python object") != 0) {
    rethrow();
  }
  // Ensures Py_LeaveRecursiveCall runs exactly once, even when the body throws.
  struct Leave {
    Leave() = default;
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  return body(args);
}

py::object make_function(py::handle module, FunctionSpec spec) {
  PyTypeObject* type = function_type.get();
  // These are faults in the spec rather than in the Python caller, hence SystemError.
  if (!spec.body) {
    raise(PyExc_SystemError, "native function without a body: " + spec.name);
  }
  // Keeps fn_vectorcall's stack buffer in range.
  if (spec.params.size() > kMaxParams) {
    raise(PyExc_SystemError, "too many parameters for a native function: " + spec.name);
  }
  auto* impl = new Impl();
  impl->body = spec.body;
  py::dict annotations;
  std::vector<py::object> defaults;
  for (const ParamEntry& entry : spec.params) {
    const Param& p = entry.param;
    // Interned so that the identity pass in bind_arguments usually matches.
    PyObject* n = PyUnicode_InternFromString(p.name);
    if (!n) {
      delete impl;
      rethrow();
    }
    impl->names.push_back(n);
    if (p.annotation) {
      annotations[n] = p.annotation;
    }
    if (p.default_value) {
      // A default that is present but holds no object becomes None.
      defaults.push_back(*p.default_value ? *p.default_value : py::none());
    } else if (!defaults.empty()) {
      delete impl;
      raise(PyExc_SystemError, "required parameter after a default: " + spec.name);
    }
  }
  if (spec.returns) {
    annotations["return"] = spec.returns;
  }
  // Not tracked yet. On failure nothing owns `impl`, so it is deleted here.
  FunctionObject* f = PyObject_GC_New(FunctionObject, type);
  if (!f) {
    delete impl;
    rethrow();
  }
  f->vectorcall = fn_vectorcall;
  f->impl = impl;
  // Every slot is nulled before `result` takes ownership, so a throw below reaches fn_dealloc with
  // only valid references or nulls, and `impl` is deleted there.
  f->name = nullptr;
  f->qualname = nullptr;
  f->module = nullptr;
  f->doc = nullptr;
  f->annotations = nullptr;
  f->defaults = nullptr;
  f->globals = nullptr;
  f->builtins = nullptr;
  f->dict = nullptr;
  // Ownership of the data moves into the function.
  f->data = spec.data ? spec.data.release().ptr() : nullptr;
  f->weakrefs = nullptr;
  py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
  f->name = py::str(spec.name).release().ptr();
  f->qualname = py::str(spec.qualname.empty() ? spec.name : spec.qualname).release().ptr();
  f->doc = spec.doc ? py::str(spec.doc).release().ptr() : py::none().release().ptr();
  py::dict g = module_dict(module);
  f->globals = g.inc_ref().ptr();
  // The builtins are captured from these globals now, as a Python function captures them when
  // made.
  f->builtins = builtins_for(g).release().ptr();
  PyObject* modname = PyDict_GetItemString(g.ptr(), "__name__");
  // Borrowed lookup; a module dict without __name__ gives None.
  f->module = modname ? Py_NewRef(modname) : py::none().release().ptr();
  f->annotations = annotations.release().ptr();
  if (!defaults.empty()) {
    py::tuple t(defaults.size());
    for (size_t i = 0; i < defaults.size(); ++i) {
      t[i] = defaults[i];
    }
    f->defaults = t.release().ptr();
  }
  // Tracked only once every slot holds a valid reference or null.
  PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
  return result;
}

py::object def(py::handle module, FunctionSpec spec) {
  // Copied because `spec` is moved into make_function before the name is bound in the module.
  std::string name = spec.name;
  py::object fn = make_function(module, std::move(spec));
  bind(module, name.c_str(), fn);
  return fn;
}

// --- internal callables --------------------------------------------------------

namespace {

// No garbage-collector support and no vectorcall; calls go through tp_call with an argument tuple.
struct InternalObject {
  PyObject_HEAD InternalBody fn;
  InternalDataBody data_fn;
  PyObject* data;  // owned; null without data
  // Not owned; the string must stay valid for the object's lifetime.
  const char* name;
};

void internal_dealloc(PyObject* self) {
  // Only the data is owned here; the name is left alone.
  Py_XDECREF(reinterpret_cast<InternalObject*>(self)->data);
  PyObject_Free(self);
}

PyObject* internal_call(PyObject* self, PyObject* args, PyObject* /*kwargs*/) {
  return boundary([&] {
    auto* o = reinterpret_cast<InternalObject*>(self);
    // make_internal sets exactly one of `fn` or `data_fn`.
    return o->data_fn ? o->data_fn(args, o->data) : o->fn(args);
  });
}

PyObject* internal_repr(PyObject* self) {
  return PyUnicode_FromFormat("<orvane internal %s>",
                              reinterpret_cast<InternalObject*>(self)->name);
}

const StaticType internal_type({
    .tp_name = "orvane.internal",
    .tp_basicsize = sizeof(InternalObject),
    .tp_dealloc = internal_dealloc,
    .tp_repr = internal_repr,
    .tp_call = internal_call,
    .tp_flags = Py_TPFLAGS_DEFAULT,
});

}  // namespace

py::object make_internal(const char* name, InternalBody fn) {
  InternalObject* o = PyObject_New(InternalObject, internal_type.get());
  if (!o) {
    rethrow();
  }
  o->fn = fn;
  o->data_fn = nullptr;
  o->data = nullptr;
  o->name = name;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(o));
}

py::object make_internal(const char* name, InternalDataBody fn, py::object data) {
  InternalObject* o = PyObject_New(InternalObject, internal_type.get());
  if (!o) {
    rethrow();
  }
  o->fn = nullptr;
  o->data_fn = fn;
  // Ownership of the data moves into the object and is released in internal_dealloc.
  o->data = data.release().ptr();
  o->name = name;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(o));
}

}  // namespace orvane::rt
