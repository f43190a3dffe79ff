// The toolkit every module body stands on: native functions, class building,
// imports, module-level name lookup, rendering, logging and printing, and the
// one boundary where C++ exceptions become Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/compat.hpp"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::rt {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Errors

// Sets a Python exception of `type` with `message` and throws, so that the
// boundary hands it to the interpreter unchanged.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] void raise(PyObject* type, py::handle message);
// Raises an exception instance (or class), as the raise statement does.
[[noreturn]] void raise(py::handle exception);
// Throws the Python exception currently set (error_already_set).
[[noreturn]] void rethrow();
// Raises `AssertionError(message)`; such checks always run, whatever -O says.
[[noreturn]] void assertion_failed(py::handle message);

// Sets the Python exception that matches the C++ exception being handled
// (inside a catch block).
void translate_current() noexcept;

// Runs `fn` and turns whatever it throws into a Python exception; returns a
// new reference, or nullptr with the exception set. The only place where
// C++ exceptions meet the interpreter: a template over the callable, so that
// a call through it allocates nothing.
template <class Fn>
PyObject* boundary(Fn&& fn) noexcept {
  try {
    py::object result = fn();
    if (!result) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "native body returned no value");
      }
      return nullptr;
    }
    return result.release().ptr();
  } catch (...) {
    translate_current();
    return nullptr;
  }
}

// The same for a step without a value: 0, or -1 with the exception set.
template <class Fn>
int boundary_status(Fn&& fn) noexcept {
  try {
    fn();
    return 0;
  } catch (...) {
    translate_current();
    return -1;
  }
}

// While alive, `exc` is the exception being handled, as inside an except
// clause: sys.exception() reports it and an error raised meanwhile carries it
// as its context. Set through the interpreter's public calls; like the
// clause, it restores the current frame's own slot on leaving (left empty
// where it was, not filled with an exception further up).
class HandledException {
 public:
  explicit HandledException(py::handle exc);
  ~HandledException();
  HandledException(const HandledException&) = delete;
  HandledException& operator=(const HandledException&) = delete;

 private:
  PyObject* saved_;  // what was being handled before, or null
};

// ---------------------------------------------------------------------------
// Process-wide state

// An object of the process (an interned name, a keyword table, a native
// type) declared at namespace scope: its constructor calls no Python and
// only records it; `set_up_process` makes them all, in the package's
// execution step.
class ProcessObject {
 public:
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

 protected:
  // Records the object for the set-up step; kNow: the step has run already,
  // nothing is recorded and the caller makes the object itself.
  enum class Made { kLater, kNow };
  ProcessObject() = default;
  Made enlist();
  ~ProcessObject() = default;
  // Makes the object; throws with the Python exception set on failure.
  virtual void set_up() = 0;

 private:
  friend void set_up_process();
  ProcessObject* next_ = nullptr;
};

// Makes every recorded process object (interns the names, builds the keyword
// tables, readies the types); called in the package's execution step, so
// that a failure raises at import. Runs once: later calls return at once.
void set_up_process();

// ---------------------------------------------------------------------------
// Names

// An interned text made once per process, for attribute and name lookups.
// Declare it at namespace scope (`const rt::Name logging_name("logging");`):
// it is interned in the package's execution step. One made after that step
// is interned when made (a converter's prepared keys; function-local statics
// of older files, until they move to namespace scope): that path clears a
// failed interning and leaves the name null, as before.
class Name : public ProcessObject {
 public:
  explicit Name(const char* text);
  PyObject* ptr() const { return obj_; }
  py::handle handle() const { return obj_; }
  const char* c_str() const { return text_; }

  // The last namespace this name was found in, with the namespace's version
  // at that moment and the value (see names.cpp): while the namespace is
  // unchanged, looking the name up again gives that value.
  struct Found {
    PyObject* dict = nullptr;
    uint64_t version = 0;
    PyObject* value = nullptr;  // borrowed from `dict`
  };
  Found& found() const { return found_; }
  // That value where `dict` is the exact dict it was found in and unchanged
  // since (borrowed); null where it cannot say.
  PyObject* remembered_in(PyObject* dict) const {
    if (compat::kDictVersions && found_.dict == dict && PyDict_CheckExact(dict) &&
        found_.version == compat::dict_version(dict)) {
      return found_.value;
    }
    return nullptr;
  }
  // The last built-in this name resolved to from a module namespace that
  // lacks it: that namespace and its version, the builtins dict and its
  // version, whether that dict came from the running frame (the namespace has
  // no __builtins__) rather than from the namespace, and the value. While
  // both dicts are unchanged (and, for the frame's, still the frame's), the
  // same lookup gives the same value.
  struct FoundBuiltin {
    PyObject* globals = nullptr;
    uint64_t globals_version = 0;
    PyObject* builtins = nullptr;
    uint64_t builtins_version = 0;
    bool from_frame = false;
    PyObject* value = nullptr;  // borrowed from `builtins`
  };
  FoundBuiltin& found_builtin() const { return found_builtin_; }
  // That value where it still holds for `globals` (borrowed); null otherwise.
  PyObject* builtin_remembered_in(PyObject* globals) const {
    if constexpr (!compat::kDictVersions) {
      return nullptr;
    }
    const FoundBuiltin& f = found_builtin_;
    if (f.globals != globals || !PyDict_CheckExact(globals) ||
        f.globals_version != compat::dict_version(globals)) {
      return nullptr;
    }
    // The namespace is unchanged, so is its __builtins__ entry: a dict taken
    // from it is still alive. The frame's builtins are compared first.
    if (f.from_frame && PyEval_GetBuiltins() != f.builtins) {
      return nullptr;
    }
    if (PyDict_CheckExact(f.builtins) && f.builtins_version == compat::dict_version(f.builtins)) {
      return f.value;
    }
    return nullptr;
  }
  // The instance's __dict__ where, for an object of its class, the
  // attribute of this name is that dictionary's entry when it has one
  // (borrowed; null where it cannot say). Worked out per class (see
  // names.cpp) and remembered with the class's version.
  PyObject* instance_dict(PyObject* obj) const {
    PyTypeObject* type = Py_TYPE(obj);
    if (type != instance_class_ || compat::type_version(type) != instance_version_) {
      remember_instance_class(type);
    }
    if (type != instance_class_ || !instance_dict_kept_) {
      return nullptr;
    }
    PyObject** slot = compat::instance_dict_slot(obj);
    return slot ? *slot : nullptr;
  }
  // `obj.name` as a method call looks it up (see names.cpp), where the class
  // last remembered for this name answers: true with `found` and `unbound`
  // set; false where it cannot say.
  bool known_method(PyObject* obj, py::object& found, bool& unbound) const;
  // After a full method lookup that found `found` on the class, unbound.
  void remember_method(PyObject* obj, PyObject* found) const;
  // Whether `dict` is the instance dictionary this name was last looked up
  // in (compared, never followed); it is the last one from now on.
  bool last_instance_dict(PyObject* dict) const {
    const bool same = dict == last_instance_dict_;
    last_instance_dict_ = dict;
    return same;
  }
  // Whether the module type leaves this name to a module's namespace (it
  // defines no attribute of that name); worked out once, as that type is
  // fixed.
  bool left_to_module_namespace() const {
    return module_namespace_ >= 0 ? module_namespace_ == 1 : find_module_namespace();
  }

 private:
  bool find_module_namespace() const;
  void remember_instance_class(PyTypeObject* type) const;
  void set_up() override;

  PyObject* obj_ = nullptr;
  const char* text_;
  mutable Found found_;
  mutable FoundBuiltin found_builtin_;
  mutable signed char module_namespace_ = -1;  // unknown, no, yes
  // Borrowed: compared, never followed, unless the version still matches.
  mutable PyTypeObject* instance_class_ = nullptr;
  mutable unsigned int instance_version_ = 0;
  mutable bool instance_dict_kept_ = false;
  mutable PyObject* last_instance_dict_ = nullptr;
  // The method memo: the class and its version, the function found on it
  // (borrowed from the class's MRO, which the version vouches for), whether
  // the instances have a __dict__ to look in first, and the last such
  // dictionary found without the name, with its version.
  mutable PyTypeObject* method_class_ = nullptr;
  mutable unsigned int method_version_ = 0;
  mutable PyObject* method_ = nullptr;
  mutable bool method_dict_first_ = false;
  mutable PyObject* method_absent_dict_ = nullptr;
  mutable uint64_t method_absent_version_ = 0;
  mutable PyObject* method_last_dict_ = nullptr;
};

// Looks `name` up as Python code in a module would: the module's namespace
// first, then the built-in names; NameError (with `.name`) otherwise.
py::object global_lookup(py::handle globals, const Name& name);
inline py::object global(py::handle globals, const Name& name) {
  if (PyObject* value = name.remembered_in(globals.ptr())) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyObject* value = name.builtin_remembered_in(globals.ptr())) {
    return py::reinterpret_borrow<py::object>(value);
  }
  return global_lookup(globals, name);
}
py::object global(py::handle globals, const char* name);
py::object builtin(const char* name);

// dict[name] for an exact dict, as PyDict_GetItemWithError gives it
// (borrowed; null with or without an exception). While the dictionary is
// unchanged and its keys are all exact texts, the name's last lookup in it
// answers: the same value Python code would find.
PyObject* text_key_lookup(PyObject* dict, const Name& name);
inline PyObject* text_key_item(PyObject* dict, const Name& name) {
  if (PyObject* value = name.remembered_in(dict)) {
    return value;
  }
  return text_key_lookup(dict, name);
}

// getattr/setattr/hasattr through the object protocol. hasattr swallows only
// AttributeError. A plain module's attribute that its type does not define
// is the entry of the module's namespace, as module.__getattribute__ finds
// it.
// An instance attribute that its class leaves to the instance's __dict__
// (see names.cpp) is read from and written to that dictionary directly.
// Instances of `cls` and its subclasses keep their attributes in a __dict__
// of their own (made at the first such access): for the long-lived objects
// whose attributes the package's methods read again and again.
void keep_instance_dicts(py::handle cls);
py::object getattr_lookup(py::handle obj, const Name& name);
// The entry of `dict`, new reference; null where it has none, with the
// lookup's error set where it failed. While the dictionary is unchanged since
// the name's last lookup in it, that answer stands (as for a module's
// namespace). An answer is remembered only when the name is looked up in the
// same dictionary twice in a row (an object read again and again, not one of
// many read in turn), and only where the lookup ran no caller code. The
// dictionary is held while looked up, since a key's comparison may run code
// that replaces the instance's __dict__.
inline PyObject* instance_entry(PyObject* dict, const Name& name) {
  if (PyObject* value = name.remembered_in(dict)) {
    Py_INCREF(value);
    return value;
  }
  Py_INCREF(dict);
  PyObject* value = name.last_instance_dict(dict) ? text_key_lookup(dict, name)
                                                  : PyDict_GetItemWithError(dict, name.ptr());
  Py_XINCREF(value);
  Py_DECREF(dict);
  return value;
}
inline py::object getattr(py::handle obj, const Name& name) {
  if (PyObject* dict = name.instance_dict(obj.ptr())) {
    if (PyObject* value = instance_entry(dict, name)) {
      return py::reinterpret_steal<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  } else if (PyModule_CheckExact(obj.ptr()) && name.left_to_module_namespace()) {
    if (PyObject* value = name.remembered_in(PyModule_GetDict(obj.ptr()))) {
      return py::reinterpret_borrow<py::object>(value);
    }
  }
  return getattr_lookup(obj, name);
}
void setattr(py::handle obj, const Name& name, py::handle value);
bool hasattr(py::handle obj, const Name& name);

// ---------------------------------------------------------------------------
// Native functions

class Args;
// A native function's body: a plain function, called with the bound
// arguments. What it needs beyond them comes through `Args` (the module's
// names, the function's `data`).
using Body = py::object (*)(const Args&);

// The most parameters a native function takes: its bound arguments live in a
// buffer of this size on the stack while it runs.
inline constexpr size_t kMaxParams = 8;

// One parameter: positional or keyword. A null annotation means none; a null
// default means the parameter is required.
struct Param {
  Param(const char* n) : name(n) {}  // NOLINT: implicit on purpose
  Param(const char* n, py::object ann) : name(n), annotation(std::move(ann)) {}
  Param(const char* n, py::object ann, py::object def)
      : name(n), annotation(std::move(ann)), default_value(std::move(def)), has_default(true) {}
  static Param with_default(const char* n, py::object def) {
    Param p(n);
    p.default_value = std::move(def);
    p.has_default = true;
    return p;
  }
  const char* name;
  py::object annotation;
  py::object default_value;
  bool has_default = false;
};

struct FunctionSpec {
  std::string name;
  std::string qualname;  // empty: the name
  const char* doc = nullptr;
  std::vector<Param> params;
  py::object returns;  // null: no return annotation
  Body body = nullptr;
  // An object the function holds for its body (`a.data()`), as a C
  // function holds its `self`; e.g. `rt::own(...)` of a C++ value.
  py::object data;
};

// The arguments of one call, bound to the parameters in declaration order
// (defaults filled in). Borrowed references, valid during the call.
class Args {
 public:
  Args(PyObject* const* values, size_t count, PyObject* function)
      : values_(values), count_(count), function_(function) {}
  py::handle operator[](size_t i) const { return values_[i]; }
  size_t size() const { return count_; }
  py::handle function() const { return function_; }
  // The namespace of the module the function was defined in.
  py::handle globals() const;
  py::object global(const Name& name) const { return rt::global(globals(), name); }
  // The function's `data` (FunctionSpec::data); None where it has none.
  py::handle data() const;

 private:
  PyObject* const* values_;
  size_t count_;
  PyObject* function_;
};

// Creates a function of the package's own native type: binds as a method,
// carries __name__, __qualname__, __module__, __doc__, __annotations__,
// __defaults__, __globals__ and a __dict__, and answers inspect.signature.
// Defaults and annotations are the objects given, made when the body runs.
py::object make_function(py::handle module, FunctionSpec spec);
// make_function, then binds the function in the module under its name.
py::object def(py::handle module, FunctionSpec spec);
bool is_native_function(py::handle obj);
// The body of `callable` where it is one of the package's own functions and a
// call with `nargs` positional arguments (no keywords) binds them as they
// stand: a native caller may run that body at once, as the function's own
// call would run it. Null otherwise.
Body direct_body(PyObject* callable, size_t nargs) noexcept;

// A callable for internal use (path finders, class bodies): no parameters
// table, takes whatever it is given (the positional arguments' tuple).
using InternalBody = py::object (*)(py::handle args);
py::object make_internal(const char* name, InternalBody fn);
// The same, holding `data` and handing it to the body at each call.
using InternalDataBody = py::object (*)(py::handle args, py::handle data);
py::object make_internal(const char* name, InternalDataBody fn, py::object data);

// A C++ value owned by a Python object (a capsule), e.g. a function's data:
// deleted when that object goes. `owned<T>(holder)` reads it back.
template <class T>
py::object own(std::unique_ptr<T> value) {
  py::capsule holder(value.get(), [](void* p) { delete static_cast<T*>(p); });
  value.release();
  return holder;
}
template <class T>
T& owned(py::handle holder) {
  return *py::reinterpret_borrow<py::capsule>(holder).get_pointer<T>();
}
// A C++ value that outlives every function (an entry of a static table),
// held by reference as a function's data; `referred<T>(holder)` reads it.
template <class T>
py::object refer(const T& value) {
  return py::capsule(static_cast<const void*>(&value));
}
template <class T>
const T& referred(py::handle holder) {
  return *py::reinterpret_borrow<py::capsule>(holder).get_pointer<const T>();
}

// A type object of the package's own, static as the interpreter's own types
// are: declared at namespace scope with its fields named
// (`const rt::StaticType t({.tp_name = "orvane.x", .tp_basicsize = ...});`,
// the object head made here), readied (PyType_Ready) in the package's
// execution step.
class StaticType : public ProcessObject {
 public:
  explicit StaticType(const PyTypeObject& fields);
  // The readied type; SystemError before the execution step.
  PyTypeObject* get() const {
    if (!ready_) {
      not_ready();
    }
    return &type_;
  }

 private:
  void set_up() override;
  [[noreturn]] void not_ready() const;

  mutable PyTypeObject type_;
  bool ready_ = false;
};

// ---------------------------------------------------------------------------
// Classes

// Builds a class as a class statement does: the metaclass prepared from the
// bases, a namespace filled in statement order (__module__, __qualname__,
// __annotations__ when there are any, __doc__, then the body's entries), and
// the metaclass called with it. Methods get the qualname Class.method.
class ClassBuilder {
 public:
  ClassBuilder(py::handle module, std::string name, py::tuple bases = py::tuple(),
               py::dict kwds = py::dict());
  ClassBuilder& doc(const char* text);
  // `name: annotation` in the body (no value).
  ClassBuilder& annotate(const char* name, py::object annotation);
  // `name: annotation = value`.
  ClassBuilder& annotate(const char* name, py::object annotation, py::object value);
  // `name = value`.
  ClassBuilder& attr(const char* name, py::object value);
  // A method; `wrap` (e.g. abstractmethod, property) is applied to the
  // function before it enters the namespace.
  ClassBuilder& method(FunctionSpec spec, py::object wrap = py::object());
  // Builds the class; the caller applies decorators (dataclass) and binds it.
  py::object build();
  const std::string& name() const { return name_; }

 private:
  struct Entry {
    std::string name;
    py::object annotation;
    py::object value;
    bool has_value;
  };
  py::handle module_;
  std::string name_;
  py::tuple bases_;
  py::dict kwds_;
  const char* doc_ = nullptr;
  bool has_doc_ = false;
  bool has_annotations_ = false;
  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------
// Imports, as the import statements of a module body do them. `module` is
// the importing module, or a namespace dict (a function's globals, for an
// import made at call time).

// `import name` (dotted allowed): returns the leaf module, as `import a.b as c`.
py::object import_module(py::handle module, const char* name);
// `from <name> import attr` for one attribute, with the interpreter's own
// ImportError text; level > 0 for relative imports.
py::object import_from(py::handle module, const char* name, const char* attr, int level = 0);
// `from <name> import a, b, ...`, binding each name in the module in turn.
void from_import(py::handle module, const char* name, std::initializer_list<const char*> attrs,
                 int level = 0);
// The attribute step of `from m import attr` on an imported module object.
py::object from_module(py::handle imported, const char* attr);

// ---------------------------------------------------------------------------
// Rendering and output

// format(value, spec).
py::str format(py::handle value, const char* spec = "");
// The most values an array's shape has: numpy allows no more dimensions.
inline constexpr size_t kMaxDims = 64;
// The longest decimal text of a long long: "-9223372036854775808".
inline constexpr size_t kLongLongChars = 20;
// format(tuple(values), ""), e.g. "(201, 101)", "(101,)" or "()", written
// into `out`, which has room for ints_room(count) characters; returns the end.
constexpr size_t ints_room(size_t count) {
  // each value and its ", "; the parentheses and a lone value's comma
  return count * (kLongLongChars + 2) + 3;
}
char* write_ints(char* out, const long long* values, size_t count);
// Concatenation of texts.
py::str concat(std::initializer_list<py::handle> parts);
// Concatenation of texts, then the ASCII characters of `ascii_tail`.
py::str concat(std::initializer_list<py::handle> parts, std::string_view ascii_tail);
// Calls `logging.<level>(text)` through the module-level name `logging`.
void log(py::handle globals, const Name& level, py::handle text);
// Calls a logger's method with one text.
void log_with(py::handle logger, const Name& level, py::handle text);
// print(text) through the name `print` as the module sees it.
void print(py::handle globals, py::handle text);

// Module helpers: set a module attribute, read the module's namespace.
void bind(py::handle module, const char* name, py::handle value);
py::dict module_dict(py::handle module);

}  // namespace orvane::rt
