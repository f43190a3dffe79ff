// singleshot_update: new readout parameters (threshold, phi, signal kind and
// the PgPe pair) for every qubit of a single-shot readout answer.
#include <cmath>
#include <cstring>
#include <string>

#include "analysis/update/literals.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"
#include "runtime/values.hpp"

namespace orvane::upd {

namespace {

namespace t = lit::singleshot;

const rt::Name k_isfinite("isfinite");
const rt::Name k_dunder_name("__name__");
const rt::Name k_threshold_list("threshold_list");
const rt::Name k_sep_score_list("sep_score_list");
const rt::Name k_phi_list("phi_list");

const rt::Name t_label(t::kScatter);
const rt::Name t_state(t::kState);
const rt::Name t_no_qubits(t::kNoQubits);
const rt::Name t_empty_head(t::kEmptyHead);
const rt::Name t_empty_phi(t::kEmptyPhi);
const rt::Name t_empty_threshold(t::kEmptyThreshold);
const rt::Name t_empty_qubits(t::kEmptyQubits);
const rt::Name t_bit(t::kBit);
const rt::Name t_no_match_mid(t::kNoMatchMid);
const rt::Name t_no_match_tail(t::kNoMatchTail);
const rt::Name t_score_invalid(t::kScoreInvalid);
const rt::Name t_skip(t::kSkipTail);
const rt::Name t_score(t::kScore);
const rt::Name t_less(t::kLess);
const rt::Name t_phi_invalid(t::kPhiInvalid);
const rt::Name t_info_head(t::kInfoHead);
const rt::Name t_info_score(t::kInfoScore);
const rt::Name t_info_phi(t::kInfoPhi);
const rt::Name t_info_threshold(t::kInfoThreshold);
const rt::Name t_done_head(t::kDoneHead);
const rt::Name t_done_params(t::kDoneParams);
const rt::Name t_done_qubits(t::kDoneQubits);
const rt::Name t_done_tail(t::kDoneTail);
// The keys: "gate.Measure." + qubit + ".params" + one of four suffixes.
const std::string s_threshold_tail = std::string(t::kParams) + t::kThresholdKey;
const std::string s_phi_tail = std::string(t::kParams) + t::kPhiKey;
const std::string s_signal_tail = std::string(t::kParams) + t::kSignalKey;
const std::string s_pgpe_tail = std::string(t::kParams) + t::kPgPeKey;
const rt::Name t_prefix(t::kPrefix);
const rt::Name t_threshold_key(s_threshold_tail.c_str());
const rt::Name t_phi_key(s_phi_tail.c_str());
const rt::Name t_signal_key(s_signal_tail.c_str());
const rt::Name t_pgpe_key(s_pgpe_tail.c_str());

// Whether `fn` is numpy's own isfinite ufunc: an instance of the static
// (C-defined) type numpy.ufunc, named isfinite. Neither can change while the
// object lives: a class statement cannot make a static type, the name of a
// static type is fixed by its C code, no instance of one can take another
// class, and a ufunc's name is read-only.
bool is_numpy_isfinite(py::handle fn) {
  PyTypeObject* type = rt::static_type(py::type::handle_of(fn));
  if (!type || std::strcmp(type->tp_name, "numpy.ufunc") != 0) {
    return false;
  }
  py::object name = rt::getattr(fn, k_dunder_name);
  return rt::is_text(name) && rt::equals_text(name, k_isfinite);
}

// bool(np.isfinite(value)) through the module's `np`, looked up at every
// test. Where that is numpy's own ufunc and the value a plain float, the
// answer is the float's own finiteness, which the ufunc computes the same
// way; anything else is handed to the function. `known` remembers, for one
// call, the last function found to be numpy's: held, so that no other object
// can take its address, and compared by identity with what the lookup finds
// each time, so that a rebound `np` or `np.isfinite` is always asked.
bool np_isfinite(const rt::Scope& s, py::handle value, py::object& known) {
  py::object fn = rt::getattr(np(s), k_isfinite);
  if (std::optional<double> x = rt::exact_float(value)) {
    if (fn.ptr() != known.ptr() && is_numpy_isfinite(fn)) {
      known = fn;
    }
    if (fn.ptr() == known.ptr()) {
      return std::isfinite(*x);
    }
  }
  return rt::truth(rt::call(fn, value));
}

// 0 <= score <= 1 with the interpreter's comparisons (a NaN fails).
bool unit_score(py::handle score) {
  if (std::optional<double> v = rt::exact_float(score)) {
    return *v >= 0.0 && *v <= 1.0;
  }
  return rt::compare_bool(rt::new_int(0), score, Py_LE) &&
         rt::compare_bool(score, rt::new_int(1), Py_LE);
}

// isinstance(value, (int, float)) as the module's code calls it.
bool is_int_or_float(const rt::Scope& s, py::handle value) {
  return rt::isinstance(s, value, rt::builtins::int_, rt::builtins::float_);
}

py::object run(const rt::Args& a) {
  const rt::Scope s = a.scope();
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle visibility_threshold = a[3];

  py::object update_dict = rt::new_dict();
  py::object file_result = validate_result(s, result, file_idx, t_label.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  py::object threshold_list = get_list(file_result, k_threshold_list);
  py::object sep_score_list = get_list(file_result, k_sep_score_list);
  py::object phi_list = get_list(file_result, k_phi_list);
  py::object qubits = qubit_names(s, data_converted);
  if (!rt::truth(qubits)) {
    error(s, [&] { return t_no_qubits.handle(); });
    return update_dict;
  }
  if (!rt::truth(sep_score_list) || !rt::truth(phi_list)) {
    warning(s, [&] {
      return rt::concat({t_empty_head.handle(), rt::int_text(rt::len(s, sep_score_list)),
                         t_empty_phi.handle(), rt::int_text(rt::len(s, phi_list)),
                         t_empty_threshold.handle(), rt::int_text(rt::len(s, threshold_list)),
                         t_empty_qubits.handle(), rt::int_text(rt::len(s, qubits))});
    });
    return update_dict;
  }

  py::object pieces = rt::new_set();
  py::object numpy_isfinite;
  rt::for_enumerate(s, qubits, [&](py::handle idx, py::handle q) {
    if (rt::compare_int(idx, rt::len(s, sep_score_list), Py_GE) ||
        rt::compare_int(idx, rt::len(s, phi_list), Py_GE)) {
      warning(s, [&] {
        return rt::concat({t_bit.handle(), shown(q), t_no_match_mid.handle(), shown(idx),
                           t_no_match_tail.handle()});
      });
      return true;
    }
    py::object sep_score = rt::getitem(sep_score_list, idx);
    py::object phi = rt::getitem(phi_list, idx);
    py::object threshold = py::none();
    if (rt::compare_int(idx, rt::len(s, threshold_list), Py_LT)) {
      threshold = rt::getitem(threshold_list, idx);
    }

    // 1 - score is an error probability: a score outside [0, 1] (NaN and
    // the infinities among them) is no score, and neither is one whose pair
    // is not finite.
    // [1 - score, 1 - score], the int 1 on the left: the score's own type.
    py::object pgpe;
    if (is_int_or_float(s, sep_score) && unit_score(sep_score) &&
        np_isfinite(s, sep_score, numpy_isfinite)) {
      py::object one = rt::new_int(1);
      py::object first = rt::subtract(one, sep_score);
      py::object second = rt::subtract(one, sep_score);
      if (is_real_finite(first) && is_real_finite(second)) {
        pgpe = rt::list_of({first, second});
      }
    }
    if (!pgpe) {
      warning(s, [&] {
        return rt::concat({t_bit.handle(), shown(q), t_score_invalid.handle(), shown(sep_score),
                           t_skip.handle()});
      });
      return true;
    }
    if (fails_gate(sep_score, visibility_threshold)) {
      warning(s, [&] {
        return rt::concat({t_bit.handle(), shown(q), t_score.handle(), render(sep_score, ".4f"),
                           t_less.handle(), shown(visibility_threshold), t_skip.handle()});
      });
      return true;
    }
    // The values written are float(phi) and float(threshold): those are the
    // ones that must be finite.
    py::object phi_value;
    if (is_int_or_float(s, phi) && np_isfinite(s, phi, numpy_isfinite)) {
      phi_value = rt::float_(s, phi);
    }
    if (!phi_value || !is_real_finite(phi_value)) {
      warning(s, [&] {
        return rt::concat(
            {t_bit.handle(), shown(q), t_phi_invalid.handle(), shown(phi), t_skip.handle()});
      });
      return true;
    }
    py::str qubit_text = text(q);
    py::object threshold_value;
    if (!threshold.is_none() && is_int_or_float(s, threshold) &&
        np_isfinite(s, threshold, numpy_isfinite)) {
      threshold_value = rt::float_(s, threshold);
    }
    const bool write_threshold = threshold_value && is_real_finite(threshold_value);
    if (write_threshold) {
      rt::setitem(update_dict,
                  rt::concat({t_prefix.handle(), qubit_text, t_threshold_key.handle()}),
                  threshold_value);
    }
    rt::setitem(update_dict, rt::concat({t_prefix.handle(), qubit_text, t_phi_key.handle()}),
                phi_value);
    rt::setitem(update_dict, rt::concat({t_prefix.handle(), qubit_text, t_signal_key.handle()}),
                t_state.handle());
    rt::setitem(update_dict, rt::concat({t_prefix.handle(), qubit_text, t_pgpe_key.handle()}),
                pgpe);
    // What the summary counts for one qubit: the third dot-separated piece
    // of its keys, that is the qubit's text up to its first dot.
    rt::add_to_set(pieces, rt::text_before(qubit_text, '.'));
    // The threshold is shown only where it was written.
    if (write_threshold) {
      info(s, [&] {
        return rt::concat({t_info_head.handle(), qubit_text, t_info_score.handle(),
                           render(sep_score, ".4f"), t_info_phi.handle(), render(phi, ".5f"),
                           t_info_threshold.handle(), render(threshold, ".5f")});
      });
    } else {
      info(s, [&] {
        return rt::concat({t_info_head.handle(), qubit_text, t_info_score.handle(),
                           render(sep_score, ".4f"), t_info_phi.handle(), render(phi, ".5f")});
      });
    }
    return true;
  });

  const Py_ssize_t updated_qubits = rt::truth(update_dict) ? rt::len(s, pieces) : 0;
  info(s, [&] {
    return rt::concat({t_done_head.handle(), rt::int_text(rt::len(s, update_dict)),
                       t_done_params.handle(), rt::int_text(updated_qubits), t_done_qubits.handle(),
                       rt::int_text(rt::len(s, qubits)), t_done_tail.handle()});
  });
  return update_dict;
}

}  // namespace

void define_singleshot_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  rt::def(module, rt::FunctionSpec{
                      .name = "singleshot_update",
                      .qualname = "",
                      .doc = t::kDoc,
                      .params =
                          {
                              rt::Param{.name = "data_converted"},
                              rt::Param{.name = "result", .annotation = rt::global(ns, "dict")},
                              rt::Param{.name = "file_idx",
                                        .annotation = rt::global(ns, "int"),
                                        .default_value = rt::new_int(0)},
                              rt::Param{.name = "visibility_threshold",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_float(0.1)},
                          },
                      .returns = py::object(),
                      .body = run,
                  });
}

}  // namespace orvane::upd
