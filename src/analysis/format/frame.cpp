// The converter driver and the helpers the converters share.
#include "analysis/format/frame.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/format/literals.hpp"

namespace orvane::fmt {

struct Prepared {
  py::object prefix;  // tag + " | qubit="
  std::optional<rt::Name> keys[3];
  py::object key_segment[3];  // " | key=" + keyword + " | shape="
  bool is_population[3] = {false, false, false};
  bool is_iq[3] = {false, false, false};
  std::optional<rt::Name> axis_name[2];
  std::optional<rt::Name> axis_fallback[2];
};

namespace {

// The head of numpy's array object as numpy lays it out (part of its stable
// binary interface): ndarray.ndim and ndarray.shape read these two fields.
// Arrays of exactly numpy's type (which no caller can patch) have them read
// here; any other object goes through its attributes.
struct ArrayHead {
  PyObject_HEAD char* data;
  int nd;
  Py_intptr_t* dimensions;
};

constexpr int kMaxDims = 64;  // numpy allows no more

PyTypeObject* array_type = nullptr;  // process lifetime (a leaked reference)

const ArrayHead* plain_array(py::handle obj) {
  return array_type && Py_TYPE(obj.ptr()) == array_type
             ? reinterpret_cast<const ArrayHead*>(obj.ptr())
             : nullptr;
}

py::object steal(PyObject* o) {
  if (!o) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(o);
}

py::object index_tuple(std::initializer_list<py::handle> parts) {
  py::object t = steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
  Py_ssize_t i = 0;
  for (py::handle p : parts) {
    PyTuple_SET_ITEM(t.ptr(), i++, Py_NewRef(p.ptr()));
  }
  return t;
}

py::object call1(py::handle fn, py::handle arg) {
  return steal(PyObject_CallOneArg(fn.ptr(), arg.ptr()));
}

// logging.info(make()): `logging.info` is looked up before the text is made
// (rendering a name may run the caller's code), as in a call expression.
template <class Make>
void log_info_of(py::handle globals, Make make) {
  static const rt::Name logging("logging");
  static const rt::Name info("info");
  py::object fn = attr(rt::global(globals, logging), info);
  py::object line = make();
  call1(fn, line);
}

const rt::Name& dtype_name(Dtype d) {
  static const rt::Name float64("float64");
  static const rt::Name complex64("complex64");
  return d == Dtype::kFloat64 ? float64 : complex64;
}

void reduce_iq(Qubit& q) {
  const IqReduction& r = q.call.steps->iq;
  auto reduced = [&q, &r] { return r.middle ? middle0(q.raw) : column(q.raw, 0); };
  q.raw = r.copy ? np_array_of(q.call.globals, reduced) : reduced();
  log_iq(q, r.middle);
}

bool wants_iq(const Qubit& q, IqAt at) {
  const IqReduction& r = q.call.steps->iq;
  return r.at == at && q.call.prep->is_iq[q.key] && ndim_is(q.raw, r.ndim);
}

void take_slice(Qubit& q) {
  py::handle g = q.call.globals;
  switch (q.call.steps->slice) {
    case Slice::kWhole:
      q.raw = q.raw_data;
      return;
    case Slice::kColumnOrPlane: {
      // ndim read once: 2, 3 or anything else.
      int nd = 0;
      if (const ArrayHead* h = plain_array(q.raw_data)) {
        nd = h->nd;
      } else {
        py::object n = ndim(q.raw_data);
        nd = equals(n, 2) ? 2 : equals(n, 3) ? 3 : 0;
      }
      if (nd == 2) {
        q.raw = np_array_of(g, [&q] { return column(q.raw_data, q.index); });
      } else if (nd == 3) {
        q.raw = np_array_of(g, [&q] { return plane(q.raw_data, q.index); });
      } else {
        q.raw = np_array(g, q.raw_data);
      }
      return;
    }
    case Slice::kPlane:
      if (ndim_is(q.raw_data, 3)) {
        q.raw = np_array_of(g, [&q] { return plane(q.raw_data, q.index); });
      } else {
        q.raw = np_array(g, q.raw_data);
      }
      return;
  }
}

void read_axes(Qubit& q) {
  static const rt::Name def("def");
  const Steps& s = *q.call.steps;
  // result["meta"]["axis"] is read anew for each test and for the values.
  for (int i = 0; i < 2 && s.axes[i].name; ++i) {
    const rt::Name* chosen = &*q.call.prep->axis_name[i];
    bool found = contains(axis_map(q.call.result), *chosen);
    if (!found && s.axes[i].fallback) {
      chosen = &*q.call.prep->axis_fallback[i];
      found = contains(axis_map(q.call.result), *chosen);
    }
    if (!found) {
      fail(text(s.axes[i].missing));
    }
    q.slot[s.axes[i].slot] = np_array_of(
        q.call.globals, [&] { return item(item(axis_map(q.call.result), *chosen), def); },
        Dtype::kFloat64);
  }
}

void store(Qubit& q, py::handle image) {
  const Steps& s = *q.call.steps;
  Py_ssize_t n = 0;
  while (n < 3 && s.stored[n] >= 0) {
    ++n;
  }
  py::object entry = steal(s.store_list ? PyList_New(n) : PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = Py_NewRef(q.slot[s.stored[i]].ptr());
    if (s.store_list) {
      PyList_SET_ITEM(entry.ptr(), i, v);
    } else {
      PyTuple_SET_ITEM(entry.ptr(), i, v);
    }
  }
  if (PyDict_SetItem(image.ptr(), q.name.ptr(), entry.ptr()) < 0) {
    rt::rethrow();
  }
}

void one_qubit(Qubit& q, py::handle raw_name, py::handle image) {
  const Steps& s = *q.call.steps;
  q.name = checked_name(raw_name, s.strip);
  if (s.axes_fn) {
    s.axes_fn(q);
  } else {
    read_axes(q);
  }
  keyword_search(q);
  take_slice(q);
  if (wants_iq(q, IqAt::kBeforeShapeLog)) {
    reduce_iq(q);
  }
  if (s.tag) {
    log_shape(q);
  }
  if (wants_iq(q, IqAt::kAfterShapeLog)) {
    reduce_iq(q);
  }
  s.entry(q);
  run_checks(q, s.checks, 5);
  store(q, image);
}

py::object run_frame(Call& call) {
  static const rt::Name meta("meta");
  static const rt::Name other("other");
  static const rt::Name qubits_key("qubits");
  static const rt::Name image_key("image");
  Qubit q{call};
  q.qubits = item(item(item(call.result, meta), other), qubits_key);
  py::object image = steal(PyDict_New());
  py::object out = steal(PyDict_New());
  if (PyDict_SetItem(out.ptr(), image_key.ptr(), image.ptr()) < 0) {
    rt::rethrow();
  }
  if (call.steps->first_only) {
    py::object first = steal(PyObject_GetItem(q.qubits.ptr(), py::int_(0).ptr()));
    one_qubit(q, first, image);
    return out;
  }
  py::object it = steal(PyObject_GetIter(q.qubits.ptr()));
  for (Py_ssize_t index = 0;; ++index) {
    PyObject* next = PyIter_Next(it.ptr());
    if (!next) {
      if (PyErr_Occurred()) {
        rt::rethrow();
      }
      break;
    }
    py::object raw_name = py::reinterpret_steal<py::object>(next);
    q.index = index;
    one_qubit(q, raw_name, image);
  }
  return out;
}

std::shared_ptr<Prepared> prepare(const Converter& c) {
  auto p = std::make_shared<Prepared>();
  const Steps& s = c.steps;
  if (s.tag) {
    p->prefix = py::str(std::string(s.tag) + " | qubit=");
  }
  for (int i = 0; i < 3 && s.keywords[i]; ++i) {
    p->keys[i].emplace(s.keywords[i]);
    p->key_segment[i] = py::str(std::string(" | key=") + s.keywords[i] + " | shape=");
    p->is_population[i] = std::strcmp(s.keywords[i], "population") == 0;
    p->is_iq[i] = std::strcmp(s.keywords[i], "iq") == 0;
  }
  for (int i = 0; i < 2 && s.axes[i].name; ++i) {
    p->axis_name[i].emplace(s.axes[i].name);
    if (s.axes[i].fallback) {
      p->axis_fallback[i].emplace(s.axes[i].fallback);
    }
  }
  return p;
}

}  // namespace

void define(py::handle module, const Converter& c) {
  std::shared_ptr<Prepared> prep = prepare(c);
  const Converter* conv = &c;
  rt::FunctionSpec spec;
  spec.name = c.name;
  spec.doc = c.doc;
  spec.params = {rt::Param("result")};
  spec.body = [conv, prep](const rt::Args& args) -> py::object {
    Call call{args.globals(), args[0], &conv->steps, prep.get()};
    switch (conv->kind) {
      case Kind::kFrame:
        return run_frame(call);
      case Kind::kCustom:
        return conv->custom(call);
      case Kind::kDelegate: {
        py::object target = rt::global(call.globals, conv->target);
        return call1(target, call.result);
      }
      case Kind::kStub:
        break;
    }
    rt::raise(PyExc_NotImplementedError, conv->name);
  };
  rt::def(module, std::move(spec));
}

// ---------------------------------------------------------------------------
// Helpers

py::object np_attr(py::handle globals, const rt::Name& attr) {
  static const rt::Name np("np");
  return rt::getattr(rt::global(globals, np), attr);
}

py::object np_array(py::handle globals, py::handle obj) {
  return np_array_of(globals, [obj] { return py::reinterpret_borrow<py::object>(obj); });
}

py::object np_array_as(py::handle globals, py::handle obj, Dtype dtype) {
  return np_array_of(globals, [obj] { return py::reinterpret_borrow<py::object>(obj); }, dtype);
}

py::object call_array(py::handle fn, py::handle obj) {
  return call1(fn, obj);
}

py::object call_array_as(py::handle globals, py::handle fn, py::handle obj, Dtype dtype) {
  static const rt::Name dtype_kw("dtype");
  static PyObject* kwnames = PyTuple_Pack(1, dtype_kw.ptr());
  if (!kwnames) {
    rt::rethrow();
  }
  py::object dt = np_attr(globals, dtype_name(dtype));
  PyObject* args[] = {obj.ptr(), dt.ptr()};
  return steal(PyObject_Vectorcall(fn.ptr(), args, 1, kwnames));
}

py::object astype(py::handle globals, py::handle arr, Dtype dtype) {
  static const rt::Name astype_name("astype");
#if PY_VERSION_HEX < 0x030D0000
  // arr.astype looked up as a method call looks it up: a plain method comes
  // back unbound and is called with arr first, sparing the bound method.
  PyObject* found = nullptr;
  const int unbound = _PyObject_GetMethod(arr.ptr(), astype_name.ptr(), &found);
  py::object method = steal(found);
  py::object dt = np_attr(globals, dtype_name(dtype));
  if (unbound) {
    PyObject* args[] = {arr.ptr(), dt.ptr()};
    return steal(PyObject_Vectorcall(method.ptr(), args, 2, nullptr));
  }
  return call1(method, dt);
#else
  py::object method = rt::getattr(arr, astype_name);
  py::object dt = np_attr(globals, dtype_name(dtype));
  return call1(method, dt);
#endif
}

py::object np_abs(py::handle globals, py::handle arr) {
  static const rt::Name abs_name("abs");
  return call1(np_attr(globals, abs_name), arr);
}

py::object np_call(py::handle globals, const rt::Name& fn, py::handle arr) {
  return call1(np_attr(globals, fn), arr);
}

py::object magnitude(py::handle globals, py::handle arr) {
  static const rt::Name abs_name("abs");
  py::object fn = np_attr(globals, abs_name);
  return call1(fn, astype(globals, arr, Dtype::kComplex64));
}

bool is_population(const Qubit& q) {
  return q.call.prep->is_population[q.key];
}

py::object real_or_magnitude(Qubit& q, bool widen) {
  py::handle g = q.call.globals;
  if (is_population(q)) {
    return astype(g, q.raw, Dtype::kFloat64);
  }
  py::object m = magnitude(g, q.raw);
  return widen ? astype(g, m, Dtype::kFloat64) : m;
}

py::object item(py::handle obj, py::handle key) {
  return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}

py::object item(py::handle obj, const rt::Name& key) {
  // A plain dict answers as dict.__getitem__ does: an exact dict has no
  // __missing__, and a missing text is a KeyError of that text.
  if (PyDict_CheckExact(obj.ptr())) {
    if (PyObject* value = rt::text_key_item(obj.ptr(), key)) {
      return py::reinterpret_borrow<py::object>(value);
    }
    if (!PyErr_Occurred()) {
      PyErr_SetObject(PyExc_KeyError, key.ptr());
    }
    rt::rethrow();
  }
  return item(obj, key.handle());
}

py::handle full_slice() {
  // slice(None, None, None), made once.
  static PyObject* s = PySlice_New(nullptr, nullptr, nullptr);
  if (!s) {
    rt::rethrow();
  }
  return s;
}

py::object items(py::handle arr, std::initializer_list<py::handle> parts) {
  return item(arr, index_tuple(parts));
}

py::object column(py::handle arr, Py_ssize_t index) {
  py::object i = steal(PyLong_FromSsize_t(index));
  return item(arr, index_tuple({full_slice(), i}));
}

py::object plane(py::handle arr, Py_ssize_t index) {
  py::object i = steal(PyLong_FromSsize_t(index));
  return item(arr, index_tuple({full_slice(), full_slice(), i}));
}

py::object middle0(py::handle arr) {
  py::object zero = steal(PyLong_FromLong(0));
  return item(arr, index_tuple({full_slice(), zero, full_slice()}));
}

py::object attr(py::handle obj, const rt::Name& name) {
  return rt::getattr(obj, name);
}

py::object ndim(py::handle arr) {
  static const rt::Name name("ndim");
  return rt::getattr(arr, name);
}

bool ndim_is(py::handle arr, long n) {
  if (const ArrayHead* h = plain_array(arr)) {
    return h->nd == n;
  }
  return equals(ndim(arr), n);
}

void remember_array_type(py::handle numpy) {
  static const rt::Name ndarray("ndarray");
  if (array_type) {
    return;
  }
  PyObject* t = PyObject_GetAttr(numpy.ptr(), ndarray.ptr());
  if (!t) {
    // Not numpy as we know it: every array goes through its attributes.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return;
  }
  // Only numpy's own static array type has the layout of ArrayHead.
  auto* type = reinterpret_cast<PyTypeObject*>(t);
  if (PyType_Check(t) && !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) &&
      std::strcmp(type->tp_name, "numpy.ndarray") == 0 &&
      type->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(ArrayHead))) {
    array_type = type;  // kept for the process
    return;
  }
  Py_DECREF(t);
}

py::object shape(py::handle arr) {
  static const rt::Name name("shape");
  return rt::getattr(arr, name);
}

bool equals(py::handle value, long n) {
  if (PyLong_CheckExact(value.ptr())) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      rt::rethrow();
    }
    return overflow == 0 && v == n;
  }
  py::object k = steal(PyLong_FromLong(n));
  int r = PyObject_RichCompareBool(value.ptr(), k.ptr(), Py_EQ);
  if (r < 0) {
    rt::rethrow();
  }
  return r == 1;
}

bool differs(py::handle value, long n) {
  if (PyLong_CheckExact(value.ptr())) {
    return !equals(value, n);
  }
  py::object k = steal(PyLong_FromLong(n));
  return differs(value, k);
}

bool differs(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
  if (r < 0) {
    rt::rethrow();
  }
  return r == 1;
}

bool contains(py::handle container, py::handle key) {
  int found = PySequence_Contains(container.ptr(), key.ptr());
  if (found < 0) {
    rt::rethrow();
  }
  return found == 1;
}

bool contains(py::handle container, const rt::Name& key) {
  if (PyDict_CheckExact(container.ptr())) {
    if (rt::text_key_item(container.ptr(), key)) {
      return true;
    }
    if (PyErr_Occurred()) {
      rt::rethrow();
    }
    return false;
  }
  return contains(container, key.handle());
}

bool is_instance(py::handle obj, PyTypeObject* type) {
  int r = PyObject_IsInstance(obj.ptr(), reinterpret_cast<PyObject*>(type));
  if (r < 0) {
    rt::rethrow();
  }
  return r == 1;
}

py::object render(py::handle value) {
  return rt::format(value);
}

py::str text(const char* literal) {
  return py::str(literal);
}

py::str join(std::initializer_list<py::handle> parts) {
  return rt::concat(parts);
}

void log_info(py::handle globals, py::handle text) {
  static const rt::Name info("info");
  rt::log(globals, info, text);
}

void fail(py::handle text) {
  rt::raise(PyExc_ValueError, text);
}

void assertion(py::handle text) {
  rt::assertion_failed(text);
}

// Whether str.strip() gives `s` itself back: an exact str (whose type no
// caller can change) without white space at either end.
bool strips_to_itself(PyObject* s) {
  if (!PyUnicode_CheckExact(s)) {
    return false;
  }
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(s)) {
    return false;
  }
#endif
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  return n > 0 && !Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, 0)) &&
         !Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, n - 1));
}

py::object checked_name(py::handle name, bool strip) {
  static const rt::Name strip_name("strip");
  py::object n = strip && !strips_to_itself(name.ptr())
                     ? steal(PyObject_CallMethodNoArgs(name.ptr(), strip_name.ptr()))
                     : py::reinterpret_borrow<py::object>(name);
  if (!is_instance(n, &PyUnicode_Type)) {
    assertion(text(lit::kBlankName));
  }
  Py_ssize_t length = PyObject_Length(n.ptr());
  if (length < 0) {
    rt::rethrow();
  }
  if (length == 0) {
    assertion(text(lit::kBlankName));
  }
  return n;
}

py::object axis_map(py::handle result) {
  static const rt::Name meta("meta");
  static const rt::Name axis("axis");
  return item(item(result, meta), axis);
}

void keyword_search(Qubit& q) {
  static const rt::Name data("data");
  const Prepared& p = *q.call.prep;
  py::object data_dict = item(q.call.result, data);
  for (int i = 0; i < 3 && p.keys[i]; ++i) {
    if (contains(data_dict, *p.keys[i])) {
      q.key = i;
      q.matched = py::reinterpret_borrow<py::object>(p.keys[i]->handle());
      q.raw_data = np_array_of(q.call.globals, [&] { return item(data_dict, *p.keys[i]); });
      return;
    }
  }
  py::object keys = steal(PyMapping_Keys(data_dict.ptr()));
  fail(join({text(q.call.steps->keywords_missing), render(keys)}));
}

// logging.info(head... + format(arr.shape, "")): the shape of numpy's own
// arrays is written straight into the line.
void log_with_shape(Qubit& q, py::handle head, py::handle arr) {
  const Prepared& p = *q.call.prep;
  log_info_of(q.call.globals, [&] {
    py::object name = render(q.name);
    const ArrayHead* h = plain_array(arr);
    if (h && h->nd >= 0 && h->nd <= kMaxDims) {
      long long dims[kMaxDims];
      for (int i = 0; i < h->nd; ++i) {
        dims[i] = h->dimensions[i];
      }
      char text[rt::ints_room(kMaxDims)];
      char* end = rt::write_ints(text, dims, static_cast<size_t>(h->nd));
      return rt::concat({p.prefix, name, head}, std::string_view(text, end - text));
    }
    return join({p.prefix, name, head, render(shape(arr))});
  });
}

void log_shape(Qubit& q) {
  log_with_shape(q, q.call.prep->key_segment[q.key], q.raw);
}

void log_iq(Qubit& q, bool middle) {
  log_with_shape(q, text(middle ? lit::kIqMiddleDropped : lit::kIqLastDropped), q.raw);
}

void run_checks(Qubit& q, const Check* checks, int count) {
  for (int i = 0; i < count && checks[i].kind != CheckKind::kNone; ++i) {
    const Check& c = checks[i];
    py::handle a = q.slot[c.a];
    if (c.kind == CheckKind::kDim) {
      if (const ArrayHead* h = plain_array(a); h && h->nd == c.n) {
        continue;
      }
      py::object nd = ndim(a);
      if (differs(nd, c.n)) {
        fail(join({text(c.head), render(nd), text(lit::kDimMid), render(shape(a))}));
      }
    } else {
      const ArrayHead* ha = plain_array(a);
      const ArrayHead* hb = plain_array(q.slot[c.b]);
      if (ha && hb && c.n < ha->nd && hb->nd > 0 && ha->dimensions[c.n] == hb->dimensions[0]) {
        continue;
      }
      py::object la = steal(PySequence_GetItem(shape(a).ptr(), c.n));
      py::object lb = steal(PySequence_GetItem(shape(q.slot[c.b]).ptr(), 0));
      if (differs(la, lb)) {
        fail(join({text(c.head), render(la), text(c.mid), render(lb), text(lit::kLenEnd)}));
      }
    }
  }
}

}  // namespace orvane::fmt
