// s21multi_update: numbered readout frequencies from the peaks of one wide
// transmission scan, assigned in ascending order of frequency to the given
// names.
#include <array>
#include <vector>

#include "analysis/update/literals.hpp"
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
const rt::Name k_operator("operator");
const rt::Name k_itemgetter("itemgetter");
const rt::Keywords k_key_keyword{"key"};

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

// isinstance(value, list) and value and isinstance(value[0], list): a
// non-empty list of traces.
bool traces(const rt::Scope& s, py::handle value) {
  return rt::isinstance(s, value, rt::builtins::list) && rt::truth(value) &&
         rt::isinstance(s, rt::getitem(value, Py_ssize_t{0}), rt::builtins::list);
}

// isinstance(value, (int, float)) as the module's code calls it.
bool is_int_or_float(const rt::Scope& s, py::handle value) {
  return rt::isinstance(s, value, rt::builtins::int_, rt::builtins::float_);
}

// The peaks as the Python list of (position, confidence, frequency) tuples
// the module's code holds, for a rebound built-in to be handed.
py::object as_list(const std::vector<Peak>& peaks) {
  py::object list = rt::new_list();
  for (const Peak& peak : peaks) {
    rt::append(list, py::make_tuple(peak[0], peak[1], peak[2]));
  }
  return list;
}

// The items of what a rebound built-in gave, each unpacked into a peak.
std::vector<Peak> peaks_of(py::handle iterable) {
  std::vector<Peak> peaks;
  rt::for_each(iterable, [&](py::handle item) {
    peaks.push_back(rt::unpack<3>(item));
    return true;
  });
  return peaks;
}

// len(peaks) of the Python list as the module's code calls it.
Py_ssize_t len_of(const rt::Scope& s, const std::vector<Peak>& peaks) {
  if (!rt::builtins::len.rebound_in(s)) {
    return static_cast<Py_ssize_t>(peaks.size());
  }
  return rt::len(s, as_list(peaks));
}

// `for idx, peak in enumerate(peaks): fn(idx, peak)` as the module's code
// calls it; a rebound enumerate is handed the Python list.
template <class Fn>
void enumerate_peaks(const rt::Scope& s, const std::vector<Peak>& peaks, Fn&& fn) {
  if (!rt::builtins::enumerate.rebound_in(s)) {
    for (size_t i = 0; i < peaks.size(); ++i) {
      fn(rt::new_int(static_cast<long long>(i)), peaks[i]);
    }
    return;
  }
  rt::for_enumerate(s, as_list(peaks), [&](py::handle idx, py::handle item) {
    fn(rt::borrow(idx.ptr()), Peak(rt::unpack<3>(item)));
    return true;
  });
}

// The peaks, moved out of `peaks`, in ascending order of frequency, as
// sorted(peaks, key=lambda x: x[2]) orders them with the interpreter's own
// sorted.
std::vector<Peak> in_frequency_order(std::vector<Peak>& peaks) {
  py::object frequencies = rt::new_list();
  for (const Peak& peak : peaks) {
    rt::append(frequencies, peak[2]);
  }
  std::vector<Peak> ordered;
  ordered.reserve(peaks.size());
  for (Py_ssize_t position : rt::sorted_positions(frequencies)) {
    ordered.push_back(std::move(peaks.at(static_cast<size_t>(position))));
  }
  return ordered;
}

// `freq / 1000000000` with ".2f". A quotient that cannot be computed (too
// large for a float: a huge int) shows the frequency's own text, so that the
// line never stops the updater.
py::str ghz(py::handle freq) {
  if (std::optional<double> f = rt::exact_float(freq)) {
    return render(rt::new_float(*f / static_cast<double>(kGiga)), ".2f");
  }
  std::optional<py::object> q = attempt([&] { return rt::true_divide(freq, rt::new_int(kGiga)); });
  return q ? render(*q, ".2f") : shown(freq);
}

py::object run(const rt::Args& a) {
  const rt::Scope s = a.scope();
  py::handle result = a[0];
  py::handle file_idx = a[1];
  py::handle conf_threshold = a[2];
  py::handle top_n = a[3];
  py::handle min_freq = a[4];
  py::handle max_freq = a[5];
  py::handle qubits_lists = a[6];

  py::object update_dict = rt::new_dict();
  if (!rt::isinstance(s, qubits_lists, rt::builtins::list) || !rt::truth(qubits_lists)) {
    error(s, [&] { return t_bad_names.handle(); });
    return update_dict;
  }
  if (!validate_numeric_range(s, conf_threshold, rt::new_int(0), rt::new_int(1),
                              k_conf_threshold.handle())) {
    return update_dict;
  }
  if (!rt::isinstance(s, top_n, rt::builtins::int_) ||
      rt::compare_bool(top_n, rt::new_int(0), Py_LE)) {
    error(s,
          [&] { return rt::concat({t_top_n_head.handle(), shown(top_n), t_top_n_tail.handle()}); });
    return update_dict;
  }
  info(s, [&] { return t_start.handle(); });

  py::object s21_res = validate_result(s, result, file_idx, t_label.handle());
  if (s21_res.is_none()) {
    return update_dict;
  }
  if (rt::not_equals(rt::get(s21_res, k_status.handle()), k_success.handle())) {
    error(s, [&] {
      return rt::concat({t_status_head.handle(), shown(file_idx), t_status_mid.handle(),
                         shown(rt::get(s21_res, k_status.handle())), t_status_tail.handle()});
    });
    return update_dict;
  }
  py::object peaks = get_list(s21_res, k_peaks);
  py::object confs = get_list(s21_res, k_confs);
  py::object freqs_list = get_list(s21_res, k_freqs_list);
  if (!traces(s, peaks) || !traces(s, confs) || !traces(s, freqs_list)) {
    warning(s, [&] { return t_bad_lists.handle(); });
    return update_dict;
  }

  // list(zip(peaks[0], confs[0], freqs_list[0])): the shortest trace decides.
  std::vector<Peak> peak_conf_freq;
  {
    py::object list_fn = rt::builtins::list.rebound_in(s);
    py::object zip_fn = rt::builtins::zip.rebound_in(s);
    py::object first = rt::getitem(peaks, Py_ssize_t{0});
    py::object second = rt::getitem(confs, Py_ssize_t{0});
    py::object third = rt::getitem(freqs_list, Py_ssize_t{0});
    if (!list_fn && !zip_fn) {
      py::object ip = rt::iter(first);
      py::object ic = rt::iter(second);
      py::object iff = rt::iter(third);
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
    } else {
      py::object list_found = list_fn ? list_fn : rt::builtins::list.in(s);
      py::object zip_found = zip_fn ? zip_fn : rt::builtins::zip.in(s);
      peak_conf_freq = peaks_of(rt::call(list_found, rt::call(zip_found, first, second, third)));
    }
  }
  info(s, [&] { return rt::concat({t_count.handle(), rt::int_text(len_of(s, peak_conf_freq))}); });

  std::vector<Peak> valid_data;
  enumerate_peaks(s, peak_conf_freq, [&](py::handle idx, const Peak& peak) {
    const py::object& p = peak[0];
    const py::object& c = peak[1];
    const py::object& f = peak[2];
    // conf_valid = isinstance(c, (int, float)) and c >= conf_threshold; a NaN
    // or infinite confidence never passes. A bool is no frequency.
    const bool conf_valid = is_int_or_float(s, c) && meets_gate(c, conf_threshold);
    const bool freq_is_number = is_int_or_float(s, f) && !rt::is_bool(f);
    const bool freq_in_range = freq_is_number && rt::compare_bool(min_freq, f, Py_LE) &&
                               rt::compare_bool(f, max_freq, Py_LE);
    if (freq_is_number && !freq_in_range) {
      const rt::Name& band = rt::compare_bool(f, min_freq, Py_LT) ? t_below_band : t_above_band;
      error(s, [&] {
        return rt::concat({t_peak_head.handle(), shown(idx), band.handle(), shown(p),
                           t_freq.handle(), ghz(f), t_band_tail.handle()});
      });
    }
    if (conf_valid && freq_is_number && freq_in_range) {
      valid_data.push_back(peak);
    }
  });
  if (valid_data.empty()) {
    warning(s, [&] {
      return rt::concat(
          {t_none_valid_head.handle(), shown(conf_threshold), t_none_valid_tail.handle()});
    });
    return update_dict;
  }

  // max_n = min(top_n, len(qubits_lists), len(valid_data)); then
  // sorted(valid_data[:max_n], key=lambda x: x[2]), `sorted` looked up first.
  // The slice keeps the first max_n accepted peaks in answer order, its end
  // taken as a slice takes it (None: all of them).
  py::object min_fn = rt::builtins::min.in(s);
  const Py_ssize_t names = rt::len(s, qubits_lists);
  const Py_ssize_t valid = len_of(s, valid_data);
  py::object max_n = rt::call(min_fn, top_n, rt::new_int(names), rt::new_int(valid));
  py::object sorted_fn = rt::builtins::sorted.rebound_in(s);
  size_t start = 0;
  size_t stop = 0;
  size_t step = 0;
  size_t kept = 0;
  if (!py::slice(py::none(), max_n, py::none())
           .compute(valid_data.size(), &start, &stop, &step, &kept)) {
    throw py::error_already_set();
  }
  valid_data.resize(kept);
  if (!sorted_fn) {
    valid_data = in_frequency_order(valid_data);
  } else {
    py::object by_frequency =
        rt::call(rt::getattr(rt::imported(k_operator), k_itemgetter), rt::new_int(2));
    valid_data = peaks_of(
        rt::call_with_keywords<2>(sorted_fn, k_key_keyword, {as_list(valid_data), by_frequency}));
  }

  enumerate_peaks(s, valid_data, [&](py::handle idx, const Peak& peak) {
    py::object name = rt::getitem(qubits_lists, idx);
    py::str qubit = text(name);
    py::str index = text(idx);
    // An accepted frequency that is no finite float (an infinite one inside
    // an infinite band, an int too large for a float) is never written.
    if (!is_real_finite(peak[2])) {
      warn_bad_value(s, name, peak[2]);
      return;
    }
    rt::setitem(update_dict, rt::concat({t_key_head.handle(), qubit, t_key_mid.handle(), index}),
                peak[2]);
    info(s, [&] {
      return rt::concat({t_info_head.handle(), qubit, t_info_index.handle(), index,
                         t_info_peak.handle(), render(peak[0], ".0f"), t_info_conf.handle(),
                         render(peak[1], ".6f"), t_info_freq.handle(), ghz(peak[2]),
                         t_info_tail.handle()});
    });
  });
  info(s, [&] {
    return rt::concat(
        {t_done_head.handle(), rt::int_text(rt::len(s, update_dict)), t_done_tail.handle()});
  });
  return update_dict;
}

}  // namespace

void define_s21multi_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  // One default name list, made here and shared by every call that omits the
  // names; the updater only reads it.
  py::object names = rt::new_list();
  for (const char* name : lit::kDefaultNames) {
    rt::append(names, py::str(name));
  }
  rt::def(module, rt::FunctionSpec{
                      .name = "s21multi_update",
                      .qualname = "",
                      .doc = t::kDoc,
                      .params =
                          {
                              rt::Param{.name = "result", .annotation = rt::global(ns, "dict")},
                              rt::Param{.name = "file_idx",
                                        .annotation = rt::global(ns, "int"),
                                        .default_value = rt::new_int(0)},
                              rt::Param{.name = "conf_threshold",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_float(0.8)},
                              rt::Param{.name = "top_n",
                                        .annotation = rt::global(ns, "int"),
                                        .default_value = rt::new_int(13)},
                              rt::Param{.name = "MIN_FREQ",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_int(5000000000)},
                              rt::Param{.name = "MAX_FREQ",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_int(7000000000)},
                              rt::Param{.name = "qubits_lists",
                                        .annotation = rt::global(ns, "list"),
                                        .default_value = names},
                          },
                      .returns = py::object(),
                      .body = run,
                  });
}

}  // namespace orvane::upd
