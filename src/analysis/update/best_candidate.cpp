// The six best-candidate updaters (OptPi, Drag, S21, spectrum, Rabi, delta):
// one engine driven by a table of what each reads, checks, writes and logs.
// Per qubit: the bounds check, the most confident candidate, the confidence
// gate, the value check, then one entry and one information line.
#include "analysis/update/literals.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::upd {

namespace {

// Keys of the answer and names of the bounds check.
const rt::Name k_params("params");
// Several rows share this key: OptPi, S21, Rabi and Delta read confs from the answer, and OptPi,
// Drag and Delta also name it in their bounds checks.
const rt::Name k_confs("confs");
const rt::Name k_intersections_list("intersections_list");
const rt::Name k_intersections_confs_list("intersections_confs_list");
const rt::Name k_intersections("intersections");
const rt::Name k_peaks("peaks");
const rt::Name k_freqs_list("freqs_list");
const rt::Name k_valleys_idx("valleys_idx");
const rt::Name k_valleys_confs("valleys_confs");
const rt::Name k_valleys_freqs("valleys_freqs");
const rt::Name k_peaks_list("peaks_list");
const rt::Name k_confidences_list("confidences_list");
const rt::Name k_confs_list("confs_list");
const rt::Name k_status("status");
const rt::Name k_success("success");

// Experiment labels and bounds contexts.
const rt::Name k_OptPi("OptPi");
const rt::Name k_Drag("Drag");
const rt::Name k_S21PEAK("S21PEAK");
const rt::Name k_S21("S21");
const rt::Name k_SPECTRUM("SPECTRUM");
const rt::Name k_Rabi("Rabi");
const rt::Name k_Delta("Delta");

// Parameter-store keys.
const rt::Name k_gate_R("gate.R.");
const rt::Name k_gate_Measure("gate.Measure.");
const rt::Name k_amp(".params.amp");
const rt::Name k_beta(".params.beta");
const rt::Name k_frequency(".params.frequency");
const rt::Name k_delta(".params.delta");

// The method of the confidences Drag calls.
const rt::Name k_index("index");

// Texts.
const rt::Name t_below_conf(lit::k_below_conf);
const rt::Name t_below_lt(lit::k_below_lt);
const rt::Name t_below_skip(lit::k_below_skip);
const rt::Name t_missing_optpi(lit::k_missing_optpi);
const rt::Name t_missing_drag(lit::k_missing_drag);
const rt::Name t_missing_s21(lit::k_missing_s21);
const rt::Name t_missing_spectrum(lit::k_missing_spectrum);
const rt::Name t_missing_delta(lit::k_missing_delta);
const rt::Name t_spectrum_empty(lit::k_spectrum_empty);
const rt::Name t_rabi_failed(lit::k_rabi_failed);
const rt::Name t_delta_format(lit::k_delta_format);
const rt::Name t_delta_mismatch(lit::k_delta_mismatch);
const rt::Name t_delta_done_head(lit::k_delta_done_head);
const rt::Name t_delta_done_tail(lit::k_delta_done_tail);
const rt::Name t_optpi_0(lit::k_optpi_info_0);
const rt::Name t_optpi_1(lit::k_optpi_info_1);
const rt::Name t_optpi_2(lit::k_optpi_info_2);
const rt::Name t_optpi_3(lit::k_optpi_info_3);
const rt::Name t_drag_0(lit::k_drag_info_0);
const rt::Name t_drag_1(lit::k_drag_info_1);
const rt::Name t_drag_2(lit::k_drag_info_2);
const rt::Name t_drag_3(lit::k_drag_info_3);
const rt::Name t_drag_4(lit::k_drag_info_4);
const rt::Name t_s21_0(lit::k_s21_info_0);
const rt::Name t_s21_1(lit::k_s21_info_1);
const rt::Name t_s21_2(lit::k_s21_info_2);
const rt::Name t_s21_3(lit::k_s21_info_3);
const rt::Name t_spectrum_0(lit::k_spectrum_info_0);
const rt::Name t_spectrum_1(lit::k_spectrum_info_1);
const rt::Name t_spectrum_2(lit::k_spectrum_info_2);
const rt::Name t_spectrum_3(lit::k_spectrum_info_3);
const rt::Name t_rabi_0(lit::k_rabi_info_0);
const rt::Name t_rabi_1(lit::k_rabi_info_1);
const rt::Name t_rabi_2(lit::k_rabi_info_2);
const rt::Name t_rabi_3(lit::k_rabi_info_3);
const rt::Name t_delta_0(lit::k_delta_info_0);
const rt::Name t_delta_1(lit::k_delta_info_1);
const rt::Name t_delta_2(lit::k_delta_info_2);
const rt::Name t_delta_3(lit::k_delta_info_3);
const rt::Name t_delta_4(lit::k_delta_info_4);

// The fixed bases and factors of the updaters.
constexpr double kAmpFactor = 0.2;               // OptPi: base amplitude factor
constexpr double kInitialBeta = 0.0;             // Drag: initial beta
constexpr double kReadoutBase = 4432000000.0;    // S21: initial readout frequency, Hz
constexpr double kSpectrumShown = 4100000000.0;  // spectrum: initial frequency, log only
constexpr double kDeltaShown = 0.1;              // delta: initial delta, log only
constexpr double kGHz = 1e-09;                   // Hz to GHz in the log lines

// The per-updater steps beside the common ones.
enum class Kind { kOptPi, kDrag, kS21, kSpectrum, kRabi, kDelta };

// What an information line shows of one accepted qubit.
struct Line {
  py::handle qubit;
  py::handle best;   // the chosen candidate
  py::handle conf;   // its confidence
  py::handle value;  // the value written
};

// One row of the engine's table. Every pointer field refers to a Name of static storage in this
// file, so a row stays valid as long as the module does. run compares these pointers by address,
// not by text, to find which list holds the candidates and which the confidences.
struct Updater {
  const char* name;
  const char* doc;
  Kind kind;
  const rt::Name* label;        // experiment label for validate_result
  const rt::Name* context;      // context of the bounds check
  const rt::Name* keys[3];      // answer keys, in reading order (unused ones null)
  const rt::Name* bounds[3];    // their names in the bounds check
  const rt::Name* candidates;   // the key of the candidates the selection reads
  const rt::Name* confidences;  // the key of their confidences
  const rt::Name* missing;      // missing-candidate text; null: passed over silently
  const rt::Name* prefix;       // parameter-store key: prefix, qubit, suffix
  const rt::Name* suffix;
  // run calls value only on a candidate that is already a real finite number, and it still rejects
  // a non-finite result from value.
  py::object (*value)(py::handle best);
  // line receives borrowed handles that live only for the one call.
  py::str (*line)(const Line& l);
};

// ---------------------------------------------------------------------------
// Values and information lines

py::object amp_value(py::handle best) {
  return scaled(kAmpFactor, best);
}
py::object beta_value(py::handle best) {
  return plus(kInitialBeta, best);
}
py::object readout_value(py::handle best) {
  return plus(kReadoutBase, best);
}
// Returns a new reference to the candidate itself, so Spectrum, Rabi and Delta write the chosen
// object unchanged.
py::object same_value(py::handle best) {
  return rt::borrow(best.ptr());
}

py::str optpi_line(const Line& l) {
  return rt::concat({t_optpi_0.handle(), shown(l.qubit), t_optpi_1.handle(), render(l.best, ".5f"),
                     t_optpi_2.handle(), render(l.conf, ".4f"), t_optpi_3.handle(),
                     render(l.value, ".5f")});
}

// The initial beta is rendered from the constant, so it always reads 0.000000e+00.
py::str drag_line(const Line& l) {
  return rt::concat({t_drag_0.handle(), shown(l.qubit), t_drag_1.handle(),
                     render(rt::new_float(kInitialBeta), ".6e"), t_drag_2.handle(),
                     render(l.best, ".6e"), t_drag_3.handle(), render(l.value, ".6e"),
                     t_drag_4.handle(), render(l.conf, ".2f")});
}

// Frequencies are shown in GHz. The base 4432000000.0 times 1e-09 shows as 4.4320, and the written
// value goes through render_times with the same factor.
py::str s21_line(const Line& l) {
  return rt::concat({t_s21_0.handle(), shown(l.qubit), t_s21_1.handle(),
                     render(rt::new_float(kReadoutBase * kGHz), ".4f"), t_s21_2.handle(),
                     render_times(l.value, kGHz, ".4f"), t_s21_3.handle(), render(l.conf, ".2f")});
}

// Shows the candidate rather than the written value. Under same_value these are the same object,
// and the base shows as 4.1000.
py::str spectrum_line(const Line& l) {
  return rt::concat({t_spectrum_0.handle(), shown(l.qubit), t_spectrum_1.handle(),
                     render(rt::new_float(kSpectrumShown * kGHz), ".4f"), t_spectrum_2.handle(),
                     render_times(l.best, kGHz, ".4f"), t_spectrum_3.handle(),
                     render(l.conf, ".2f")});
}

// The candidate appears twice because same_value writes it as is.
py::str rabi_line(const Line& l) {
  return rt::concat({t_rabi_0.handle(), shown(l.qubit), t_rabi_1.handle(), render(l.best, ".5f"),
                     t_rabi_2.handle(), render(l.conf, ".4f"), t_rabi_3.handle(),
                     render(l.best, ".5f")});
}

// The initial delta always shows as 0.10000, and the written delta is the candidate itself.
py::str delta_line(const Line& l) {
  return rt::concat({t_delta_0.handle(), shown(l.qubit), t_delta_1.handle(), render(l.best, ".5f"),
                     t_delta_2.handle(), render(l.conf, ".4f"), t_delta_3.handle(),
                     render(rt::new_float(kDeltaShown), ".5f"), t_delta_4.handle(),
                     render(l.best, ".5f")});
}

// ---------------------------------------------------------------------------
// The table

// clang-format off
const Updater kOptPi{
    .name = "optpipulse_update", .doc = lit::kDoc_optpipulse, .kind = Kind::kOptPi,
    .label = &k_OptPi, .context = &k_OptPi,
    .keys = {&k_params, &k_confs}, .bounds = {&k_params, &k_confs},
    .candidates = &k_params, .confidences = &k_confs, .missing = &t_missing_optpi,
    .prefix = &k_gate_R, .suffix = &k_amp, .value = amp_value, .line = optpi_line};

// Bounds names pair with keys by position: intersections_list is checked under intersections, and
// intersections_confs_list under confs.
const Updater kDrag{
    .name = "drag_update", .doc = lit::kDoc_drag, .kind = Kind::kDrag,
    .label = &k_Drag, .context = &k_Drag,
    .keys = {&k_intersections_list, &k_intersections_confs_list},
    .bounds = {&k_intersections, &k_confs},
    .candidates = &k_intersections_list, .confidences = &k_intersections_confs_list,
    .missing = &t_missing_drag,
    .prefix = &k_gate_R, .suffix = &k_beta, .value = beta_value, .line = drag_line};

// In run, peaks lands in lists[0], confs in lists[1] and freqs_list in lists[2]. The selection
// therefore reads candidates from lists[2] and confidences from lists[1], while peaks is only
// bounds-checked, as valleys_idx.
const Updater kS21{
    .name = "s21_update", .doc = lit::kDoc_s21, .kind = Kind::kS21,
    .label = &k_S21PEAK, .context = &k_S21,
    .keys = {&k_peaks, &k_confs, &k_freqs_list},
    .bounds = {&k_valleys_idx, &k_valleys_confs, &k_valleys_freqs},
    .candidates = &k_freqs_list, .confidences = &k_confs, .missing = &t_missing_s21,
    .prefix = &k_gate_Measure, .suffix = &k_frequency, .value = readout_value, .line = s21_line};

const Updater kSpectrum{
    .name = "spectrum_update", .doc = lit::kDoc_spectrum, .kind = Kind::kSpectrum,
    .label = &k_SPECTRUM, .context = &k_SPECTRUM,
    .keys = {&k_peaks_list, &k_confidences_list},
    .bounds = {&k_peaks_list, &k_confidences_list},
    .candidates = &k_peaks_list, .confidences = &k_confidences_list,
    .missing = &t_missing_spectrum,
    .prefix = &k_gate_R, .suffix = &k_frequency, .value = same_value, .line = spectrum_line};

// With missing null, a qubit without a candidate is passed over with no warning. A failed status
// is caught in run before any qubit is read.
const Updater kRabi{
    .name = "rabi_update", .doc = lit::kDoc_rabi, .kind = Kind::kRabi,
    .label = &k_Rabi, .context = &k_Rabi,
    .keys = {&k_peaks, &k_confs}, .bounds = {&k_peaks_list, &k_confs_list},
    .candidates = &k_peaks, .confidences = &k_confs, .missing = nullptr,
    .prefix = &k_gate_R, .suffix = &k_amp, .value = same_value, .line = rabi_line};

const Updater kDelta{
    .name = "delta_update", .doc = lit::kDoc_delta, .kind = Kind::kDelta,
    .label = &k_Delta, .context = &k_Delta,
    .keys = {&k_params, &k_confs}, .bounds = {&k_params, &k_confs},
    .candidates = &k_params, .confidences = &k_confs, .missing = &t_missing_delta,
    .prefix = &k_gate_R, .suffix = &k_delta, .value = same_value, .line = delta_line};
// clang-format on

// ---------------------------------------------------------------------------
// The engine

// One qubit's chosen candidate and its confidence; `skip` when the qubit is
// passed over (its warning logged).
struct Choice {
  // best and conf stay null when skip is set; run reads them only after checking skip.
  py::object best;
  py::object conf;
  bool skip = false;
};

// Drag's own selection: the first position of the largest confidence, and
// element 0 of the intersection at that position.
Choice drag_choice(const rt::Scope& s, py::handle qubit, py::handle intersections, py::handle confs,
                   py::handle idx) {
  // idx is the qubit's position in the enumeration of qubit names, so the answer lists are indexed
  // in parallel with that sequence.
  py::object qubit_intersections = rt::getitem(intersections, idx);
  py::object qubit_confs = rt::getitem(confs, idx);
  auto missing = [&] {
    warning(s, [&] { return rt::concat({shown(qubit), t_missing_drag.handle()}); });
    return Choice{.skip = true};
  };
  // An empty or otherwise falsy list on either side counts as missing.
  if (!rt::truth(qubit_intersections) || !rt::truth(qubit_confs)) {
    return missing();
  }
  // qubit_confs.index(max(qubit_confs)): the method is looked up first.
  rt::Method index_of(qubit_confs, k_index);
  // max followed by index gives the first position of the largest confidence. For example, confs
  // [0.2, 0.9, 0.9] give 0.9 at position 1, so a tie goes to the earliest entry.
  py::object best_conf_idx = index_of(rt::call(s, rt::builtins::max, qubit_confs));
  // An intersection list that cannot supply the chosen position, or an
  // intersection without element 0 (one that cannot be indexed at all, such
  // as None or a number, among them), offers no beta offset.
  py::object beta_offset;
  // In that example this reads intersections[1][0]. The element itself is not checked here; the
  // finite-number test in run rejects None or text.
  try {
    beta_offset = rt::getitem(rt::getitem(qubit_intersections, best_conf_idx), Py_ssize_t{0});
  } catch (py::error_already_set& e) {
    // LookupError covers both IndexError and KeyError. Any other exception raised inside the try
    // reaches the caller unchanged.
    if (!e.matches(PyExc_LookupError) && !e.matches(PyExc_TypeError)) {
      throw;
    }
    return missing();
  }
  // The confidence is read at the same position, so it pairs with the chosen intersection.
  py::object best_conf = rt::getitem(qubit_confs, best_conf_idx);
  return Choice{.best = std::move(beta_offset), .conf = std::move(best_conf)};
}

// Delta's checks of the qubit's own lists, then the selection.
Choice delta_choice(const rt::Scope& s, py::handle qubit, py::handle all_params,
                    py::handle all_confs, py::handle idx) {
  py::object qubit_valley_params = rt::getitem(all_params, idx);
  py::object qubit_valley_confs = rt::getitem(all_confs, idx);
  // Only list instances pass. A tuple or numpy array holding the same values is reported as a
  // format problem.
  if (!rt::isinstance(s, qubit_valley_params, rt::builtins::list) ||
      !rt::isinstance(s, qubit_valley_confs, rt::builtins::list)) {
    warning(s, [&] { return rt::concat({shown(qubit), t_delta_format.handle()}); });
    return Choice{.skip = true};
  }
  // Unequal lengths, such as three params with two confidences, are reported and skipped rather
  // than paired by truncation.
  if (rt::len(s, qubit_valley_params) != rt::len(s, qubit_valley_confs)) {
    warning(s, [&] { return rt::concat({shown(qubit), t_delta_mismatch.handle()}); });
    return Choice{.skip = true};
  }
  auto [best, conf, _] = select_best_by_conf(s, qubit_valley_params, qubit_valley_confs);
  return Choice{.best = std::move(best), .conf = std::move(conf)};
}

py::object run(const Updater& u, const rt::Args& a) {
  const rt::Scope s = a.scope();
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle conf_threshold = a[3];

  // Every exit returns this dict, whether empty or partly filled, so the caller always receives a
  // dict.
  py::object update_dict = rt::new_dict();
  // A None result ends the call before any list is read, and the empty dict is returned.
  py::object file_result = validate_result(s, result, file_idx, u.label->handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  // Only Rabi checks the answer's status. Anything not equal to success logs an error and writes
  // nothing.
  if (u.kind == Kind::kRabi &&
      rt::not_equals(rt::get(file_result, k_status.handle()), k_success.handle())) {
    error(s, [&] { return t_rabi_failed.handle(); });
    return update_dict;
  }
  py::object lists[3];
  size_t count = 0;
  size_t candidates = 0;
  size_t confidences = 0;
  // Reads keys up to the first null slot, at most three, and records by address which read list
  // holds the candidates and which the confidences. For S21, count ends at 3, candidates at 2 and
  // confidences at 1. A key that matches neither leaves its index at 0.
  for (; count < 3 && u.keys[count]; ++count) {
    lists[count] = get_list(file_result, *u.keys[count]);
    candidates = u.keys[count] == u.candidates ? count : candidates;
    confidences = u.keys[count] == u.confidences ? count : confidences;
  }
  // Spectrum stops before reading qubit names when either list is falsy.
  if (u.kind == Kind::kSpectrum && (!rt::truth(lists[0]) || !rt::truth(lists[1]))) {
    warning(s, [&] { return t_spectrum_empty.handle(); });
    return update_dict;
  }
  py::object qubits = qubit_names(s, data_converted);

  rt::for_enumerate(s, qubits, [&](py::handle idx, py::handle qubit) {
    // The check receives all count lists with their bounds names and the row's context. A false
    // result passes the qubit over.
    if (!validate_list_bounds(s, idx, u.bounds, lists, count, qubit, u.context->handle())) {
      return true;
    }
    Choice c;
    // Drag and Delta use only lists[0] and lists[1]; by their rows these are the candidates and
    // the confidences.
    if (u.kind == Kind::kDrag) {
      c = drag_choice(s, qubit, lists[0], lists[1], idx);
    } else if (u.kind == Kind::kDelta) {
      c = delta_choice(s, qubit, lists[0], lists[1], idx);
    } else {
      py::object qubit_candidates = rt::getitem(lists[candidates], idx);
      py::object qubit_confidences = rt::getitem(lists[confidences], idx);
      auto [best, conf, _] = select_best_by_conf(s, qubit_candidates, qubit_confidences);
      c = Choice{.best = std::move(best), .conf = std::move(conf)};
    }
    if (c.skip) {
      return true;
    }
    // Drag is excluded because drag_choice already warns on each miss it finds. A None element 0
    // that it returns is caught by the finite-number test below.
    if (u.kind != Kind::kDrag && c.best.is_none()) {
      if (u.missing) {
        warning(s, [&] { return rt::concat({shown(qubit), u.missing->handle()}); });
      }
      return true;
    }
    // A confidence that cannot be compared with the threshold passes its
    // qubit over, naming it; the others take the gate.
    std::optional<bool> below = gate_fails(c.conf, conf_threshold);
    if (!below) {
      warn_bad_value(s, qubit, c.conf);
      return true;
    }
    // When the gate fails, the warning shows the confidence to four places next to the threshold
    // as given, and the qubit is skipped.
    if (*below) {
      warning(s, [&] {
        return rt::concat({shown(qubit), t_below_conf.handle(), render(c.conf, ".4f"),
                           t_below_lt.handle(), shown(conf_threshold), t_below_skip.handle()});
      });
      return true;
    }
    // Only a real finite number is ever written.
    py::object value;
    if (is_real_finite(c.best)) {
      value = u.value(c.best);
    }
    // If the candidate failed, value is still null and the warning names the candidate. If the
    // transform's result failed, the warning names that result.
    if (!value || !is_real_finite(value)) {
      warn_bad_value(s, qubit, value ? value : c.best);
      return true;
    }
    // For a qubit whose text is Q1, the S21 key is gate.Measure.Q1.params.frequency. Two qubits
    // with the same text write the same key, and the later one wins.
    py::str key = rt::concat({u.prefix->handle(), text(qubit), u.suffix->handle()});
    rt::setitem(update_dict, key, value);
    // The line receives the candidate and the written value separately, so OptPi, Drag and S21 can
    // show both.
    info(s, [&] {
      return u.line(Line{.qubit = qubit, .best = c.best, .conf = c.conf, .value = value});
    });
    return true;
  });

  // Only Delta ends with a summary line. Its count is the number of distinct keys in the dict, so
  // a duplicated qubit text counts once.
  if (u.kind == Kind::kDelta) {
    info(s, [&] {
      return rt::concat({t_delta_done_head.handle(), rt::int_text(rt::len(s, update_dict)),
                         t_delta_done_tail.handle()});
    });
  }
  return update_dict;
}

// Registers one row as a module function. The body reaches the row through the function's data
// pointer, so all six updaters share run.
void define(py::handle module, const Updater& u) {
  py::dict ns = rt::module_dict(module);
  // The annotation types are looked up in the module namespace when define runs, not on each call.
  py::object dict_type = rt::global(ns, "dict");
  py::object int_type = rt::global(ns, "int");
  py::object float_type = rt::global(ns, "float");
  // The defaults are file_idx 0 and conf_threshold 0.7, both made here once per definition.
  std::vector<rt::ParamEntry> params = {
      rt::Param{.name = "data_converted"},
      rt::Param{.name = "result", .annotation = dict_type},
      rt::Param{.name = "file_idx", .annotation = int_type, .default_value = rt::new_int(0)},
      rt::Param{
          .name = "conf_threshold", .annotation = float_type, .default_value = rt::new_float(0.7)},
  };
  // Only spectrum's signature gains a fifth parameter, top_n, with default 3.
  if (u.kind == Kind::kSpectrum) {
    params.push_back(
        rt::Param{.name = "top_n", .annotation = int_type, .default_value = rt::new_int(3)});
  }
  rt::def(module,
          rt::FunctionSpec{
              .name = u.name,
              .qualname = "",
              .doc = u.doc,
              .params = std::move(params),
              .returns = py::object(),
              .body = [](const rt::Args& a) { return run(rt::referred<Updater>(a.data()), a); },
              .data = rt::refer(u),
          });
}

}  // namespace

// Each definer registers one updater under its own name in the given module.
void define_optpipulse_update(py::handle module) {
  define(module, kOptPi);
}
void define_drag_update(py::handle module) {
  define(module, kDrag);
}
void define_s21_update(py::handle module) {
  define(module, kS21);
}
void define_spectrum_update(py::handle module) {
  define(module, kSpectrum);
}
void define_rabi_update(py::handle module) {
  define(module, kRabi);
}
void define_delta_update(py::handle module) {
  define(module, kDelta);
}

}  // namespace orvane::upd
