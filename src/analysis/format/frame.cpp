// The converter driver and the helpers the converters share.
#include "analysis/format/frame.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/format/literals.hpp"
#include "runtime/values.hpp"

namespace orvane::fmt {

// What a converter's calls share, made when it is defined and owned by its
// function (its `data`).
struct Prepared {
  // Points at the Converter this was made for, so the one native body can tell which converter it
  // is running.
  const Converter* converter = nullptr;
  py::object all;     // slice(None), the `:` of the usual index tuples
  py::object prefix;  // tag + " | qubit="
  // Filled in the keyword order of steps.keywords up to its first null; an empty optional ends the
  // list for keyword_search.
  std::optional<rt::Name> keys[kMaxKeywords];
  py::object key_segment[kMaxKeywords];  // " | key=" + keyword + " | shape="
  // Exact-string flags, so only the keyword "population" counts as population and only "iq" (not
  // "iq_avg") gets reduced.
  bool is_population[kMaxKeywords] = {};
  bool is_iq[kMaxKeywords] = {};
  // Set for every named axis; the fallback is set only when the axis has one, which is what
  // read_axes relies on before dereferencing.
  std::optional<rt::Name> axis_name[kMaxAxes];
  std::optional<rt::Name> axis_fallback[kMaxAxes];
};

namespace {

// The head of numpy's array object as numpy lays it out (part of its stable
// binary interface): ndarray.ndim and ndarray.shape read these two fields.
// Arrays of exactly numpy's type (which no caller can patch) have them read
// here; any other object goes through its attributes.
struct ArrayHead {
  // Mirrors the first fields of numpy's array object: the object header, the data pointer, the
  // dimension count and the dimension lengths.
  PyObject_HEAD char* data;
  int nd;
  Py_intptr_t* dimensions;
};

// Bounds the stack buffer of dims and digits in log_with_shape; arrays with more dims take the
// attribute path.
constexpr int kMaxDims = static_cast<int>(rt::kMaxDims);

// The names the frame reads.
const rt::Name logging_name("logging");
const rt::Name info_name("info");
const rt::Name float64_name("float64");
const rt::Name complex64_name("complex64");
const rt::Name def_name("def");
const rt::Name meta_name("meta");
const rt::Name other_name("other");
const rt::Name qubits_name("qubits");
const rt::Name image_name("image");
const rt::Name np_name("np");
const rt::Name astype_name("astype");
const rt::Name abs_name("abs");
const rt::Name ndim_name("ndim");
const rt::Name shape_name("shape");
const rt::Name ndarray_name("ndarray");
const rt::Name strip_name("strip");
const rt::Name axis_name("axis");
const rt::Name data_name("data");
// The keyword name of np.array(obj, dtype=...) calls made by call_array_as.
const rt::Keywords dtype_keyword{"dtype"};

// Null until remember_array_type accepts numpy's type; while null, plain_array always returns
// null.
PyTypeObject* array_type = nullptr;  // process lifetime (a leaked reference)

// Matches the exact type only, so subclasses of ndarray and any other object return null and are
// read through their attributes.
const ArrayHead* plain_array(py::handle obj) {
  return array_type && rt::type_of(obj) == array_type
             ? reinterpret_cast<const ArrayHead*>(obj.ptr())
             : nullptr;
}

// logging.info(make()): `logging.info` is looked up before the text is made
// (rendering a name may run the caller's code), as in a call expression.
template <class Make>
void log_info_of(const rt::Scope& scope, Make make) {
  py::object fn = rt::getattr(rt::global(scope, logging_name), info_name);
  py::object line = make();
  rt::call(fn, line);
}

// Only two dtypes exist, so anything but kFloat64 names complex64.
const rt::Name& dtype_name(Dtype d) {
  return d == Dtype::kFloat64 ? float64_name : complex64_name;
}

// With copy set, np.array is looked up before the slice is taken. The new raw is logged, so the iq
// line shows the reduced shape, e.g. (50, 2) to (50,) for the last-axis form.
void reduce_iq(Qubit& q) {
  const IqReduction& r = q.call.steps->iq;
  auto reduced = [&q, &r] { return r.middle ? middle0(q.call, q.raw) : column0(q.call, q.raw); };
  q.raw = r.copy ? np_array_of(q.call.scope, reduced) : reduced();
  log_iq(q, r.middle);
}

// Both call sites pass a different IqAt and r.at holds one value, so a qubit is reduced at most
// once. Only raw of exactly r.ndim dims under the keyword "iq" qualifies.
bool wants_iq(const Qubit& q, IqAt at) {
  const IqReduction& r = q.call.steps->iq;
  return r.at == at && q.call.prep->is_iq[q.key] && ndim_is(q.raw, r.ndim);
}

// Uses q.index, the qubit's position, to pick its column or plane. Any other number of dims leaves
// the whole keyword array for every qubit.
void take_slice(Qubit& q) {
  const rt::Scope& g = q.call.scope;
  switch (q.call.steps->slice) {
    case Slice::kWhole:
      // No copy: raw and raw_data are the same object.
      q.raw = q.raw_data;
      return;
    case Slice::kColumnOrPlane: {
      // ndim read once: 2, 3 or anything else.
      int nd = 0;
      if (const ArrayHead* h = plain_array(q.raw_data)) {
        nd = h->nd;
      } else {
        py::object n = ndim(q.raw_data);
        // For other objects ndim is read once, then compared first to 2 and then to 3.
        nd = rt::compare_int(n, 2, Py_EQ) ? 2 : rt::compare_int(n, 3, Py_EQ) ? 3 : 0;
      }
      if (nd == 2) {
        q.raw = np_array_of(g, [&q] { return column(q.call, q.raw_data, q.index); });
      } else if (nd == 3) {
        q.raw = np_array_of(g, [&q] { return plane(q.call, q.raw_data, q.index); });
      } else {
        q.raw = np_array(g, q.raw_data);
      }
      return;
    }
    case Slice::kPlane:
      if (ndim_is(q.raw_data, 3)) {
        q.raw = np_array_of(g, [&q] { return plane(q.call, q.raw_data, q.index); });
      } else {
        q.raw = np_array(g, q.raw_data);
      }
      return;
  }
}

// The loop stops at the first axis without a name. The fallback is tried only when the name is
// absent, and ValueError carries the axis's own text when neither name is present.
void read_axes(Qubit& q) {
  const Steps& s = *q.call.steps;
  // result["meta"]["axis"] is read anew for each test and for the values.
  for (int i = 0; i < kMaxAxes && s.axes[i].name; ++i) {
    const rt::Name* chosen = &*q.call.prep->axis_name[i];
    bool found = rt::contains(axis_map(q.call.result), *chosen);
    if (!found && s.axes[i].fallback) {
      chosen = &*q.call.prep->axis_fallback[i];
      found = rt::contains(axis_map(q.call.result), *chosen);
    }
    if (!found) {
      fail(text(s.axes[i].missing));
    }
    // np.array is looked up before ["meta"]["axis"][chosen]["def"] is read, and the values are
    // forced to float64.
    q.slot[s.axes[i].slot] = np_array_of(
        q.call.scope,
        [&] { return rt::getitem(rt::getitem(axis_map(q.call.result), *chosen), def_name); },
        Dtype::kFloat64);
  }
}

// Counts the stored slots up to the first -1 or the limit of three; e.g. {kDelayArray,
// kPopulation, -1} gives n = 2 and stores (delays, population). A repeated qubit name overwrites
// the earlier entry in image.
void store(Qubit& q, py::handle image) {
  const Steps& s = *q.call.steps;
  size_t n = 0;
  while (n < kMaxStored && s.stored[n] >= 0) {
    ++n;
  }
  py::tuple values(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = q.slot[s.stored[i]];
  }
  rt::setitem(image, q.name, s.store_list ? py::object(py::list(values)) : py::object(values));
}

// The order matters: the axes are read before the data so their errors come first, and the iq
// reduction either precedes or follows the shape log line as the steps choose. One Qubit is reused
// for every qubit, so each step overwrites what the previous qubit left.
void one_qubit(Qubit& q, py::handle raw_name, py::handle image) {
  const Steps& s = *q.call.steps;
  q.name = checked_name(q.call.scope, raw_name, s.strip);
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
  run_checks(q, s.checks, kMaxChecks);
  store(q, image);
}

// image is placed in out before it is filled, so out["image"] is the same dict the qubits write
// to. An empty qubit list returns {"image": {}} in loop mode, and an exception in any qubit ends
// the call with no result.
py::object run_frame(Call& call) {
  Qubit q{call};
  q.qubits = rt::getitem(rt::getitem(rt::getitem(call.result, meta_name), other_name), qubits_name);
  py::dict image;
  py::dict out;
  rt::setitem(out, image_name, image);
  if (call.steps->first_only) {
    // Without the loop, the index is the plain int 0 and only qubits[0] is handled.
    q.index = rt::new_int(0);
    one_qubit(q, rt::getitem(q.qubits, 0), image);
    return out;
  }
  // enumerate is resolved through the call's scope; returning true keeps the iteration going.
  rt::for_enumerate(call.scope, q.qubits, [&](py::handle index, py::handle raw_name) {
    q.index = rt::borrow(index.ptr());
    one_qubit(q, raw_name, image);
    return true;
  });
  return out;
}

// Runs once per converter when it is defined. Example: tag "t1fit" with keyword "iq" prepares
// "t1fit | qubit=" and " | key=iq | shape=", which log_shape joins around the name and the shape.
std::unique_ptr<Prepared> prepare(const Converter& c) {
  auto p = std::make_unique<Prepared>();
  p->converter = &c;
  p->all = rt::slice_all();
  const Steps& s = c.steps;
  if (s.tag) {
    p->prefix = py::str(std::string(s.tag) + " | qubit=");
  }
  for (int i = 0; i < kMaxKeywords && s.keywords[i]; ++i) {
    p->keys[i].emplace(s.keywords[i]);
    p->key_segment[i] = py::str(std::string(" | key=") + s.keywords[i] + " | shape=");
    p->is_population[i] = std::strcmp(s.keywords[i], "population") == 0;
    p->is_iq[i] = std::strcmp(s.keywords[i], "iq") == 0;
  }
  for (int i = 0; i < kMaxAxes && s.axes[i].name; ++i) {
    p->axis_name[i].emplace(s.axes[i].name);
    if (s.axes[i].fallback) {
      p->axis_fallback[i].emplace(s.axes[i].fallback);
    }
  }
  return p;
}

// The native function of every converter: the converter is its data.
py::object converter_body(const rt::Args& args) {
  // The order decides the kind: delegation wins over custom, which wins over the frame. Every kind
  // gets its own Call with the single argument as result.
  const Prepared& prep = rt::owned<Prepared>(args.data());
  const Converter& c = *prep.converter;
  Call call{args.scope(), args[0], &c.steps, &prep};
  if (c.delegate_to) {
    return rt::call(rt::global(call.scope, c.delegate_to), call.result);
  }
  if (c.custom) {
    return c.custom(call);
  }
  return run_frame(call);
}

}  // namespace

// Only a frame converter needs an entry; delegates and custom converters pass with none. Every
// kind still gets a Prepared owned by its function.
void define(py::handle module, const Converter& c) {
  if (!c.delegate_to && !c.custom && !c.steps.entry) {
    rt::raise(PyExc_SystemError, std::string("converter without a kind: ") + c.name);
  }
  rt::def(module, {.name = c.name,
                   .doc = c.doc,
                   .params = {"result"},
                   .body = converter_body,
                   .data = rt::own(prepare(c))});
}

// ---------------------------------------------------------------------------
// Helpers

py::object np_attr(const rt::Scope& scope, const rt::Name& attr) {
  // Reads the module global np on every call, so rebinding np in the module changes every helper
  // that uses it.
  return rt::getattr(rt::global(scope, np_name), attr);
}

py::object np_array(const rt::Scope& scope, py::handle obj) {
  return np_array_of(scope, [obj] { return rt::borrow(obj.ptr()); });
}

py::object np_array_as(const rt::Scope& scope, py::handle obj, Dtype dtype) {
  return np_array_of(scope, [obj] { return rt::borrow(obj.ptr()); }, dtype);
}

py::object call_array(py::handle fn, py::handle obj) {
  return rt::call(fn, obj);
}

// np.<dtype> is looked up after fn and before the call, and dtype is passed as a keyword.
py::object call_array_as(const rt::Scope& scope, py::handle fn, py::handle obj, Dtype dtype) {
  py::object dt = np_attr(scope, dtype_name(dtype));
  return rt::call_with_keywords<2>(fn, dtype_keyword, {obj, dt});
}

// The bound astype method is taken from arr before np.<dtype> is looked up.
py::object astype(const rt::Scope& scope, py::handle arr, Dtype dtype) {
  rt::Method method(arr, astype_name);
  py::object dt = np_attr(scope, dtype_name(dtype));
  return method(dt);
}

py::object np_abs(const rt::Scope& scope, py::handle arr) {
  return rt::call(np_attr(scope, abs_name), arr);
}

py::object np_call(const rt::Scope& scope, const rt::Name& fn, py::handle arr) {
  return rt::call(np_attr(scope, fn), arr);
}

// Any input, even real data, is cast to complex64 first and only then passed to np.abs.
py::object magnitude(const rt::Scope& scope, py::handle arr) {
  py::object fn = np_attr(scope, abs_name);
  return rt::call(fn, astype(scope, arr, Dtype::kComplex64));
}

bool is_population(const Qubit& q) {
  return q.call.prep->is_population[q.key];
}

// Example: "iq_avg" complex data becomes np.abs(data.astype(complex64)), then float64 when widen
// is set; "population" data is only cast to float64.
py::object real_or_magnitude(Qubit& q, bool widen) {
  const rt::Scope& g = q.call.scope;
  if (is_population(q)) {
    return astype(g, q.raw, Dtype::kFloat64);
  }
  py::object m = magnitude(g, q.raw);
  return widen ? astype(g, m, Dtype::kFloat64) : m;
}

py::object column(const Call& call, py::handle arr, py::handle index) {
  py::handle all = call.prep->all;
  return rt::getitem(arr, py::make_tuple(all, index));
}

py::object column0(const Call& call, py::handle arr) {
  py::handle all = call.prep->all;
  return rt::getitem(arr, py::make_tuple(all, 0));
}

py::object plane(const Call& call, py::handle arr, py::handle index) {
  py::handle all = call.prep->all;
  return rt::getitem(arr, py::make_tuple(all, all, index));
}

py::object middle0(const Call& call, py::handle arr) {
  py::handle all = call.prep->all;
  return rt::getitem(arr, py::make_tuple(all, 0, all));
}

py::object ndim(py::handle arr) {
  return rt::getattr(arr, ndim_name);
}

// The fast path compares the stored dim count; other objects read .ndim and compare with == on the
// Python value.
bool ndim_is(py::handle arr, long n) {
  if (const ArrayHead* h = plain_array(arr)) {
    return h->nd == n;
  }
  return rt::compare_int(ndim(arr), n, Py_EQ);
}

// The first accepted type stays for the process. A missing ndarray attribute leaves every array on
// the attribute path, while errors outside Exception, such as KeyboardInterrupt, propagate.
void remember_array_type(py::handle numpy) {
  if (array_type) {
    return;
  }
  py::object t;
  try {
    t = rt::getattr(numpy, ndarray_name);
  } catch (py::error_already_set& e) {
    // Not numpy as we know it: every array goes through its attributes.
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
    return;
  }
  // Only numpy's own static array type has the layout of ArrayHead.
  PyTypeObject* type = rt::static_type(t);
  // The name, static-type and size tests guard the cast in plain_array; keep_for_process holds the
  // reference so the pointer stays valid.
  if (type && std::strcmp(type->tp_name, "numpy.ndarray") == 0 &&
      type->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(ArrayHead))) {
    array_type = type;
    rt::keep_for_process(std::move(t));
  }
}

py::object shape(py::handle arr) {
  return rt::getattr(arr, shape_name);
}

py::str text(const char* literal) {
  return py::str(literal);
}

void log_info(const rt::Scope& scope, py::handle text) {
  rt::log(scope, info_name, text);
}

void fail(py::handle text) {
  rt::raise(PyExc_ValueError, text);
}

void assertion(py::handle text) {
  rt::assertion_failed(text);
}

py::object checked_name(const rt::Scope& scope, py::handle name, bool strip) {
  // strip() is skipped when strips_to_itself reports nothing to remove. Example: " Q1 " becomes
  // "Q1", while "   " becomes "" and fails the length test with AssertionError.
  py::object n = strip && !rt::strips_to_itself(name) ? rt::call_method(name, strip_name)
                                                      : rt::borrow(name.ptr());
  if (!rt::isinstance(scope, n, rt::builtins::str) || !rt::len_compare(scope, n, Py_GT, 0)) {
    assertion(text(lit::kBlankName));
  }
  return n;
}

py::object axis_map(py::handle result) {
  return rt::getitem(rt::getitem(result, meta_name), axis_name);
}

// The first keyword present wins: with data holding "iq_avg" and "iq" and keywords {"population",
// "iq_avg", "iq"}, key is 1. If none is present, ValueError lists data's keys after the
// converter's text.
void keyword_search(Qubit& q) {
  const Prepared& p = *q.call.prep;
  py::object data_dict = rt::getitem(q.call.result, data_name);
  for (int i = 0; i < kMaxKeywords && p.keys[i]; ++i) {
    if (rt::contains(data_dict, *p.keys[i])) {
      q.key = i;
      q.matched = rt::borrow(p.keys[i]->ptr());
      // np.array is looked up before data[key] is read.
      q.raw_data = np_array_of(q.call.scope, [&] { return rt::getitem(data_dict, *p.keys[i]); });
      return;
    }
  }
  fail(rt::concat({text(q.call.steps->keywords_missing),
                   rt::format(key_list_of(q.call.scope, [&] { return data_dict; }))}));
}

// logging.info(head... + format(arr.shape, "")): the shape of numpy's own
// arrays is written straight into the line.
void log_with_shape(Qubit& q, py::handle head, py::handle arr) {
  // The name is rendered inside make, after logging.info has been looked up.
  const Prepared& p = *q.call.prep;
  log_info_of(q.call.scope, [&] {
    py::object name = rt::format(q.name);
    const ArrayHead* h = plain_array(arr);
    // The shape is written from the array's own dims only for numpy's exact type with 0 to
    // kMaxDims dims; anything else renders format(arr.shape, "").
    if (h && h->nd >= 0 && h->nd <= kMaxDims) {
      long long dims[kMaxDims];
      for (int i = 0; i < h->nd; ++i) {
        dims[i] = h->dimensions[i];
      }
      char text[rt::ints_room(kMaxDims)];
      char* end = rt::write_ints(text, dims, static_cast<size_t>(h->nd));
      return rt::concat({p.prefix, name, head}, std::string_view(text, end - text));
    }
    return rt::concat({p.prefix, name, head, rt::format(shape(arr))});
  });
}

void log_shape(Qubit& q) {
  log_with_shape(q, q.call.prep->key_segment[q.key], q.raw);
}

void log_iq(Qubit& q, bool middle) {
  log_with_shape(q, text(middle ? lit::kIqMiddleDropped : lit::kIqLastDropped), q.raw);
}

// Stops at the first kNone or after count checks. A dim failure renders the ndim and shape; a len
// failure renders both lengths, e.g. 50 against 49 delays.
void run_checks(Qubit& q, const Check* checks, int count) {
  for (int i = 0; i < count && checks[i].kind != CheckKind::kNone; ++i) {
    const Check& c = checks[i];
    py::handle a = q.slot[c.slot];
    if (c.kind == CheckKind::kDim) {
      if (const ArrayHead* h = plain_array(a); h && h->nd == c.ndim) {
        continue;
      }
      py::object nd = ndim(a);
      if (rt::compare_int(nd, c.ndim, Py_NE)) {
        fail(rt::concat({text(c.head), rt::format(nd), text(lit::kDimMid), rt::format(shape(a))}));
      }
    } else {
      const ArrayHead* ha = plain_array(a);
      const ArrayHead* hb = plain_array(q.slot[c.other]);
      // The fast path needs both arrays plain, the checked axis inside a's dims and b with at
      // least one dim; otherwise the lengths are read from .shape and compared with !=.
      if (ha && hb && c.axis < ha->nd && hb->nd > 0 &&
          ha->dimensions[c.axis] == hb->dimensions[0]) {
        continue;
      }
      py::object la = rt::getitem(shape(a), c.axis);
      py::object lb = rt::getitem(shape(q.slot[c.other]), 0);
      if (rt::not_equals(la, lb)) {
        fail(rt::concat(
            {text(c.head), rt::format(la), text(c.mid), rt::format(lb), text(lit::kLenEnd)}));
      }
    }
  }
}

}  // namespace orvane::fmt
