// ramsey_update: the drive frequency corrected by the fitted Ramsey fringe,
// 4000000000.0 Hz plus (|w / 2π| - rotate_freq) for every qubit whose fit is
// good enough.
#include <limits>

#include "analysis/update/literals.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::upd {

namespace {

// This is the label passed both to validate_result and to every validate_list_bounds call.
const rt::Name k_Ramsey("Ramsey");
const rt::Name k_rotate_freq("rotate_freq");
const rt::Name k_status("status");
const rt::Name k_success("success");
const rt::Name k_params_list("params_list");
const rt::Name k_r2_list("r2_list");
const rt::Name k_gate_R("gate.R.");
const rt::Name k_frequency(".params.frequency");
const rt::Name k_pi("pi");
const rt::Name k_abs("abs");
// The lists of the bounds check, by their names in it.
const rt::Name* const kBoundsNames[] = {&k_params_list, &k_r2_list};

// Each rt::Name is built once from a literal in lit, so each log line reuses interned text and
// does not build it again.
const rt::Name t_status_0(lit::k_ramsey_status_0);
const rt::Name t_status_1(lit::k_ramsey_status_1);
const rt::Name t_below_r2(lit::k_ramsey_below_r2);
const rt::Name t_below_lt(lit::k_below_lt);
const rt::Name t_below_skip(lit::k_below_skip);
const rt::Name t_w_0(lit::k_ramsey_w_0);
const rt::Name t_w_1(lit::k_ramsey_w_1);
const rt::Name t_w_error(lit::k_ramsey_w_error);
const rt::Name t_w_bad_0(lit::k_ramsey_w_bad_0);
const rt::Name t_w_bad_1(lit::k_ramsey_w_bad_1);
const rt::Name t_info_0(lit::k_ramsey_info_0);
const rt::Name t_info_1(lit::k_ramsey_info_1);
const rt::Name t_info_2(lit::k_ramsey_info_2);
const rt::Name t_info_3(lit::k_ramsey_info_3);
const rt::Name t_info_4(lit::k_ramsey_info_4);
const rt::Name t_info_5(lit::k_ramsey_info_5);

// The final frequency is 4000000000.0 + (|w / 2π| − rotate_freq). For example, w = 2π·2.5e6 rad/s
// with rotate_freq 2e6 gives 2.5e6 − 2e6 = 5e5, so the frequency written is 4000500000.0 Hz.
constexpr double kBaseFrequency = 4000000000.0;  // Hz, a constant of the updater
// A params entry shorter than four elements raises IndexError on this index. run catches that
// error and reports the format error line.
constexpr Py_ssize_t kW = 3;                     // position of w in the fit parameters

// The warning of a w that gives no usable frequency.
void physically_wrong(const rt::Scope& s, py::handle qubit, py::handle w) {
  // The warning text is built inside the lambda, so it is built only when warning asks for it.
  warning(s, [&] {
    return rt::concat({shown(qubit), t_w_bad_0.handle(), render(w, ".2e"), t_w_bad_1.handle()});
  });
}

// a[0] to a[4] follow the parameter order registered in define_ramsey_update.
py::object run(const rt::Args& a) {
  const rt::Scope s = a.scope();
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle conf_threshold = a[3];
  py::handle rotate_freq = a[4];

  py::object update_dict = rt::new_dict();
  // rotate_freq is checked against [0, ∞) before the result is looked at. A rejected rotate_freq
  // returns the empty dict without reading any file result.
  if (!validate_numeric_range(s, rotate_freq, rt::new_int(0),
                              rt::new_float(std::numeric_limits<double>::infinity()),
                              k_rotate_freq.handle())) {
    return update_dict;
  }
  // A None from validate_result ends the call with an empty dict.
  py::object file_result = validate_result(s, result, file_idx, k_Ramsey.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  // Any status other than "success" stops the whole file, not just one qubit.
  if (rt::not_equals(rt::get(file_result, k_status.handle()), k_success.handle())) {
    error(s, [&] {
      return rt::concat({t_status_0.handle(), shown(file_idx), t_status_1.handle(),
                         shown(rt::get(file_result, k_status.handle()))});
    });
    return update_dict;
  }
  // lists must keep the same order as kBoundsNames, because validate_list_bounds pairs each list
  // with the name at the same position.
  py::object params_list = get_list(file_result, k_params_list);
  py::object r2_list = get_list(file_result, k_r2_list);
  const py::object lists[] = {params_list, r2_list};
  py::object qubits = qubit_names(s, data_converted);

  rt::for_enumerate(s, qubits, [&](py::handle idx, py::handle qubit) {
    // The count 2 is the length of both kBoundsNames and lists. A qubit whose index is out of
    // range in either list is skipped, and the loop goes on.
    if (!validate_list_bounds(s, idx, kBoundsNames, lists, 2, qubit, k_Ramsey.handle())) {
      return true;
    }
    py::object params = rt::getitem(params_list, idx);
    py::object r2 = rt::getitem(r2_list, idx);
    // A nullopt means R² could not be compared with the threshold, so the qubit is reported with
    // warn_bad_value. A true means R² is below the threshold.
    std::optional<bool> below = gate_fails(r2, conf_threshold);
    if (!below) {
      warn_bad_value(s, qubit, r2);
      return true;
    }
    if (*below) {
      warning(s, [&] {
        return rt::concat({shown(qubit), t_below_r2.handle(), render(r2, ".4f"),
                           t_below_lt.handle(), shown(conf_threshold), t_below_skip.handle()});
      });
      return true;
    }
    // w: a fit parameter list too short, or a w that is not a number, gives
    // the format error line.
    py::object w;
    // Only IndexError and ValueError are caught; any other exception from getitem propagates. When
    // one is caught, w stays empty, and the check below treats it as missing.
    try {
      w = rt::getitem(params, kW);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_IndexError) && !e.matches(PyExc_ValueError)) {
        throw;
      }
    }
    if (!w || !real_value(w)) {
      error(s, [&] { return rt::concat({shown(qubit), t_w_error.handle(), shown(params)}); });
      return true;
    }
    info(s, [&] {
      return rt::concat({shown(qubit), t_w_0.handle(), render(w, ".2e"), t_w_1.handle()});
    });
    // A w of zero or below is rejected before the division, which keeps f_actual positive.
    if (rt::compare_bool(w, rt::new_int(0), Py_LE)) {
      physically_wrong(s, qubit, w);
      return true;
    }
    py::object numpy = np(s);
    // f_actual is w divided by 2π, using numpy's pi, which turns rad/s into Hz.
    py::object f_actual =
        rt::true_divide(w, rt::multiply(rt::new_int(2), rt::getattr(numpy, k_pi)));
    py::object f_diff = rt::subtract(rt::call(rt::getattr(numpy, k_abs), f_actual), rotate_freq);
    py::str param_key = rt::concat({k_gate_R.handle(), text(qubit), k_frequency.handle()});
    // A final frequency that is not finite is reported with the same physically_wrong line as a w
    // <= 0.
    py::object final_freq = plus(kBaseFrequency, f_diff);
    // An infinite or NaN frequency (an infinite w or rotate_freq) is never
    // written.
    if (!is_real_finite(final_freq)) {
      physically_wrong(s, qubit, w);
      return true;
    }
    // The key is "gate.R.", then the qubit, then ".params.frequency".
    rt::setitem(update_dict, param_key, final_freq);
    // For the worked numbers this line shows 2.500000 MHz, 500.000 kHz, 4.00000000 GHz and
    // 4.00050000 GHz.
    info(s, [&] {
      return rt::concat({t_info_0.handle(), shown(qubit), t_info_1.handle(),
                         render_divided(f_actual, 1000000.0, ".6f"), t_info_2.handle(),
                         render_divided(f_diff, 1000.0, ".3f"), t_info_3.handle(),
                         render(rt::new_float(kBaseFrequency / 1000000000.0), ".8f"),
                         t_info_4.handle(), render_divided(final_freq, 1000000000.0, ".8f"),
                         t_info_5.handle(), render(r2, ".4f")});
    });
    return true;
  });
  // The dict holds only the qubits that passed every check. It is empty when none did.
  return update_dict;
}

}  // namespace

// This registers ramsey_update in the module, with an empty qualname, kDoc_ramsey as its doc and
// no return annotation.
void define_ramsey_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  rt::def(module, rt::FunctionSpec{
                      .name = "ramsey_update",
                      .qualname = "",
                      .doc = lit::kDoc_ramsey,
                      .params =
                          {
                              rt::Param{.name = "data_converted"},
                              rt::Param{.name = "result", .annotation = rt::global(ns, "dict")},
                              rt::Param{.name = "file_idx",
                                        .annotation = rt::global(ns, "int"),
                                        .default_value = rt::new_int(0)},
                              rt::Param{.name = "conf_threshold",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_float(0.8)},
                              rt::Param{.name = "rotate_freq",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_float(2000000.0)},
                          },
                      .returns = py::object(),
                      .body = run,
                  });
}

}  // namespace orvane::upd
