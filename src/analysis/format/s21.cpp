// S21 converters: magnitude and detrended unwrapped phase of each trace; the
// multi-peak variant takes the first qubit only; the neural-network name
// returns what s21_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one trace: the sweep values, the magnitude, the phase, and
// the trace as complex64.
enum Slot : int { kXArray = 0, kAmp = 1, kPhi = 2, kIqAvg = 3 };

const rt::Name scipy_name("scipy"), signal_name("signal"), detrend_name("detrend"),
    unwrap_name("unwrap"), angle_name("angle"), linear_name("linear");
const rt::Keywords type_keyword{"type"};

// phi = scipy.signal.detrend(np.unwrap(np.angle(iq_avg)), type="linear"),
// its names taken in that order.
void s21_entry(Qubit& q) {
  const rt::Scope& g = q.call.scope;
  q.slot[kIqAvg] = astype(g, q.raw, Dtype::kComplex64);
  q.slot[kAmp] = np_abs(g, q.slot[kIqAvg]);
  py::object detrend_fn =
      rt::getattr(rt::getattr(rt::global(g, scipy_name), signal_name), detrend_name);
  py::object unwrap_fn = np_attr(g, unwrap_name);
  py::object angles = np_call(g, angle_name, q.slot[kIqAvg]);
  py::object unwrapped = rt::call(unwrap_fn, angles);
  q.slot[kPhi] =
      rt::call_with_keywords<2>(detrend_fn, type_keyword, {unwrapped, linear_name.handle()});
}

// What tells the two S21 converters apart.
struct S21Variant {
  const char* tag = nullptr;
  bool first_qubit_only = false;
  const char* dim_x_array = nullptr;
  const char* dim_iq_avg = nullptr;
  const char* len_amp = nullptr;
};

constexpr Steps s21_steps(const S21Variant& v) {
  return Steps{
      .tag = v.tag,
      .strip = !v.first_qubit_only,
      .first_only = v.first_qubit_only,
      .axes = {{.name = "freq", .missing = lit::kMissingFreqFixed, .slot = kXArray}},
      .keywords = {"iq_avg", "iq"},
      .keywords_missing = lit::kKeywordsIqAvgIq,
      .slice = Slice::kColumnOrPlane,
      .iq = {.at = IqAt::kBeforeShapeLog, .ndim = 2, .middle = false, .copy = true},
      .entry = s21_entry,
      .checks = {dim(kXArray, 1, v.dim_x_array), dim(kIqAvg, 1, v.dim_iq_avg),
                 len(kAmp, 0, kXArray, v.len_amp, lit::kMidXArray)},
      .stored = {kXArray, kAmp, kPhi},
  };
}

}  // namespace

const Converter s21_convert = {
    .name = "s21_convert",
    .doc = lit::kDocGeneric,
    .steps = s21_steps({.tag = "s21",
                        .first_qubit_only = false,
                        .dim_x_array = lit::kS21DimXArray,
                        .dim_iq_avg = lit::kS21DimIqAvg,
                        .len_amp = lit::kS21LenAmp}),
};

const Converter nns21_convert = {.name = "nns21_convert", .delegate_to = "s21_convert"};

const Converter s21mulit_convert = {
    .name = "s21mulit_convert",
    .doc = lit::kDocS21mulit,
    .steps = s21_steps({.tag = "s21multi",
                        .first_qubit_only = true,
                        .dim_x_array = lit::kS21multiDimXArray,
                        .dim_iq_avg = lit::kS21multiDimIqAvg,
                        .len_amp = lit::kS21multiLenAmp}),
};

}  // namespace orvane::fmt
