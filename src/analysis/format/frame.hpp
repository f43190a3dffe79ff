// The converter frame of orvane.analysis.format.
//
// How a converter is declared
// ---------------------------
// Every converter is one `Converter` value, its fields named, defined in its
// family file (delay.cpp, amplitude.cpp, rabi.cpp, ...), declared `extern` at
// the end of this header and listed once in the module body (format.cpp) in
// binding order. There are three kinds:
//
//   {.name = ..., .doc = ..., .steps = Steps{...}}
//       The per-qubit driver (frame.cpp) runs the shared steps with the
//       choices given in `Steps`:
//         qubit list -> for each name: name check -> axes -> keyword search
//         -> per-qubit slice -> [iq reduction, kBeforeShapeLog]
//         -> shape log line -> [iq reduction, kAfterShapeLog]
//         -> entry(q) -> checks -> store
//       Each family names its slots (`enum Slot`); axis values land in
//       `q.slot[axis.slot]` (or `axes_fn` reads them), the entry function
//       puts its arrays into further slots, and checks and `stored` name
//       slots. Example (delay.cpp):
//         Steps{.tag = "t1fit",
//               .axes = {{.name = "delay", .missing = lit::kT1fitMissingDelay,
//                         .slot = kDelayArray}},
//               .keywords = {"population", "iq_avg", "iq"},
//               .keywords_missing = lit::kKeywordsPopulationIqAvgIq,
//               .slice = Slice::kColumnOrPlane,
//               .iq = {.at = IqAt::kAfterShapeLog, .ndim = 2},
//               .entry = delay_entry,  // q.slot[kPopulation] = ...
//               .checks = {dim(kDelayArray, 1, ...), dim(kPopulation, 1, ...),
//                          len(kPopulation, 0, kDelayArray, ..., ...)},
//               .stored = {kDelayArray, kPopulation}}
//   {.name = ..., .delegate_to = "target_convert"}
//       Returns target(result); the target is looked up in the module at
//       every call. No docstring.
//   {.name = ..., .doc = ..., .custom = fn, .steps = Steps{...}}
//       fn(Call&) builds the whole result itself (converters whose order of
//       steps is their own), using the helpers below; the Steps carry what
//       those helpers read (tag, keywords, keywords_missing).
//
// Rules the helpers keep, and custom code must keep too: numpy only through
// the module-level `np` (np_* helpers, looked up at each use; `np_array_of`
// where making the argument reads the record or indexes), log lines only
// through module-level `logging.info` with one text (`log_shape`, `log_iq`,
// `log_info`), texts only from literals.hpp, values rendered with
// format(value, "") (`rt::format`), exceptions raised with their single text
// argument (`fail`, `assertion`), and the object protocol through the
// toolkit (`rt::getitem`, `rt::contains`, `rt::compare_int`, ...), and
// built-in names (enumerate, isinstance, str, len, list, dict) through the
// toolkit's `rt::builtins` with the call's scope, so that the module's
// namespace and then its built-ins answer them. A function is looked up
// before its arguments are made, as in a Python call expression.
#pragma once

#include <initializer_list>

#include "runtime/builtins.hpp"

namespace orvane::fmt {

namespace py = pybind11;

// The arrays one qubit's steps keep (`Qubit::slot`), the axes a converter
// reads, the keywords it searches, its checks and the slots of its entry.
inline constexpr int kSlots = 6;
inline constexpr int kMaxAxes = 2;
inline constexpr int kMaxKeywords = 3;
inline constexpr int kMaxChecks = 5;
inline constexpr int kMaxStored = 3;

// How the qubit's part of the keyword's array becomes `raw`.
enum class Slice : unsigned char {
  kWhole,          // no slice: raw is the keyword's array (all qubits)
  kColumnOrPlane,  // 2 dims: np.array(a[:, i]); 3 dims: np.array(a[:, :, i]); else np.array(a)
  kPlane,          // 3 dims: np.array(a[:, :, i]); else np.array(a)
};

enum class IqAt : unsigned char { kNone, kBeforeShapeLog, kAfterShapeLog };

// Reduction of "iq" data only (never of other keywords).
struct IqReduction {
  IqAt at = IqAt::kNone;
  int ndim = 0;         // only when raw has exactly this many dimensions
  bool middle = false;  // true: raw[:, 0, :], phrase of the middle axis;
                        // false: raw[:, 0], phrase of the last axis
  bool copy = false;    // np.array() of the reduced view
};

struct Axis {
  const char* name = nullptr;      // key in result["meta"]["axis"]; nullptr ends the list
  const char* fallback = nullptr;  // tried when `name` is absent
  const char* missing = nullptr;   // ValueError text when neither is present
  int slot = 0;                    // slot of np.array(def, dtype=np.float64)
};

enum class CheckKind : unsigned char { kNone, kDim, kLen };

struct Check {
  CheckKind kind = CheckKind::kNone;
  int slot = 0;                // slot checked
  int ndim = 0;                // kDim: the number of dimensions it must have
  int axis = 0;                // kLen: its axis whose length is checked
  int other = 0;               // kLen: slot whose axis 0 gives the length
  const char* head = nullptr;  // text before the first value
  const char* mid = nullptr;   // kLen: text between the two lengths
};

// dim(slot, ndim, head): the slot must have `ndim` dimensions, else
// ValueError(head + ndim + "维，形状" + shape).
constexpr Check dim(int slot, int ndim, const char* head) {
  return {.kind = CheckKind::kDim, .slot = slot, .ndim = ndim, .head = head};
}
// len(slot, axis, other, head, mid): axis `axis` of the slot must be as long
// as axis 0 of slot `other`, else
// ValueError(head + slot.shape[axis] + mid + other.shape[0] + ")一致").
constexpr Check len(int slot, int axis, int other, const char* head, const char* mid) {
  return {.kind = CheckKind::kLen,
          .slot = slot,
          .axis = axis,
          .other = other,
          .head = head,
          .mid = mid};
}

struct Qubit;
struct Call;
using EntryFn = void (*)(Qubit&);
using AxesFn = void (*)(Qubit&);
using CustomFn = py::object (*)(Call&);

struct Steps {
  const char* tag = nullptr;  // converter tag of the log lines; nullptr: no log lines
  bool strip = true;          // strip the name before the name check
  bool first_only = false;    // handle qubits[0] only, without a loop
  Axis axes[kMaxAxes] = {};
  AxesFn axes_fn = nullptr;  // when set, runs instead of the `axes` step (own axis lookup)
  const char* keywords[kMaxKeywords] = {};  // search order
  const char* keywords_missing = nullptr;   // message head (lit::kKeywords*)
  Slice slice = Slice::kWhole;
  IqReduction iq = {};
  EntryFn entry = nullptr;
  Check checks[kMaxChecks] = {};
  int stored[kMaxStored] = {-1, -1, -1};  // slots of the entry, in order; -1 ends
  bool store_list = false;                // the entry is a list, not a tuple
};

// One converter, its fields named (see the top of this file for the kinds).
struct Converter {
  const char* name = nullptr;
  const char* doc = nullptr;          // nullptr: no docstring
  Steps steps = {};                   // the frame's steps; what custom code reads
  CustomFn custom = nullptr;          // builds the whole result itself
  const char* delegate_to = nullptr;  // returns <delegate_to>(result)
};

// Per-converter texts made once when the module body runs.
struct Prepared;

// One call of a converter.
struct Call {
  rt::Scope scope;    // the module namespace, with the built-ins of the converter
  py::handle result;  // the argument
  const Steps* steps;
  const Prepared* prep;
};

// One qubit inside the frame driver.
struct Qubit {
  Call& call;
  py::object index;     // the qubit's position, as enumerate gives it
  py::object qubits;    // the record's qubit list
  py::object name;      // the checked (stripped) name
  int key = -1;         // position of the matched keyword in steps->keywords
  py::object matched;   // the matched keyword (text)
  py::object raw_data;  // np.array of the keyword's value
  py::object raw;       // the qubit's part
  py::object slot[kSlots];
};

// Binds the converter in the module as a native function with the one
// parameter `result`; a frame converter without an entry, or a converter of
// no kind, is refused (SystemError).
void define(py::handle module, const Converter& c);

// ---------------------------------------------------------------------------
// Helpers for entry functions and custom converters.

enum class Dtype : unsigned char { kFloat64, kComplex64 };

// np.<attr>, looked up now.
py::object np_attr(const rt::Scope& scope, const rt::Name& attr);
// np.array(obj)
py::object np_array(const rt::Scope& scope, py::handle obj);
// np.array(obj, dtype=np.<dtype>)
py::object np_array_as(const rt::Scope& scope, py::handle obj, Dtype dtype);
// fn(obj), fn(obj, dtype=np.<dtype>) with fn = np.array looked up beforehand.
py::object call_array(py::handle fn, py::handle obj);
py::object call_array_as(const rt::Scope& scope, py::handle fn, py::handle obj, Dtype dtype);
// np.array(make()) and np.array(make(), dtype=np.<dtype>) where making the
// argument reads the record or indexes an array: `np.array` is looked up
// first, so a missing `np` wins over a failing read, as in a call expression.
inline const rt::Name array_name("array");
template <class Make>
py::object np_array_of(const rt::Scope& scope, Make make) {
  py::object fn = np_attr(scope, array_name);
  py::object obj = make();
  return call_array(fn, obj);
}
template <class Make>
py::object np_array_of(const rt::Scope& scope, Make make, Dtype dtype) {
  py::object fn = np_attr(scope, array_name);
  py::object obj = make();
  return call_array_as(scope, fn, obj, dtype);
}
// arr.astype(np.<dtype>)
py::object astype(const rt::Scope& scope, py::handle arr, Dtype dtype);
// np.abs(arr)
py::object np_abs(const rt::Scope& scope, py::handle arr);
// np.<fn>(arr), e.g. angle, unwrap
py::object np_call(const rt::Scope& scope, const rt::Name& fn, py::handle arr);
// np.abs(arr.astype(np.complex64))
py::object magnitude(const rt::Scope& scope, py::handle arr);
// Whether the matched keyword is "population".
bool is_population(const Qubit& q);
// "population": raw.astype(np.float64); otherwise magnitude(raw), and with
// `widen` that .astype(np.float64).
py::object real_or_magnitude(Qubit& q, bool widen);

// The usual index tuples (the converter's prepared `:` in them).
py::object column(const Call& call, py::handle arr, py::handle index);  // arr[:, index]
py::object column0(const Call& call, py::handle arr);                   // arr[:, 0]
py::object plane(const Call& call, py::handle arr, py::handle index);   // arr[:, :, index]
py::object middle0(const Call& call, py::handle arr);                   // arr[:, 0, :]
py::object ndim(py::handle arr);
py::object shape(py::handle arr);
// arr.ndim == n
bool ndim_is(py::handle arr, long n);
// Called by the module body with the numpy it imported: arrays of exactly
// numpy's array type get their ndim and shape read from the array itself
// (what those attributes return for that type, without the lookups).
void remember_array_type(py::handle numpy);

// A fixed text of literals.hpp as a Python text.
py::str text(const char* literal);

void log_info(const rt::Scope& scope, py::handle text);
[[noreturn]] void fail(py::handle text);       // ValueError(text)
[[noreturn]] void assertion(py::handle text);  // AssertionError(text), always on

// The name check: name.strip() (unless !strip), then
// `isinstance(name, str) and len(name) > 0`, else AssertionError
// "量子比特名不能为空". Returns the checked name.
py::object checked_name(const rt::Scope& scope, py::handle name, bool strip);
// `list(make().keys())`, as a message lists the keys: `list` is looked up
// before the mapping is read.
inline const rt::Name keys_name("keys");
template <class Make>
py::object key_list_of(const rt::Scope& scope, Make make) {
  py::object list = rt::builtins::list.in(scope);
  py::object mapping = make();
  py::object keys = rt::call_method(mapping, keys_name);
  return rt::call(list, keys);
}
// result["meta"]["axis"] (re-read at every call, as the record may change).
py::object axis_map(py::handle result);
// The keyword search over result["data"] in the order of call.steps->keywords;
// sets q.key, q.matched and q.raw_data (np.array of the value), or raises
// ValueError(steps->keywords_missing + rendered list of the keys).
void keyword_search(Qubit& q);
// The shape log line: tag + " | qubit=" + name + " | key=" + key + " | shape=" +
// rendered shape of q.raw.
void log_shape(Qubit& q);
// The iq log line: tag + " | qubit=" + name + phrase + rendered shape of raw.
void log_iq(Qubit& q, bool middle);
// The dimension and length checks, in order.
void run_checks(Qubit& q, const Check* checks, int count);

// ---------------------------------------------------------------------------
// The converters, in binding order.

extern const Converter optpipulse_convert;
extern const Converter delta_convert;
extern const Converter s21_convert;
extern const Converter nns21_convert;
extern const Converter s21mulit_convert;
extern const Converter drag_convert;
extern const Converter s21vsflux_convert;
extern const Converter nns21vsflux_convert;
extern const Converter singleshot_convert;
extern const Converter nnspectrum2d_convert;
extern const Converter spectrum2d_convert;
extern const Converter rabicos_convert;
extern const Converter t1fit_convert;
extern const Converter ramsey_convert;
extern const Converter t2fit_convert;
extern const Converter powershift_convert;
extern const Converter nnspectrum_convert;
extern const Converter spectrum_convert;
extern const Converter rb_convert;

}  // namespace orvane::fmt
