// s21multi_update: numbered readout frequencies from the peaks of one wide
// transmission scan, assigned in ascending order of frequency to the given
// names.
#include <array>
#include <vector>

#include "analysis/update/provisional.hpp"
#include "analysis/update/readout_texts.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::update {

namespace {

namespace t = lit::s21multi;

const rt::Name validate_result_name("validate_result");
const rt::Name validate_numeric_range_name("validate_numeric_range");
const rt::Name error_name("error");
const rt::Name warning_name("warning");
const rt::Name info_name("info");

const rt::Name status_key("status");
const rt::Name success_text("success");
const rt::Name peaks_key("peaks");
const rt::Name confs_key("confs");
const rt::Name freqs_list_key("freqs_list");
const rt::Name conf_threshold_text("conf_threshold");

const rt::Name label(t::kLabel);
const rt::Name bad_names_text(t::kBadNames);
const rt::Name top_n_head(t::kTopNHead);
const rt::Name top_n_tail(t::kTopNTail);
const rt::Name start_text(t::kStart);
const rt::Name status_head(t::kStatusHead);
const rt::Name status_mid(t::kStatusMid);
const rt::Name status_tail(t::kStatusTail);
const rt::Name bad_lists_text(t::kBadLists);
const rt::Name count_head(t::kCount);
const rt::Name peak_head(t::kPeakHead);
const rt::Name below_band(t::kBelowBand);
const rt::Name above_band(t::kAboveBand);
const rt::Name freq_text(t::kFreq);
const rt::Name band_tail(t::kBandTail);
const rt::Name none_valid_head(t::kNoneValidHead);
const rt::Name none_valid_tail(t::kNoneValidTail);
const rt::Name key_head(t::kKeyHead);
const rt::Name key_mid(t::kKeyMid);
const rt::Name info_head(t::kInfoHead);
const rt::Name info_index(t::kInfoIndex);
const rt::Name info_peak(t::kInfoPeak);
const rt::Name info_conf(t::kInfoConf);
const rt::Name info_freq(t::kInfoFreq);
const rt::Name info_tail(t::kInfoTail);
const rt::Name done_head(t::kDoneHead);
const rt::Name done_tail(t::kDoneTail);

using Peak = std::array<py::object, 3>;  // position, confidence, frequency

py::str count_text(Py_ssize_t n) {
  return rt::steal(PyUnicode_FromFormat("%zd", n));
}

bool is_list(py::handle v) {
  return PyList_CheckExact(v.ptr()) || rt::is_instance(v, rt::type_object(PyList_Type));
}

// A non-empty list whose element 0 is a list: a list of traces.
bool traces(py::handle v) {
  return is_list(v) && rt::truth(v) && is_list(rt::getitem(v, Py_ssize_t{0}));
}

// `a < b` for two frequencies; plain floats compared directly.
bool less(py::handle a, py::handle b) {
  if (PyFloat_CheckExact(a.ptr()) && PyFloat_CheckExact(b.ptr())) {
    return PyFloat_AS_DOUBLE(a.ptr()) < PyFloat_AS_DOUBLE(b.ptr());
  }
  return rt::compare_bool(a, b, Py_LT);
}

// Stable ascending order of frequency, `<` only, as sorted(key=...) orders:
// binary insertion, which stays within bounds whatever the comparisons say.
void sort_by_frequency(std::vector<Peak>& peaks) {
  for (size_t i = 1; i < peaks.size(); ++i) {
    size_t lo = 0;
    size_t hi = i;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less(peaks[i][2], peaks[mid][2])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo < i) {
      Peak moving = std::move(peaks[i]);
      for (size_t j = i; j > lo; --j) {
        peaks[j] = std::move(peaks[j - 1]);
      }
      peaks[lo] = std::move(moving);
    }
  }
}

// `freq / 1000000000` with ".2f"; a quotient too large for a float shows
// the frequency's own text.
py::str ghz(py::handle freq, py::handle billion) {
  PyObject* q = PyNumber_TrueDivide(freq.ptr(), billion.ptr());
  if (!q) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return rt::format(freq);
  }
  return render(rt::steal(q), ".2f");
}

py::object s21multi_update(const rt::Args& a) {
  py::handle result = a[0];
  py::handle file_idx = a[1];
  py::handle conf_threshold = a[2];
  py::handle top_n = a[3];
  py::handle min_freq = a[4];
  py::handle max_freq = a[5];
  py::handle qubits_lists = a[6];

  py::dict update_dict;
  if (!is_list(qubits_lists) || !rt::truth(qubits_lists)) {
    rt::log(a.globals(), error_name, bad_names_text.handle());
    return update_dict;
  }
  py::int_ zero(0);
  py::int_ one(1);
  if (!rt::truth(rt::call(a.global(validate_numeric_range_name), conf_threshold, zero, one,
                          conf_threshold_text.handle()))) {
    return update_dict;
  }
  if (!rt::is_instance(top_n, rt::type_object(PyLong_Type)) ||
      rt::compare_bool(top_n, zero, Py_LE)) {
    rt::log(a.globals(), error_name,
            rt::concat({top_n_head.handle(), rt::format(top_n), top_n_tail.handle()}));
    return update_dict;
  }
  rt::log(a.globals(), info_name, start_text.handle());

  py::object s21_res = rt::call(a.global(validate_result_name), result, file_idx, label.handle());
  if (s21_res.is_none()) {
    return update_dict;
  }
  if (rt::not_equals(rt::get(s21_res, status_key.handle()), success_text.handle())) {
    rt::log(a.globals(), error_name,
            rt::concat({status_head.handle(), rt::format(file_idx), status_mid.handle(),
                        rt::format(rt::get(s21_res, status_key.handle())), status_tail.handle()}));
    return update_dict;
  }
  py::object peaks = rt::get(s21_res, peaks_key.handle(), py::list());
  py::object confs = rt::get(s21_res, confs_key.handle(), py::list());
  py::object freqs_list = rt::get(s21_res, freqs_list_key.handle(), py::list());
  if (!traces(peaks) || !traces(confs) || !traces(freqs_list)) {
    rt::log(a.globals(), warning_name, bad_lists_text.handle());
    return update_dict;
  }

  // zip(trace 0 of each): the shortest trace decides.
  py::object bit_peaks = rt::getitem(peaks, Py_ssize_t{0});
  py::object bit_confs = rt::getitem(confs, Py_ssize_t{0});
  py::object bit_freqs = rt::getitem(freqs_list, Py_ssize_t{0});
  std::vector<Peak> peak_conf_freq;
  {
    py::object ip = rt::steal(PyObject_GetIter(bit_peaks.ptr()));
    py::object ic = rt::steal(PyObject_GetIter(bit_confs.ptr()));
    py::object ifr = rt::steal(PyObject_GetIter(bit_freqs.ptr()));
    for (;;) {
      py::object p = rt::next_of(ip);
      if (!p) {
        break;
      }
      py::object c = rt::next_of(ic);
      if (!c) {
        break;
      }
      py::object f = rt::next_of(ifr);
      if (!f) {
        break;
      }
      peak_conf_freq.push_back({std::move(p), std::move(c), std::move(f)});
    }
  }
  rt::log(a.globals(), info_name,
          rt::concat(
              {count_head.handle(), count_text(static_cast<Py_ssize_t>(peak_conf_freq.size()))}));

  py::int_ billion(1000000000);
  std::vector<Peak> valid_data;
  Py_ssize_t idx = 0;
  for (Peak& peak : peak_conf_freq) {
    const Py_ssize_t at = idx++;
    const py::object& p = peak[0];
    const py::object& c = peak[1];
    const py::object& f = peak[2];
    // Confidences and frequencies that are NaN or infinite never pass.
    const bool conf_valid = is_real(c) && gate_passes(c, conf_threshold);
    const bool freq_is_number = is_real(f);
    const bool freq_in_range = freq_is_number && rt::compare_bool(min_freq, f, Py_LE) &&
                               rt::compare_bool(f, max_freq, Py_LE) && real_finite(f);
    if (freq_is_number && !freq_in_range) {
      const rt::Name& which = rt::compare_bool(f, min_freq, Py_LT) ? below_band : above_band;
      rt::log(a.globals(), error_name,
              rt::concat({peak_head.handle(), count_text(at), which.handle(), rt::format(p),
                          freq_text.handle(), ghz(f, billion), band_tail.handle()}));
    }
    if (conf_valid && freq_is_number && freq_in_range) {
      valid_data.push_back(peak);
    }
  }
  if (valid_data.empty()) {
    rt::log(a.globals(), warning_name,
            rt::concat(
                {none_valid_head.handle(), rt::format(conf_threshold), none_valid_tail.handle()}));
    return update_dict;
  }

  // The first max_n accepted peaks in answer order, then by frequency.
  const Py_ssize_t wanted = PyNumber_AsSsize_t(top_n.ptr(), nullptr);
  if (wanted == -1 && PyErr_Occurred()) {
    rt::rethrow();
  }
  size_t max_n = static_cast<size_t>(wanted);
  max_n = std::min(max_n, static_cast<size_t>(rt::length(qubits_lists)));
  max_n = std::min(max_n, valid_data.size());
  valid_data.resize(max_n);
  sort_by_frequency(valid_data);

  for (size_t i = 0; i < valid_data.size(); ++i) {
    const Peak& peak = valid_data[i];
    py::object qubit = rt::getitem(qubits_lists, static_cast<Py_ssize_t>(i));
    py::str index_text = count_text(static_cast<Py_ssize_t>(i));
    py::str qubit_text = rt::format(qubit);
    rt::setitem(update_dict,
                rt::concat({key_head.handle(), qubit_text, key_mid.handle(), index_text}), peak[2]);
    rt::log(a.globals(), info_name,
            rt::concat({info_head.handle(), qubit_text, info_index.handle(), index_text,
                        info_peak.handle(), render(peak[0], ".0f"), info_conf.handle(),
                        render(peak[1], ".6f"), info_freq.handle(), ghz(peak[2], billion),
                        info_tail.handle()}));
  }
  rt::log(a.globals(), info_name,
          rt::concat({done_head.handle(), count_text(PyDict_GET_SIZE(update_dict.ptr())),
                      done_tail.handle()}));
  return update_dict;
}

}  // namespace

void define_s21multi_update(py::handle module) {
  py::object dict_type = rt::type_object(PyDict_Type);
  py::object int_type = rt::type_object(PyLong_Type);
  py::object float_type = rt::type_object(PyFloat_Type);
  py::object list_type = rt::type_object(PyList_Type);
  // One default list, shared by every call that omits the names and never
  // changed.
  py::list names;
  for (const char* name : lit::kDefaultNames) {
    names.append(py::str(name));
  }
  rt::def(module, rt::FunctionSpec{
                      .name = "s21multi_update",
                      .qualname = "",
                      .doc = t::kDoc,
                      .params = {rt::Param("result", dict_type),
                                 rt::Param("file_idx", int_type, py::int_(0)),
                                 rt::Param("conf_threshold", float_type, py::float_(0.8)),
                                 rt::Param("top_n", int_type, py::int_(13)),
                                 rt::Param("MIN_FREQ", float_type, py::int_(5000000000LL)),
                                 rt::Param("MAX_FREQ", float_type, py::int_(7000000000LL)),
                                 rt::Param("qubits_lists", list_type, names)},
                      .returns = py::object(),
                      .body = s21multi_update,
                  });
}

}  // namespace orvane::update
