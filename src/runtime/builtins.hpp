// Built-in names as a module's code uses them (`len`, `isinstance`, `dict`,
// `enumerate`, ...): each looked up at every use in the module's namespace and
// then in the built-ins its functions captured, the interpreter's own object
// taken by its direct path.
#pragma once

#include "runtime/protocol.hpp"

namespace orvane::rt {

namespace py = pybind11;

// A built-in name as a module's code uses it (`len`, `isinstance`, `dict`,
// ...): looked up as every other name, in the module's namespace and then in
// its built-ins, so that a module attribute or built-ins of the module's own
// change what it calls. Where the lookup finds the interpreter's own object
// (held here for the process, compared by identity), the operation takes the
// interpreter's own step directly.
class Builtin : public ProcessObject {
 public:
  explicit Builtin(const char* text) : name_(text), text_(text) { (void)enlist(); }
  const Name& name() const { return name_; }
  // What the name resolves to for code in `scope`.
  py::object in(const Scope& scope) const { return global(scope, name_); }
  // Whether `found` is the interpreter's own object of this name.
  bool is_own(py::handle found) const { return found.ptr() == own_; }
  // The interpreter's own object of this name, held for the process (null
  // where the built-ins held another object under the name at import).
  py::handle own() const { return own_; }
  // What the name resolves to for code in `scope` where that is not the
  // interpreter's own object; null where it is.
  py::object rebound_in(const Scope& scope) const {
    py::object found = in(scope);
    return found.ptr() == own_ ? py::object() : found;
  }

 private:
  void set_up() override;
  Name name_;
  const char* text_;
  PyObject* own_ = nullptr;
};

namespace builtins {
inline const Builtin dunder_import("__import__");
inline const Builtin all("all");
inline const Builtin bool_("bool");
inline const Builtin dict("dict");
inline const Builtin enumerate("enumerate");
inline const Builtin float_("float");
inline const Builtin hasattr("hasattr");
inline const Builtin int_("int");
inline const Builtin isinstance("isinstance");
inline const Builtin len("len");
inline const Builtin list("list");
inline const Builtin max("max");
inline const Builtin min("min");
inline const Builtin reversed("reversed");
inline const Builtin sorted("sorted");
inline const Builtin str("str");
inline const Builtin sum("sum");
inline const Builtin tuple("tuple");
inline const Builtin type("type");
inline const Builtin zip("zip");
}  // namespace builtins

// `len(obj)` as the module's code calls it.
Py_ssize_t len(const Scope& scope, py::handle obj);
// `len(obj)` as a value of the module's code (`len(x) > 0`, `n != len(x)`):
// what the call returns, an int where the name is the interpreter's own.
py::object len_value(const Scope& scope, py::handle obj);
// `len(obj) <op> n` for an int constant; `value <op> len(obj)`, an exact int
// `value` compared with the interpreter's own len as a number.
bool len_compare(const Scope& scope, py::handle obj, int op, long n);
bool compare_len(const Scope& scope, py::handle value, int op, py::handle obj);
// `isinstance(obj, cls)`, both names looked up as the module's code does.
bool isinstance(const Scope& scope, py::handle obj, const Builtin& cls);
// `isinstance(obj, (a, b))`, every name looked up as the module's code does.
bool isinstance(const Scope& scope, py::handle obj, const Builtin& a, const Builtin& b);
// `float(obj)`, `float` looked up as the module's code does.
py::object float_(const Scope& scope, py::handle obj);
// `list(mapping.keys())`, `list` looked up first, as the module's code does.
py::object list_keys(const Scope& scope, py::handle mapping);
// `type(obj) is cls`, both names looked up as the module's code does.
bool type_is(const Scope& scope, py::handle obj, const Builtin& cls);
// `hasattr(obj, "name")`, `hasattr` looked up as the module's code does.
bool hasattr(const Scope& scope, py::handle obj, const Name& name);

// `all(test(item) for item in <items>)`, `all` looked up before the items
// are evaluated, as the statement does. `walk(visit)` evaluates the items and
// calls `visit(item)` for each until it returns false (`for_each`,
// `for_values`, ...). With the interpreter's own `all` the walk stops at the
// first false test, as the generator would be left; a rebound `all` is handed
// the tests' results, worked out in order.
template <class Walk, class Test>
bool all(const Scope& scope, Walk&& walk, Test&& test) {
  py::object fn = builtins::all.in(scope);
  if (builtins::all.is_own(fn)) {
    bool result = true;
    walk([&](py::handle item) { return result = test(item); });
    return result;
  }
  py::list results;
  walk([&](py::handle item) {
    results.append(py::bool_(test(item)));
    return true;
  });
  return truth(call(fn, results));
}

// `sum(1 for item in <items> if test(item))`, `sum` looked up first, the
// items walked as for `all`: a count with the interpreter's own `sum`; a
// rebound `sum` is handed a 1 for each item that passes.
template <class Walk, class Test>
py::object count(const Scope& scope, Walk&& walk, Test&& test) {
  py::object fn = builtins::sum.in(scope);
  const bool own = builtins::sum.is_own(fn);
  Py_ssize_t n = 0;
  py::list ones;
  walk([&](py::handle item) {
    if (test(item)) {
      if (own) {
        ++n;
      } else {
        ones.append(py::int_(1));
      }
    }
    return true;
  });
  return own ? py::object(py::int_(n)) : call(fn, ones);
}

// `name(args...)` for a built-in name.
template <class... A>
py::object call(const Scope& scope, const Builtin& name, A&&... args) {
  return call(name.in(scope), std::forward<A>(args)...);
}

// `for item in reversed(sequence): if not fn(item): break`, `reversed` looked
// up as the module's code does: an exact list with the interpreter's own
// `reversed` is walked by index (as its reverse iterator walks it, stopping
// where the list has shrunk below the position), anything else through what
// `reversed` gives.
template <class Fn>
void for_each_reversed(const Scope& scope, py::handle sequence, Fn&& fn) {
  py::object reversed = builtins::reversed.in(scope);
  if (builtins::reversed.is_own(reversed) && PyList_CheckExact(sequence.ptr())) {
    py::object keep = borrow(sequence.ptr());
    // Each item held until the next is fetched, as the loop's name holds it.
    py::object item;
    for (Py_ssize_t i = PyList_GET_SIZE(sequence.ptr()) - 1;
         i >= 0 && i < PyList_GET_SIZE(sequence.ptr()); --i) {
      item = borrow(PyList_GET_ITEM(sequence.ptr(), i));
      if (!fn(item)) {
        return;
      }
    }
    return;
  }
  for_each(call(reversed, sequence), fn);
}

// `for index, item in enumerate(make()): if not fn(index, item): break`, the
// name `enumerate` looked up before the iterable is made (`enumerate(zip(a,
// b))`). Where it is the interpreter's own, the items are counted here, each
// index an int as enumerate gives it.
template <class Make, class Fn>
void for_enumerate_of(const Scope& scope, Make&& make, Fn&& fn) {
  py::object found = builtins::enumerate.rebound_in(scope);
  py::object iterable = make();
  if (!found) {
    Py_ssize_t count = 0;
    for_each(iterable, [&](py::handle item) {
      py::object index = steal(PyLong_FromSsize_t(count++));
      return fn(py::handle(index), item);
    });
    return;
  }
  for_each(call(found, iterable), [&](py::handle pair) {
    auto [index, item] = unpack2(pair);
    return fn(py::handle(index), py::handle(item));
  });
}
// `for index, item in enumerate(iterable): ...`.
template <class Fn>
void for_enumerate(const Scope& scope, py::handle iterable, Fn&& fn) {
  for_enumerate_of(scope, [iterable] { return borrow(iterable.ptr()); }, std::forward<Fn>(fn));
}

}  // namespace orvane::rt
