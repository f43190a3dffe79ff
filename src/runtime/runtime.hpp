// The toolkit every module body stands on: native functions, class building,
// imports, module-level name lookup, rendering, logging and printing, and the
// one boundary where C++ exceptions become Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/compat.hpp"

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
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
// (a converter's prepared keys) is interned when made; a failed interning
// leaves it null, and a lookup of it then fails.
class Name : public ProcessObject {
 public:
  explicit Name(const char* text);
  PyObject* ptr() const { return obj_; }
  py::handle handle() const { return obj_; }
  const char* c_str() const { return text_; }

 private:
  void set_up() override;

  PyObject* obj_ = nullptr;
  const char* text_;
};

// Where a module's code finds its names: the module's namespace first, then
// the built-ins. `builtins` is the mapping a function captured when it was
// made (its module's __builtins__ then, as a Python function captures them);
// null for code that reads the namespace's own __builtins__ at each lookup
// (a module body while it runs).
struct Scope {
  Scope(py::handle g) : globals(g) {}  // NOLINT: implicit on purpose
  Scope(py::handle g, py::handle b) : globals(g), builtins(b) {}
  py::handle globals;
  py::handle builtins;
};

// Looks `name` up as Python code in a module would, at every use: the
// module's namespace first, then its built-ins; NameError (with `.name`)
// otherwise. An exact dict is read with the dictionary's own lookup, any
// other mapping asked with `[]` (its `__getitem__` and `__missing__`
// answer), as the interpreter asks it. New reference: nothing of what a
// dictionary holds is remembered between lookups.
py::object resolve(const Scope& scope, const Name& name);
inline py::object global(const Scope& scope, const Name& name) {
  return resolve(scope, name);
}
py::object global(const Scope& scope, const char* name);

// The built-ins a function made now in the module of `globals` captures:
// the namespace's __builtins__ (a module stands for its dictionary), else the
// interpreter's. New reference.
py::object builtins_for(py::handle globals);

// getattr/setattr/hasattr through the object protocol, as the type of
// `obj` answers them (a module's own getattr asks its `__getattr__` where
// the namespace fails it). hasattr swallows only AttributeError.
py::object getattr(py::handle obj, const Name& name);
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

// One parameter: positional or keyword, declared with its fields named
// (`rt::Param{.name = "file_idx", .annotation = int_type, .default_value = zero}`).
struct Param {
  const char* name = nullptr;
  py::object annotation;                    // null: no annotation
  std::optional<py::object> default_value;  // empty: a required parameter
};

// An entry of a parameter list: a bare name (a required parameter without an
// annotation) or a Param.
struct ParamEntry {
  ParamEntry(const char* name) : param{.name = name} {}  // NOLINT: implicit on purpose
  ParamEntry(Param p) : param(std::move(p)) {}           // NOLINT: implicit on purpose
  Param param;
};

struct FunctionSpec {
  std::string name;
  std::string qualname;  // empty: the name
  const char* doc = nullptr;
  std::vector<ParamEntry> params;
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
  // The namespace of the module the function was defined in, with the
  // built-ins the function captured when it was made.
  Scope scope() const;
  py::object global(const Name& name) const { return rt::global(scope(), name); }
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
// The body of `callable` where it is one of the package's own functions and a
// call with `nargs` positional arguments (no keywords) binds them as they
// stand: a native caller may run that body at once, as the function's own
// call would run it (through `run_body`). Null otherwise.
Body direct_body(PyObject* callable, size_t nargs) noexcept;
// Runs a native function's body with its bound arguments inside the
// interpreter's recursion check, as a call of a Python function runs: a
// cycle of native functions calling each other ends in RecursionError.
py::object run_body(Body body, const Args& args);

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
// The same statement in a function's body, run at its call (`a.scope()`).
py::object import_from(const Scope& scope, const char* name, const char* attr);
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
void log(const Scope& scope, const Name& level, py::handle text);
// Calls a logger's method with one text.
void log_with(py::handle logger, const Name& level, py::handle text);
// print(text) through the name `print` as the module sees it.
void print(const Scope& scope, py::handle text);

// Module helpers: set a module attribute, read the module's namespace.
void bind(py::handle module, const char* name, py::handle value);
py::dict module_dict(py::handle module);

}  // namespace orvane::rt
