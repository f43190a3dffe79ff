// s21multi_update: numbered readout frequencies from the peaks of one wide
// transmission scan, assigned in ascending order of frequency to the given
// names.
#include <algorithm>
#include <array>
#include <vector>

#include "analysis/update/readout_texts.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::upd {

namespace {

namespace t = lit::s21multi;

const rt::Name k_status("status");
const rt::Name k_success("success");
const rt::Name k_peaks("peaks");
const rt::Name k_confs("confs");
const rt::Name k_freqs_list("freqs_list");
const rt::Name k_conf_threshold("conf_threshold");

const rt::Name t_label(t::kLabel);
const rt::Name t_bad_names(t::kBadNames);
const rt::Name t_top_n_head(t::kTopNHead);
const rt::Name t_top_n_tail(t::kTopNTail);
const rt::Name t_start(t::kStart);
const rt::Name t_status_head(t::kStatusHead);
const rt::Name t_status_mid(t::kStatusMid);
const rt::Name t_status_tail(t::kStatusTail);
const rt::Name t_bad_lists(t::kBadLists);
const rt::Name t_count(t::kCount);
const rt::Name t_peak_head(t::kPeakHead);
const rt::Name t_below_band(t::kBelowBand);
const rt::Name t_above_band(t::kAboveBand);
const rt::Name t_freq(t::kFreq);
const rt::Name t_band_tail(t::kBandTail);
const rt::Name t_none_valid_head(t::kNoneValidHead);
const rt::Name t_none_valid_tail(t::kNoneValidTail);
const rt::Name t_key_head(t::kKeyHead);
const rt::Name t_key_mid(t::kKeyMid);
const rt::Name t_info_head(t::kInfoHead);
const rt::Name t_info_index(t::kInfoIndex);
const rt::Name t_info_peak(t::kInfoPeak);
const rt::Name t_info_conf(t::kInfoConf);
const rt::Name t_info_freq(t::kInfoFreq);
const rt::Name t_info_tail(t::kInfoTail);
const rt::Name t_done_head(t::kDoneHead);
const rt::Name t_done_tail(t::kDoneTail);

constexpr long long kGiga = 1000000000;  // the int divisor of the GHz texts

using Peak = std::array<py::object, 3>;  // position, confidence, frequency

// A non-empty list whose element 0 is a list: a list of traces.
bool traces(py::handle value) {
  return is_list(value) && rt::truth(value) && is_list(rt::getitem(value, Py_ssize_t{0}));
}

// `low <= value`, `value <= high`, `value < low`: plain floats directly.
bool compare(py::handle left, py::handle right, int op) {
  if (PyFloat_CheckExact(left.ptr()) && PyFloat_CheckExact(right.ptr())) {
    const double x = PyFloat_AS_DOUBLE(left.ptr());
    const double y = PyFloat_AS_DOUBLE(right.ptr());
    return op == Py_LT ? x < y : x <= y;
  }
  return rt::compare_bool(left, right, op);
}

// Stable ascending order of frequency with `<` alone, as sorted() with a key
// orders: binary insertion, which stays within bounds whatever the
// comparisons answer.
void sort_by_frequency(std::vector<Peak>& peaks) {
  for (size_t i = 1; i < peaks.size(); ++i) {
    size_t lo = 0;
    size_t hi = i;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compare(peaks[i][2], peaks[mid][2], Py_LT)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo < i) {
      std::rotate(peaks.begin() + static_cast<std::ptrdiff_t>(lo),
                  peaks.begin() + static_cast<std::ptrdiff_t>(i),
                  peaks.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
}

// `freq / 1000000000` with ".2f". A quotient that cannot be computed (too
// large for a float: a huge int) shows the frequency's own text, so that the
// line never stops the updater.
py::str ghz(py::handle freq) {
  if (PyFloat_CheckExact(freq.ptr())) {
    return render(float_object(PyFloat_AS_DOUBLE(freq.ptr()) / static_cast<double>(kGiga)), ".2f");
  }
  py::object giga = rt::steal(PyLong_FromLongLong(kGiga));
  PyObject* q = PyNumber_TrueDivide(freq.ptr(), giga.ptr());
  if (!q) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return shown(freq);
  }
  return render(rt::steal(q), ".2f");
}

py::object run(const rt::Args& a) {
  py::handle g = a.globals();
  py::handle result = a[0];
  py::handle file_idx = a[1];
  py::handle conf_threshold = a[2];
  py::handle top_n = a[3];
  py::handle min_freq = a[4];
  py::handle max_freq = a[5];
  py::handle qubits_lists = a[6];

  py::object update_dict = rt::steal(PyDict_New());
  if (!is_list(qubits_lists) || !rt::truth(qubits_lists)) {
    error(g, t_bad_names.handle());
    return update_dict;
  }
  if (!validate_numeric_range(g, conf_threshold, int_object(0), int_object(1),
                              k_conf_threshold.handle())) {
    return update_dict;
  }
  if (!PyLong_Check(top_n.ptr()) || rt::compare_bool(top_n, int_object(0), Py_LE)) {
    error(g, rt::concat({t_top_n_head.handle(), shown(top_n), t_top_n_tail.handle()}));
    return update_dict;
  }
  info(g, t_start.handle());

  py::object s21_res = validate_result(g, result, file_idx, t_label.handle());
  if (s21_res.is_none()) {
    return update_dict;
  }
  if (rt::not_equals(get(s21_res, k_status), k_success.handle())) {
    error(g, rt::concat({t_status_head.handle(), shown(file_idx), t_status_mid.handle(),
                         shown(get(s21_res, k_status)), t_status_tail.handle()}));
    return update_dict;
  }
  py::object peaks = get_list(s21_res, k_peaks);
  py::object confs = get_list(s21_res, k_confs);
  py::object freqs_list = get_list(s21_res, k_freqs_list);
  if (!traces(peaks) || !traces(confs) || !traces(freqs_list)) {
    warning(g, t_bad_lists.handle());
    return update_dict;
  }

  // zip() of trace 0 of each: the shortest trace decides.
  std::vector<Peak> peak_conf_freq;
  {
    py::object ip = rt::steal(PyObject_GetIter(rt::getitem(peaks, Py_ssize_t{0}).ptr()));
    py::object ic = rt::steal(PyObject_GetIter(rt::getitem(confs, Py_ssize_t{0}).ptr()));
    py::object iff = rt::steal(PyObject_GetIter(rt::getitem(freqs_list, Py_ssize_t{0}).ptr()));
    for (;;) {
      py::object p = rt::next_of(ip);
      if (!p) {
        break;
      }
      py::object c = rt::next_of(ic);
      if (!c) {
        break;
      }
      py::object f = rt::next_of(iff);
      if (!f) {
        break;
      }
      peak_conf_freq.push_back({std::move(p), std::move(c), std::move(f)});
    }
  }
  info(g,
       rt::concat({t_count.handle(), count_text(static_cast<Py_ssize_t>(peak_conf_freq.size()))}));

  std::vector<Peak> valid_data;
  Py_ssize_t idx = 0;
  for (const Peak& peak : peak_conf_freq) {
    const Py_ssize_t at = idx++;
    const py::object& p = peak[0];
    const py::object& c = peak[1];
    const py::object& f = peak[2];
    // A NaN or infinite confidence never passes; an infinite frequency is
    // never inside the band, whatever its bounds. The frequency is the value
    // written: a bool is no frequency.
    const bool conf_valid = is_int_or_float(c) && !fails_gate(c, conf_threshold);
    const bool freq_is_number = is_int_or_float(f) && !PyBool_Check(f.ptr());
    const bool freq_in_range = freq_is_number && compare(min_freq, f, Py_LE) &&
                               compare(f, max_freq, Py_LE) && is_real_finite(f);
    if (freq_is_number && !freq_in_range) {
      const rt::Name& band = compare(f, min_freq, Py_LT) ? t_below_band : t_above_band;
      error(g, rt::concat({t_peak_head.handle(), count_text(at), band.handle(), shown(p),
                           t_freq.handle(), ghz(f), t_band_tail.handle()}));
    }
    if (conf_valid && freq_is_number && freq_in_range) {
      valid_data.push_back(peak);
    }
  }
  if (valid_data.empty()) {
    warning(g, rt::concat({t_none_valid_head.handle(), shown(conf_threshold),
                           t_none_valid_tail.handle()}));
    return update_dict;
  }

  // The first max_n accepted peaks in answer order, then by frequency.
  const Py_ssize_t wanted = PyNumber_AsSsize_t(top_n.ptr(), nullptr);  // clamped when huge
  if (wanted == -1 && PyErr_Occurred()) {
    rt::rethrow();
  }
  const size_t max_n = std::min({static_cast<size_t>(wanted),
                                 static_cast<size_t>(rt::length(qubits_lists)), valid_data.size()});
  valid_data.resize(max_n);
  sort_by_frequency(valid_data);

  for (size_t i = 0; i < valid_data.size(); ++i) {
    const Peak& peak = valid_data[i];
    py::str qubit = text(rt::getitem(qubits_lists, static_cast<Py_ssize_t>(i)));
    py::str index = count_text(static_cast<Py_ssize_t>(i));
    rt::setitem(update_dict, rt::concat({t_key_head.handle(), qubit, t_key_mid.handle(), index}),
                peak[2]);
    info(g, rt::concat({t_info_head.handle(), qubit, t_info_index.handle(), index,
                        t_info_peak.handle(), render(peak[0], ".0f"), t_info_conf.handle(),
                        render(peak[1], ".6f"), t_info_freq.handle(), ghz(peak[2]),
                        t_info_tail.handle()}));
  }
  info(g, rt::concat({t_done_head.handle(), count_text(PyDict_GET_SIZE(update_dict.ptr())),
                      t_done_tail.handle()}));
  return update_dict;
}

}  // namespace

void define_s21multi_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  // One default name list, made here and shared by every call that omits the
  // names; the updater only reads it.
  py::object names = rt::steal(PyList_New(0));
  for (const char* name : lit::kDefaultNames) {
    if (PyList_Append(names.ptr(), py::str(name).ptr()) < 0) {
      rt::rethrow();
    }
  }
  rt::def(module,
          rt::FunctionSpec{
              .name = "s21multi_update",
              .qualname = "",
              .doc = t::kDoc,
              .params =
                  {
                      rt::Param("result", rt::global(ns, "dict")),
                      rt::Param("file_idx", rt::global(ns, "int"), int_object(0)),
                      rt::Param("conf_threshold", rt::global(ns, "float"), float_object(0.8)),
                      rt::Param("top_n", rt::global(ns, "int"), int_object(13)),
                      rt::Param("MIN_FREQ", rt::global(ns, "float"), int_object(5000000000)),
                      rt::Param("MAX_FREQ", rt::global(ns, "float"), int_object(7000000000)),
                      rt::Param("qubits_lists", rt::global(ns, "list"), names),
                  },
              .returns = py::object(),
              .body = run,
          });
}

}  // namespace orvane::upd
