// ramsey_update: the drive frequency corrected by the fitted Ramsey fringe,
// 4000000000.0 Hz plus (|w / 2π| - rotate_freq) for every qubit whose fit is
// good enough.
#include <limits>

#include "analysis/update/literals.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::upd {

namespace {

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

constexpr double kBaseFrequency = 4000000000.0;  // Hz, a constant of the updater
constexpr Py_ssize_t kW = 3;                     // position of w in the fit parameters

// The warning of a w that gives no usable frequency.
void physically_wrong(py::handle g, py::handle qubit, py::handle w) {
  warning(g, rt::concat({shown(qubit), t_w_bad_0.handle(), render(w, ".2e"), t_w_bad_1.handle()}));
}

py::object run(const rt::Args& a) {
  py::handle g = a.globals();
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle conf_threshold = a[3];
  py::handle rotate_freq = a[4];

  py::object update_dict = rt::steal(PyDict_New());
  if (!validate_numeric_range(g, rotate_freq, int_object(0),
                              float_object(std::numeric_limits<double>::infinity()),
                              k_rotate_freq.handle())) {
    return update_dict;
  }
  py::object file_result = validate_result(g, result, file_idx, k_Ramsey.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  if (rt::not_equals(get(file_result, k_status), k_success.handle())) {
    error(g, rt::concat({t_status_0.handle(), shown(file_idx), t_status_1.handle(),
                         shown(get(file_result, k_status))}));
    return update_dict;
  }
  py::object params_list = get_list(file_result, k_params_list);
  py::object r2_list = get_list(file_result, k_r2_list);
  py::object qubits = qubit_names(data_converted);

  Py_ssize_t position = 0;
  rt::for_each(qubits, [&](py::handle qubit) {
    py::object idx = int_object(position++);
    py::object bounds = rt::steal(PyDict_New());
    rt::setitem(bounds, k_params_list, params_list);
    rt::setitem(bounds, k_r2_list, r2_list);
    if (!validate_list_bounds(g, idx, bounds, qubit, k_Ramsey.handle())) {
      return true;
    }
    py::object params = rt::getitem(params_list, idx);
    py::object r2 = rt::getitem(r2_list, idx);
    if (fails_gate(r2, conf_threshold)) {
      warning(g, rt::concat({shown(qubit), t_below_r2.handle(), render(r2, ".4f"),
                             t_below_lt.handle(), shown(conf_threshold), t_below_skip.handle()}));
      return true;
    }
    // w: a fit parameter list too short, or a w that is not a number, gives
    // the format error line.
    py::object w;
    try {
      w = rt::getitem(params, kW);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_IndexError) && !e.matches(PyExc_ValueError)) {
        throw;
      }
    }
    if (!w || !real_value(w)) {
      error(g, rt::concat({shown(qubit), t_w_error.handle(), shown(params)}));
      return true;
    }
    info(g, rt::concat({shown(qubit), t_w_0.handle(), render(w, ".2e"), t_w_1.handle()}));
    if (rt::compare_bool(w, int_object(0), Py_LE)) {
      physically_wrong(g, qubit, w);
      return true;
    }
    py::object numpy = np(g);
    py::object two_pi =
        rt::steal(PyNumber_Multiply(int_object(2).ptr(), rt::getattr(numpy, k_pi).ptr()));
    py::object f_actual = rt::steal(PyNumber_TrueDivide(w.ptr(), two_pi.ptr()));
    py::object f_diff = rt::steal(
        PyNumber_Subtract(rt::call(rt::getattr(numpy, k_abs), f_actual).ptr(), rotate_freq.ptr()));
    py::str param_key = rt::concat({k_gate_R.handle(), text(qubit), k_frequency.handle()});
    py::object final_freq = plus(kBaseFrequency, f_diff);
    // An infinite or NaN frequency (an infinite w or rotate_freq) is never
    // written.
    if (!is_real_finite(final_freq)) {
      physically_wrong(g, qubit, w);
      return true;
    }
    rt::setitem(update_dict, param_key, final_freq);
    info(g, rt::concat({t_info_0.handle(), shown(qubit), t_info_1.handle(),
                        render_divided(f_actual, 1000000.0, ".6f"), t_info_2.handle(),
                        render_divided(f_diff, 1000.0, ".3f"), t_info_3.handle(),
                        render(float_object(kBaseFrequency / 1000000000.0), ".8f"),
                        t_info_4.handle(), render_divided(final_freq, 1000000000.0, ".8f"),
                        t_info_5.handle(), render(r2, ".4f")}));
    return true;
  });
  return update_dict;
}

}  // namespace

void define_ramsey_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  rt::def(module,
          rt::FunctionSpec{
              .name = "ramsey_update",
              .qualname = "",
              .doc = lit::kDoc_ramsey,
              .params =
                  {
                      rt::Param("data_converted"),
                      rt::Param("result", rt::global(ns, "dict")),
                      rt::Param("file_idx", rt::global(ns, "int"), int_object(0)),
                      rt::Param("conf_threshold", rt::global(ns, "float"), float_object(0.8)),
                      rt::Param("rotate_freq", rt::global(ns, "float"), float_object(2000000.0)),
                  },
              .returns = py::object(),
              .body = run,
          });
}

}  // namespace orvane::upd
