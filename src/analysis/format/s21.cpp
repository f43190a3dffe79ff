// S21 converters: magnitude and detrended unwrapped phase of each trace; the
// multi-peak variant takes the first qubit only; the neural-network name
// returns what s21_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

py::object checked(PyObject* r) {
  if (!r) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(r);
}

// Slots: 0 x_array, 1 amp, 2 phi, 3 iq_avg (the trace as complex64).
// phi = scipy.signal.detrend(np.unwrap(np.angle(iq_avg)), type="linear"),
// its names taken in that order.
void s21_entry(Qubit& q) {
  static const rt::Name scipy("scipy");
  static const rt::Name signal("signal");
  static const rt::Name detrend("detrend");
  static const rt::Name unwrap("unwrap");
  static const rt::Name angle("angle");
  static const rt::Name type("type");
  static const rt::Name linear("linear");
  static PyObject* type_kw = PyTuple_Pack(1, type.ptr());
  if (!type_kw) {
    rt::rethrow();
  }
  py::handle g = q.call.globals;
  q.slot[3] = astype(g, q.raw, Dtype::kComplex64);
  q.slot[1] = np_abs(g, q.slot[3]);
  py::object detrend_fn = attr(attr(rt::global(g, scipy), signal), detrend);
  py::object unwrap_fn = np_attr(g, unwrap);
  py::object angles = np_call(g, angle, q.slot[3]);
  py::object unwrapped = checked(PyObject_CallOneArg(unwrap_fn.ptr(), angles.ptr()));
  PyObject* args[] = {unwrapped.ptr(), linear.ptr()};
  q.slot[2] = checked(PyObject_Vectorcall(detrend_fn.ptr(), args, 1, type_kw));
}

constexpr Steps s21_steps(const char* tag, bool first_only, const char* dim_x_array,
                          const char* dim_iq_avg, const char* len_amp) {
  return Steps{
      .tag = tag,
      .strip = !first_only,
      .first_only = first_only,
      .axes = {{.name = "freq", .missing = lit::k_missing_freq_fixed, .slot = 0}},
      .keywords = {"iq_avg", "iq"},
      .keywords_missing = lit::kKeywordsIqaI,
      .slice = Slice::kColumnOrPlane,
      .iq = {.at = IqAt::kBeforeShapeLog, .ndim = 2, .middle = false, .copy = true},
      .entry = s21_entry,
      .checks = {dim(0, 1, dim_x_array), dim(3, 1, dim_iq_avg),
                 len(1, 0, 0, len_amp, lit::k_mid_x_array)},
      .stored = {0, 1, 2},
  };
}

}  // namespace

const Converter s21_convert = Converter::frame(
    "s21_convert", lit::kDoc_generic,
    s21_steps("s21", false, lit::k_s21_dim_x_array, lit::k_s21_dim_iq_avg, lit::k_s21_len_amp));

const Converter nns21_convert = Converter::delegate("nns21_convert", "s21_convert");

const Converter s21mulit_convert =
    Converter::frame("s21mulit_convert", lit::kDoc_s21mulit,
                     s21_steps("s21multi", true, lit::k_s21multi_dim_x_array,
                               lit::k_s21multi_dim_iq_avg, lit::k_s21multi_len_amp));

}  // namespace orvane::fmt
