// The object protocol as module code uses it: each helper does what the
// matching Python expression does (items, `in`, truth, comparisons, calls
// with keyword names, iteration) and throws the pending Python exception on
// failure, so that no module counts references or tests error returns by
// hand.
#pragma once

#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace orvane::rt {

namespace py = pybind11;

namespace protocol_names {
inline const Name append("append");
inline const Name get("get");
inline const Name items("items");
inline const Name keys("keys");
inline const Name logging("logging");
inline const Name values("values");
}  // namespace protocol_names

// ---------------------------------------------------------------------------
// Owned and borrowed references

// A new reference returned by a C API call, owned; the pending Python
// exception thrown where the call returned null.
inline py::object steal(PyObject* o) {
  if (!o) {
    rethrow();
  }
  return py::reinterpret_steal<py::object>(o);
}

// A borrowed reference, owned from now on (null stays null).
inline py::object borrow(PyObject* o) {
  return py::reinterpret_borrow<py::object>(o);
}

// A built-in type as an object, e.g. `type_object(PyUnicode_Type)`.
inline py::object type_object(PyTypeObject& type) {
  return borrow(reinterpret_cast<PyObject*>(&type));
}

// `o` held for the rest of the process: its reference is never given back,
// so that a pointer kept to it stays good after every other owner is gone.
inline void keep_for_process(py::object o) {
  static_cast<void>(o.release());
}

// `t` as a type defined in C (a static type: no class statement or heap type
// made it), whose layout is fixed by its C code; null for anything else.
inline PyTypeObject* static_type(py::handle t) {
  if (!PyType_Check(t.ptr())) {
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(t.ptr());
  return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) ? nullptr : type;
}

// ---------------------------------------------------------------------------
// New objects

// A new int.
inline py::object new_int(long long value) {
  return steal(PyLong_FromLongLong(value));
}
// A new float.
inline py::object new_float(double value) {
  return steal(PyFloat_FromDouble(value));
}
// `{}`, `[]` and `set()`, new and empty.
inline py::object new_dict() {
  return steal(PyDict_New());
}
inline py::object new_list() {
  return steal(PyList_New(0));
}
inline py::object new_set() {
  return steal(PySet_New(nullptr));
}
// `[a, b, ...]`, a new list of the given items.
inline py::object list_of(std::initializer_list<py::handle> items) {
  py::object list = steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (py::handle item : items) {
    PyList_SET_ITEM(list.ptr(), i++, Py_NewRef(item.ptr()));
  }
  return list;
}

// ---------------------------------------------------------------------------
// Numbers

// The value of an exact float (no subclass); nothing for anything else.
inline std::optional<double> exact_float(py::handle value) {
  if (PyFloat_CheckExact(value.ptr())) {
    return PyFloat_AS_DOUBLE(value.ptr());
  }
  return std::nullopt;
}
// `isinstance(value, bool)`, `isinstance(value, int)`, `isinstance(value,
// float)` and `isinstance(value, complex)` by the type alone (the object's
// own type and its bases; no `__class__` or `__instancecheck__` asked).
inline bool is_bool(py::handle value) {
  return PyBool_Check(value.ptr());
}
inline bool is_int_type(py::handle value) {
  return PyLong_Check(value.ptr());
}
inline bool is_float_type(py::handle value) {
  return PyFloat_Check(value.ptr());
}
inline bool is_complex_type(py::handle value) {
  return PyComplex_Check(value.ptr());
}
// `float(value)` with the interpreter's own float, as a C++ double.
inline double as_double(py::handle value) {
  if (std::optional<double> d = exact_float(value)) {
    return *d;
  }
  const double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    rethrow();
  }
  return d;
}
// `float(value)` with the interpreter's own float, as a new object.
inline py::object to_float(py::handle value) {
  return steal(PyNumber_Float(value.ptr()));
}
// `operator.index(value)` as a C++ size; a value beyond the range of a size
// is clamped to its end.
inline Py_ssize_t index_clamped(py::handle value) {
  const Py_ssize_t n = PyNumber_AsSsize_t(value.ptr(), nullptr);
  if (n == -1 && PyErr_Occurred()) {
    rethrow();
  }
  return n;
}
// `a + b`, `a - b`, `a * b` and `a / b`, the left operand first.
inline py::object add(py::handle a, py::handle b) {
  return steal(PyNumber_Add(a.ptr(), b.ptr()));
}
inline py::object subtract(py::handle a, py::handle b) {
  return steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}
inline py::object multiply(py::handle a, py::handle b) {
  return steal(PyNumber_Multiply(a.ptr(), b.ptr()));
}
inline py::object true_divide(py::handle a, py::handle b) {
  return steal(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}
// `a += b`: the result to bind in place of `a`.
inline py::object inplace_add(py::handle a, py::handle b) {
  return steal(PyNumber_InPlaceAdd(a.ptr(), b.ptr()));
}

// Whether `value` is exactly a dict or a list (no subclass, whose methods
// could be replaced): for the short ways of module code.
inline bool is_exact_dict(py::handle value) {
  return PyDict_CheckExact(value.ptr());
}
inline bool is_exact_list(py::handle value) {
  return PyList_CheckExact(value.ptr());
}

// `separator.join(items)` for a text separator.
inline py::object join(py::handle separator, py::handle items) {
  return steal(PyUnicode_Join(separator.ptr(), items.ptr()));
}

// ---------------------------------------------------------------------------
// Truth and comparisons

// `bool(value)`, as `if value:` tests it.
inline bool truth(py::handle value) {
  int t = PyObject_IsTrue(value.ptr());
  if (t < 0) {
    rethrow();
  }
  return t == 1;
}

// `left <op> right` with the comparison's own result, not converted.
inline py::object compare(py::handle left, py::handle right, int op) {
  return steal(PyObject_RichCompare(left.ptr(), right.ptr(), op));
}

// `bool(left <op> right)`, left operand first. Unlike PyObject_RichCompareBool
// no identity shortcut: the comparison itself answers, as in Python code. Two
// exact floats are compared directly (the same answer, NaN included).
inline bool compare_bool(py::handle left, py::handle right, int op) {
  if (PyFloat_CheckExact(left.ptr()) && PyFloat_CheckExact(right.ptr())) {
    const double x = PyFloat_AS_DOUBLE(left.ptr());
    const double y = PyFloat_AS_DOUBLE(right.ptr());
    switch (op) {
      case Py_LT:
        return x < y;
      case Py_LE:
        return x <= y;
      case Py_EQ:
        return x == y;
      case Py_NE:
        return x != y;
      case Py_GT:
        return x > y;
      case Py_GE:
        return x >= y;
      default:
        break;
    }
  }
  return truth(compare(left, right, op));
}

// `bool(a == b)`; exact texts compared directly (same answer, no call).
inline bool equals(py::handle a, py::handle b) {
  if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) {
    return a.ptr() == b.ptr() || PyUnicode_Compare(a.ptr(), b.ptr()) == 0;
  }
  return compare_bool(a, b, Py_EQ);
}

// `bool(value == text)` for an interned text: an interned exact text is equal
// only to itself.
inline bool equals_text(py::handle value, const Name& text) {
  if (value.ptr() == text.ptr()) {
    return true;
  }
  if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_CHECK_INTERNED(value.ptr())) {
    return false;
  }
  return equals(value, text.handle());
}

// `bool(a != b)`, left operand first.
inline bool not_equals(py::handle a, py::handle b) {
  if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) {
    return a.ptr() != b.ptr() && PyUnicode_Compare(a.ptr(), b.ptr()) != 0;
  }
  return compare_bool(a, b, Py_NE);
}

// `bool(value <op> n)` for an int constant, left operand first; an exact int
// is compared directly (the same answer, no call).
inline bool compare_int(py::handle value, long n, int op) {
  if (PyLong_CheckExact(value.ptr())) {
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      rethrow();
    }
    if (overflow == 0) {
      switch (op) {
        case Py_LT:
          return v < n;
        case Py_LE:
          return v <= n;
        case Py_EQ:
          return v == n;
        case Py_NE:
          return v != n;
        case Py_GT:
          return v > n;
        case Py_GE:
          return v >= n;
        default:
          break;
      }
    }
  }
  py::object other = steal(PyLong_FromLong(n));
  return compare_bool(value, other, op);
}

// `isinstance(value, cls)`.
inline bool is_instance(py::handle value, py::handle cls) {
  // A plain class (no metaclass of its own, so no __instancecheck__) and a
  // value of an exact built-in container, number or text type, whose
  // `__class__` is its type: the type alone answers, as isinstance finds.
  PyObject* v = value.ptr();
  if (PyType_CheckExact(cls.ptr()) &&
      (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v) ||
       PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || v == Py_None)) {
    return PyObject_TypeCheck(v, reinterpret_cast<PyTypeObject*>(cls.ptr()));
  }
  int t = PyObject_IsInstance(value.ptr(), cls.ptr());
  if (t < 0) {
    rethrow();
  }
  return t == 1;
}

inline bool is_instance(py::handle value, PyTypeObject& cls) {
  return is_instance(value, reinterpret_cast<PyObject*>(&cls));
}

// `isinstance(value, str)`.
inline bool is_text(py::handle value) {
  return PyUnicode_CheckExact(value.ptr()) ||
         is_instance(value, reinterpret_cast<PyObject*>(&PyUnicode_Type));
}

// ---------------------------------------------------------------------------
// Items and containers

// `key in container`.
inline bool contains(py::handle container, py::handle key) {
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) {
    rethrow();
  }
  return r != 0;
}
// `text in container`.
inline bool contains(py::handle container, const Name& key) {
  return contains(container, key.handle());
}

// `obj[key]`.
inline py::object getitem(py::handle obj, py::handle key) {
  return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}
// `obj[text]`.
inline py::object getitem(py::handle obj, const Name& key) {
  return getitem(obj, key.handle());
}
// `obj[index]` with an int index.
inline py::object getitem(py::handle obj, Py_ssize_t index) {
  py::object key = steal(PyLong_FromSsize_t(index));
  return getitem(obj, key);
}

// `slice(None)`, the `:` of an index.
inline py::object slice_all() {
  return steal(PySlice_New(nullptr, nullptr, nullptr));
}

// `obj[key] = value`.
inline void setitem(py::handle obj, py::handle key, py::handle value) {
  // An exact dict's item assignment is PyDict_SetItem (what its mapping slot
  // calls), taken directly.
  const int failed = PyDict_CheckExact(obj.ptr())
                         ? PyDict_SetItem(obj.ptr(), key.ptr(), value.ptr())
                         : PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr());
  if (failed < 0) {
    rethrow();
  }
}
inline void setitem(py::handle obj, const Name& key, py::handle value) {
  setitem(obj, key.handle(), value);
}

// `len(obj)`.
inline Py_ssize_t length(py::handle obj) {
  Py_ssize_t n = PyObject_Size(obj.ptr());
  if (n < 0) {
    rethrow();
  }
  return n;
}

// Whether hashing and comparing `key` runs no Python code of a caller's: an
// exact str (its hash is cached and its comparison fixed).
inline bool plain_key(py::handle key) {
  return PyUnicode_CheckExact(key.ptr());
}

// `mapping[key] if key in mapping else <null>`, the two steps as Python takes
// them: each may run code (a key's `__eq__`, a mapping's own methods), so
// that `in` may find a key that `[]` then misses (its KeyError raised).
inline py::object lookup(py::handle mapping, py::handle key) {
  if (!contains(mapping, key)) {
    return py::object();
  }
  return getitem(mapping, key);
}

// ---------------------------------------------------------------------------
// Calls

// `fn(args...)` with positional arguments. One of the package's own functions
// has its body run at once (the caller holds `fn` for the call).
template <class... A>
py::object call(py::handle fn, A&&... args) {
  std::array<PyObject*, 1 + sizeof...(A)> argv{nullptr, py::handle(args).ptr()...};
  if (Body body = direct_body(fn.ptr(), sizeof...(A))) {
    return run_body(body, Args(argv.data() + 1, sizeof...(A), fn.ptr()));
  }
  return steal(PyObject_Vectorcall(fn.ptr(), argv.data() + 1,
                                   sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `obj.name`, looked up as a method call looks it up, for a call made once
// its arguments are evaluated (`obj.name(args)` evaluates them after the
// lookup: declare the Method first, then evaluate the arguments of its call):
// a plain method is kept unbound, sparing the bound method.
class Method {
 public:
  Method(py::handle obj, const Name& name) : self_(borrow(obj.ptr())) {
    bool unbound = false;
    fn_ = steal(compat::get_method(obj.ptr(), name.ptr(), &unbound));
    unbound_ = unbound;
  }
  template <class... A>
  py::object operator()(A&&... args) const {
    std::array<PyObject*, 2 + sizeof...(A)> argv{nullptr, self_.ptr(), py::handle(args).ptr()...};
    PyObject* const* first = unbound_ ? argv.data() + 1 : argv.data() + 2;
    const size_t n = sizeof...(A) + (unbound_ ? 1 : 0);
    // One of the package's own methods has its body run at once (held in
    // `fn_` for the call), as its own call would run it.
    if (Body body = direct_body(fn_.ptr(), n)) {
      return run_body(body, Args(first, n, fn_.ptr()));
    }
    // The slot before the first argument is ours to use (the offset flag).
    return steal(
        PyObject_Vectorcall(fn_.ptr(), first, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }

 private:
  py::object self_;
  py::object fn_;
  bool unbound_;
};

// `obj.name(args...)`, the method looked up through the object protocol (as
// a method call looks it up: a plain method is called unbound).
template <class... A>
py::object call_method(py::handle obj, const Name& name, A&&... args) {
  return Method(obj, name)(std::forward<A>(args)...);
}

// `mapping.get(key, make())`, the default made only where Python code would
// see it: an exact dict answers from one lookup (what dict.get does) and
// makes the default only for an absent key (the fresh default of a present
// key is dropped unseen); anything else goes through its own `get`.
template <class Make>
py::object get_or(py::handle mapping, py::handle key, Make&& make) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (found) {
      return borrow(found);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
    return make();
  }
  return call_method(mapping, protocol_names::get, key, make());
}
// `mapping.get(key, default)`.
inline py::object get(py::handle mapping, py::handle key, py::handle default_value) {
  return get_or(mapping, key, [&] { return borrow(default_value.ptr()); });
}
// `mapping.get(key)`.
inline py::object get(py::handle mapping, py::handle key) {
  if (PyDict_CheckExact(mapping.ptr())) {
    return get(mapping, key, py::none());
  }
  return call_method(mapping, protocol_names::get, key);
}

// `container.append(item)`: an exact list directly, anything else through
// its own `append`.
inline void append(py::handle container, py::handle item) {
  if (PyList_CheckExact(container.ptr())) {
    if (PyList_Append(container.ptr(), item.ptr()) < 0) {
      rethrow();
    }
    return;
  }
  static_cast<void>(call_method(container, protocol_names::append, item));
}

// ---------------------------------------------------------------------------
// Slices, sets, lists and iterators

// `obj[start:stop]`.
inline py::object slice(py::handle obj, Py_ssize_t start, Py_ssize_t stop) {
  return steal(PySequence_GetSlice(obj.ptr(), start, stop));
}

// `set.add(item)` for a set made here (no subclass).
inline void add_to_set(py::handle set, py::handle item) {
  if (PySet_Add(set.ptr(), item.ptr()) < 0) {
    rethrow();
  }
}

// `iter(iterable)` with the interpreter's own iter.
inline py::object iter(py::handle iterable) {
  return steal(PyObject_GetIter(iterable.ptr()));
}

// `list(iterable)` with the interpreter's own list.
inline py::object to_list(py::handle iterable) {
  return steal(PySequence_List(iterable.ptr()));
}

// `list(mapping.keys())` with the interpreter's own list: an exact dict's
// keys directly (its `keys` cannot be replaced), anything else through its
// own `keys`.
inline py::object keys_list(py::handle mapping) {
  if (PyDict_CheckExact(mapping.ptr())) {
    return steal(PyDict_Keys(mapping.ptr()));
  }
  Method keys(mapping, protocol_names::keys);
  return to_list(keys());
}

// ---------------------------------------------------------------------------
// Texts and modules

// format(n, ""): the decimal digits of an int.
inline py::str int_text(long long n) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return py::str(steal(PyUnicode_FromStringAndSize(digits, end - digits)));
}

// The number of characters of a text (a str, a subclass too) as the text
// holds them: no `__len__` of a subclass asked.
inline Py_ssize_t text_length(py::handle text) {
  const Py_ssize_t n = PyUnicode_GetLength(text.ptr());
  if (n < 0) {
    rethrow();
  }
  return n;
}

// The UTF-8 characters of an exact str, viewed where the str keeps them
// (valid while the str lives); false for anything else, or a text that has
// no UTF-8 form (a lone surrogate).
inline bool utf8_view(py::handle text, std::string_view& out) {
  if (!PyUnicode_CheckExact(text.ptr())) {
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    return false;
  }
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

// The characters `start` to `stop` of a text as a new exact str: no
// `__getitem__` of a subclass asked.
inline py::object text_slice(py::handle text, Py_ssize_t start, Py_ssize_t stop) {
  return steal(PyUnicode_Substring(text.ptr(), start, stop));
}

// Whether a text ends in `ending` (ASCII), each letter in either case
// (".png" matches ".PNG" and ".pNg").
inline bool ends_with_ignoring_case(py::handle text, std::string_view ending) {
  const Py_ssize_t n = text_length(text);
  const auto m = static_cast<Py_ssize_t>(ending.size());
  if (n < m) {
    return false;
  }
  for (Py_ssize_t i = 0; i < m; ++i) {
    const Py_UCS4 c = PyUnicode_ReadChar(text.ptr(), n - m + i);
    const auto e = static_cast<unsigned char>(ending[static_cast<size_t>(i)]);
    const bool letter = (e | 0x20) >= 'a' && (e | 0x20) <= 'z';
    if (c != e && !(letter && c == static_cast<Py_UCS4>(e ^ 0x20))) {
      return false;
    }
  }
  return true;
}

// Whether `text.strip()` gives `text` itself back, answered without the call:
// a non-empty exact str (whose type no caller can change) without white space
// at either end. False where that does not hold (call `strip`).
inline bool strips_to_itself(py::handle text) {
  PyObject* s = text.ptr();
  if (!PyUnicode_CheckExact(s) || !compat::text_is_ready(s)) {
    return false;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  return n > 0 && !Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, 0)) &&
         !Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, n - 1));
}

// `text.partition(c)[0]` for an exact text and an ASCII character: the text
// up to the first `c`, the whole text where there is none.
inline py::object text_before(py::handle text, char c) {
  const Py_ssize_t n = text_length(text);
  const Py_ssize_t at = PyUnicode_FindChar(text.ptr(), c, 0, n, 1);
  if (at == -2) {
    rethrow();
  }
  if (at < 0) {
    return borrow(text.ptr());
  }
  return text_slice(text, 0, at);
}

// object.__repr__(value): the type's name and the address, which no method
// of the value takes part in.
inline py::str object_repr(py::handle value) {
  return py::str(steal(PyBaseObject_Type.tp_repr(value.ptr())));
}

// format(value, ".Nf") or format(value, ".Ne") of a float (`type` 'f' or
// 'e'), written by the interpreter's own routine.
inline py::str float_text(double value, char type, int precision) {
  char* chars = PyOS_double_to_string(value, type, precision, 0, nullptr);
  if (!chars) {
    rethrow();
  }
  // The digits, sign, point, exponent, "nan" and "inf" are all ASCII.
  const size_t n = std::strlen(chars);
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (s) {
    std::memcpy(PyUnicode_DATA(s), chars, n);
  }
  PyMem_Free(chars);
  return py::str(steal(s));
}

// `__import__(name)` then `sys.modules[name]`, as pickle's find_class
// imports a module by its full dotted name.
inline py::object import_by_name(const char* name) {
  return steal(PyImport_ImportModule(name));
}

// `sys.audit(event, a, b)`.
inline void audit(const char* event, py::handle a, py::handle b) {
  if (PySys_Audit(event, "OO", a.ptr(), b.ptr()) < 0) {
    rethrow();
  }
}

// `getattr(obj, name)` for a name given as a text object.
inline py::object getattr(py::handle obj, py::handle name) {
  return steal(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

// The module `name` as `import name` finds it: the one already imported, else
// imported now.
inline py::object imported(const Name& name) {
  PyObject* module = PyImport_GetModule(name.ptr());
  if (!module) {
    if (PyErr_Occurred()) {
      rethrow();
    }
    module = PyImport_Import(name.ptr());
  }
  return steal(module);
}

// `logging.<level>(make())` through the module-level name `logging`: the
// name and its method looked up before the text is made, as the call's own
// order has it (making the text may run a value's __format__).
template <class Make>
void log_made(const Scope& scope, const Name& level, Make&& make) {
  py::object method = getattr(global(scope, protocol_names::logging), level);
  auto&& text = make();
  static_cast<void>(call(method, text));
}

// The most names a keyword table holds.
inline constexpr size_t kMaxKeywordNames = 8;

// A tuple of keyword names (interned texts), kept for the process. Declare it
// at namespace scope, as a Name: it is made in the package's execution step
// (one made after that step is made at once, and left null on failure).
class Keywords : public ProcessObject {
 public:
  Keywords(std::initializer_list<const char*> names) : count_(names.size()) {
    size_t i = 0;
    for (const char* n : names) {
      if (i < kMaxKeywordNames) {
        texts_[i++] = n;
      }
    }
    if (enlist() == Made::kNow && !make()) {
      PyErr_Clear();
    }
  }
  PyObject* ptr() const { return tuple_; }
  size_t size() const { return tuple_ ? count_ : 0; }

 private:
  bool make() {
    if (count_ > kMaxKeywordNames) {
      PyErr_SetString(PyExc_SystemError, "keyword table too long");
      return false;
    }
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(count_));
    for (size_t i = 0; t && i < count_; ++i) {
      PyObject* s = PyUnicode_InternFromString(texts_[i]);
      if (!s) {
        Py_CLEAR(t);
        break;
      }
      PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), s);
    }
    tuple_ = t;
    return t != nullptr;
  }
  void set_up() override {
    if (!tuple_ && !make()) {
      rethrow();
    }
  }

  std::array<const char*, kMaxKeywordNames> texts_{};
  size_t count_;
  PyObject* tuple_ = nullptr;
};

// `fn(*positional, **dict(zip(keywords, values)))`: the last `keywords.size()`
// of `args` are passed by the keyword names, in that order.
template <size_t N>
py::object call_with_keywords(py::handle fn, const Keywords& keywords,
                              const std::array<py::handle, N>& args) {
  if (!keywords.ptr() || keywords.size() > N) {
    raise(PyExc_SystemError, "keyword table not available");
  }
  std::array<PyObject*, N + 1> argv{};
  for (size_t i = 0; i < N; ++i) {
    argv[i + 1] = args[i].ptr();
  }
  const size_t positional = N - keywords.size();
  return steal(PyObject_Vectorcall(fn.ptr(), argv.data() + 1,
                                   positional | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.ptr()));
}

// `fn(**dict(zip(keywords, values)))`: a call with keyword arguments only.
template <size_t N>
py::object call_keywords(py::handle fn, const Keywords& keywords,
                         const std::array<py::handle, N>& values) {
  if (keywords.size() != N) {
    raise(PyExc_SystemError, "keyword table not available");
  }
  return call_with_keywords<N>(fn, keywords, values);
}

// ---------------------------------------------------------------------------
// Sorting

namespace protocol_names {
inline const Name sort("sort");
inline const Name getitem("__getitem__");
inline const Keywords key{"key"};
}  // namespace protocol_names

// The order `sorted` puts the items of `keys` in, as positions into `keys`:
// what `sorted(range(len(keys)), key=keys.__getitem__)` gives, for an exact
// list that no other code holds. The interpreter's own list sort does the
// work, so the order is sorted()'s for every value: ascending by `<` alone,
// items that are not less than one another (equal ones, NaN) kept in their
// first order, a run already in order, ascending or strictly descending,
// taken in linear time.
inline std::vector<Py_ssize_t> sorted_positions(py::handle keys) {
  const Py_ssize_t n = PyList_GET_SIZE(keys.ptr());
  py::object order = steal(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* position = PyLong_FromSsize_t(i);
    if (!position) {
      rethrow();
    }
    PyList_SET_ITEM(order.ptr(), i, position);
  }
  py::object by_key = rt::getattr(keys, protocol_names::getitem.handle());
  static_cast<void>(call_with_keywords<1>(rt::getattr(order, protocol_names::sort.handle()),
                                          protocol_names::key, {by_key}));
  // The sort keeps the list's own items: the positions made above, once each.
  std::vector<Py_ssize_t> positions;
  positions.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(order.ptr()); ++i) {
    const Py_ssize_t position = PyLong_AsSsize_t(PyList_GET_ITEM(order.ptr(), i));
    if (position == -1 && PyErr_Occurred()) {
      rethrow();
    }
    positions.push_back(position);
  }
  return positions;
}

// ---------------------------------------------------------------------------
// Iteration

// The next element of an iterator, or a null object at its end.
inline py::object next_of(py::handle iterator) {
  PyObject* r = PyIter_Next(iterator.ptr());
  if (!r && PyErr_Occurred()) {
    rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

// `a, b = pair`: tuples directly, anything else through iteration.
inline std::pair<py::object, py::object> unpack2(py::handle pair) {
  if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
    return {borrow(PyTuple_GET_ITEM(pair.ptr(), 0)), borrow(PyTuple_GET_ITEM(pair.ptr(), 1))};
  }
  py::object seq = steal(PySequence_Fast(pair.ptr(), "cannot unpack non-iterable object"));
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  if (n != 2) {
    if (n < 2) {
      raise(PyExc_ValueError,
            "not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
    }
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  }
  return {borrow(PySequence_Fast_GET_ITEM(seq.ptr(), 0)),
          borrow(PySequence_Fast_GET_ITEM(seq.ptr(), 1))};
}

// ---------------------------------------------------------------------------
// Unpacking into a fixed number of names

// `a, b, c = value` for N names: exact tuples and lists directly, anything
// else through iteration (at most N + 1 items taken), with the interpreter's
// messages.
template <size_t N>
std::array<py::object, N> unpack(py::handle value) {
  std::array<py::object, N> out;
  PyObject* v = value.ptr();
  if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
    const Py_ssize_t n = PyTuple_CheckExact(v) ? PyTuple_GET_SIZE(v) : PyList_GET_SIZE(v);
    if (n == static_cast<Py_ssize_t>(N)) {
      for (size_t i = 0; i < N; ++i) {
        out[i] = borrow(PyTuple_CheckExact(v) ? PyTuple_GET_ITEM(v, i) : PyList_GET_ITEM(v, i));
      }
      return out;
    }
    if (n < static_cast<Py_ssize_t>(N)) {
      raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(N) +
                                  ", got " + std::to_string(n) + ")");
    }
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(N) + ")");
  }
  PyObject* it = PyObject_GetIter(v);
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(v)->tp_iter && !PySequence_Check(v)) {
      PyErr_Clear();
      raise(PyExc_TypeError,
            std::string("cannot unpack non-iterable ") + Py_TYPE(v)->tp_name + " object");
    }
    rethrow();
  }
  py::object iterator = steal(it);
  for (size_t i = 0; i < N; ++i) {
    out[i] = next_of(iterator);
    if (!out[i]) {
      raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(N) +
                                  ", got " + std::to_string(i) + ")");
    }
  }
  if (next_of(iterator)) {
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(N) + ")");
  }
  return out;
}

// `for item in iterable: if not fn(item): break`; an exact list by index.
// As the loop's name holds it, each item stays alive until the next one is
// fetched (and the last until the walk ends).
template <class Fn>
void for_each(py::handle iterable, Fn&& fn) {
  py::object item;
  if (PyList_CheckExact(iterable.ptr())) {
    py::object keep = borrow(iterable.ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(iterable.ptr()); ++i) {
      item = borrow(PyList_GET_ITEM(iterable.ptr(), i));
      if (!fn(item)) {
        return;
      }
    }
    return;
  }
  py::object it = steal(PyObject_GetIter(iterable.ptr()));
  while (py::object next = next_of(it)) {
    item = std::move(next);
    if (!fn(item)) {
      return;
    }
  }
}

// `for key, value in mapping.items(): if not fn(key, value): break`. An exact
// dict is walked directly, with the interpreter's own checks at each fetch: a
// change of size, and (at the same size) more entries met than it held,
// which means that keys were swapped while walking; anything else goes
// through its `items()`. The key and value stay alive until the next pair is
// fetched, as the loop's names hold them.
template <class Fn>
void for_items(py::handle mapping, Fn&& fn) {
  if (PyDict_CheckExact(mapping.ptr())) {
    py::object keep = borrow(mapping.ptr());
    const Py_ssize_t size = PyDict_GET_SIZE(mapping.ptr());
    Py_ssize_t left = size;
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    py::object key;
    py::object value;
    while (true) {
      if (PyDict_GET_SIZE(mapping.ptr()) != size) {
        raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      }
      if (!PyDict_Next(mapping.ptr(), &pos, &k, &v)) {
        return;
      }
      if (left == 0) {
        raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
      }
      --left;
      // Both held before the previous pair is let go (its release may run
      // code that drops them from the dict).
      py::object next_key = borrow(k);
      py::object next_value = borrow(v);
      key = std::move(next_key);
      value = std::move(next_value);
      if (!fn(key, value)) {
        return;
      }
    }
  }
  for_each(call_method(mapping, protocol_names::items), [&](py::handle pair) {
    auto [key, value] = unpack2(pair);
    return fn(key, value);
  });
}

// `for value in mapping.values(): if not fn(value): break`, as `for_items`.
template <class Fn>
void for_values(py::handle mapping, Fn&& fn) {
  if (PyDict_CheckExact(mapping.ptr())) {
    for_items(mapping, [&](py::handle, py::handle value) { return fn(value); });
    return;
  }
  for_each(call_method(mapping, protocol_names::values), fn);
}

// ---------------------------------------------------------------------------
// Context managers

// A special method of `obj` as the interpreter looks it up for a statement:
// found on its type alone, then bound through the descriptor protocol (a
// plain function becomes a bound method, a staticmethod its function); null
// where the type has none.
inline py::object special_method(py::handle obj, const Name& name) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  // The search along the type's MRO alone is exported only privately
  // (_PyType_Lookup, what the interpreter's own special lookups use). Held
  // from the start: binding it may run code that drops it from the type.
  py::object found = borrow(_PyType_Lookup(type, name.ptr()));
  if (!found) {
    return found;
  }
  descrgetfunc get = Py_TYPE(found.ptr())->tp_descr_get;
  if (!get) {
    return found;
  }
  return steal(get(found.ptr(), obj.ptr(), reinterpret_cast<PyObject*>(type)));
}

// `with manager as entered: result = body(entered)`, as the statement runs it:
// __enter__ and then __exit__ looked up as special methods (`special_method`),
// __exit__ called with the exception that left the body (any C++ exception
// first becomes the Python exception the boundary would make of it), or with
// three Nones. Returns the body's result; a null object where __exit__
// swallowed the body's exception. An exception raised by __exit__ itself
// carries the body's exception as its context.
namespace detail {
inline const Name enter_name("__enter__");
inline const Name exit_name("__exit__");
}  // namespace detail

template <class Fn>
py::object with(py::handle manager, Fn&& body) {
  using detail::enter_name;
  using detail::exit_name;
  py::object enter = special_method(manager, enter_name);
  if (!enter) {
    compat::without_context_method(manager.ptr(), enter_name.ptr(), false);
    rethrow();
  }
  py::object exit = special_method(manager, exit_name);
  if (!exit) {
    compat::without_context_method(manager.ptr(), exit_name.ptr(), true);
    rethrow();
  }
  py::object entered = call(enter);
  PyObject* result = boundary([&]() -> py::object { return body(py::handle(entered)); });
  if (result) {
    py::object kept = steal(result);
    call(exit, py::none(), py::none(), py::none());
    return kept;
  }
  py::error_already_set raised;
  py::object swallowed;
  try {
    py::handle trace = raised.trace() ? py::handle(raised.trace()) : py::handle(Py_None);
    swallowed = call(exit, raised.type(), raised.value(), trace);
  } catch (py::error_already_set& from_exit) {
    if (!from_exit.value().is(raised.value())) {
      PyException_SetContext(from_exit.value().ptr(), raised.value().inc_ref().ptr());
    }
    throw;
  }
  if (truth(swallowed)) {
    return py::object();
  }
  throw raised;
}

}  // namespace orvane::rt
