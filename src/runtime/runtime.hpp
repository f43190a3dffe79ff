// The toolkit every module body stands on: native functions, class building,
// imports, module-level name lookup, rendering, logging and printing, and the
// one boundary where C++ exceptions become Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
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

// Runs `fn` and turns whatever it throws into a Python exception; returns a
// new reference, or nullptr with the exception set. The only place where
// C++ exceptions meet the interpreter.
PyObject* boundary(const std::function<py::object()>& fn) noexcept;
int boundary_status(const std::function<void()>& fn) noexcept;

// ---------------------------------------------------------------------------
// Names

// A dictionary's version: a number, unique in the process, that every change
// of the dictionary renews (3.12 marks the field deprecated for a later
// removal but still renews it, as its dictionary watchers rely on it).
#if PY_VERSION_HEX < 0x030D0000
inline uint64_t dict_version(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic pop
#endif
}
#endif

// An interned text made once per process, for attribute and name lookups.
class Name {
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
#if PY_VERSION_HEX < 0x030D0000
    if (found_.dict == dict && PyDict_CheckExact(dict) && found_.version == dict_version(dict)) {
      return found_.value;
    }
#endif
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
#if PY_VERSION_HEX < 0x030D0000
    const FoundBuiltin& f = found_builtin_;
    if (f.globals != globals || !PyDict_CheckExact(globals) ||
        f.globals_version != dict_version(globals)) {
      return nullptr;
    }
    // The namespace is unchanged, so is its __builtins__ entry: a dict taken
    // from it is still alive. The frame's builtins are compared first.
    if (f.from_frame && PyEval_GetBuiltins() != f.builtins) {
      return nullptr;
    }
    if (PyDict_CheckExact(f.builtins) && f.builtins_version == dict_version(f.builtins)) {
      return f.value;
    }
#endif
    return nullptr;
  }
  // Whether the module type leaves this name to a module's namespace (it
  // defines no attribute of that name); worked out once, as that type is
  // fixed.
  bool left_to_module_namespace() const {
    return module_namespace_ >= 0 ? module_namespace_ == 1 : find_module_namespace();
  }

 private:
  bool find_module_namespace() const;

  PyObject* obj_;
  const char* text_;
  mutable Found found_;
  mutable FoundBuiltin found_builtin_;
  mutable signed char module_namespace_ = -1;  // unknown, no, yes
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
py::object getattr_lookup(py::handle obj, const Name& name);
inline py::object getattr(py::handle obj, const Name& name) {
  if (PyModule_CheckExact(obj.ptr()) && name.left_to_module_namespace()) {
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
using Body = std::function<py::object(const Args&)>;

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
  Body body;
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

// A callable for internal use (path finders, class bodies): no parameters
// table, takes whatever it is given.
py::object make_internal(const char* name, std::function<py::object(py::handle args)> fn);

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
// format(tuple(values), ""), e.g. "(201, 101)", "(101,)" or "()", written
// into `out`, which has room for ints_room(count) characters; returns the end.
constexpr size_t ints_room(size_t count) {
  return count * 22 + 4;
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
