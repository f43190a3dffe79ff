// powershift_update: a new drive amplitude for every qubit of a power-shift
// answer, the mean amplitude of the key points the service found, with a
// fallback amplitude for a mean outside [0.01, 0.9].
#include "analysis/update/literals.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::upd {

namespace {

namespace t = lit::powershift;

const rt::Name k_mean("mean");
const rt::Name k_image("image");
const rt::Name k_q_list("q_list");
const rt::Name k_confs("confs");
const rt::Name k_keypoints_list("keypoints_list");

const rt::Name t_label(t::kLabel);
const rt::Name t_no_qubits(t::kNoQubits);
const rt::Name t_mismatch(t::kMismatch);
const rt::Name t_conf(t::kConf);
const rt::Name t_less(t::kLess);
const rt::Name t_skip(t::kSkipTail);
const rt::Name t_found(t::kFound);
const rt::Name t_too_few(t::kTooFewTail);
const rt::Name t_three(t::kThreeFound);
const rt::Name t_all(t::kAllTail);
const rt::Name t_target(t::kTarget);
const rt::Name t_fallback(t::kFallback);
const rt::Name t_key_head(t::kKeyHead);
const rt::Name t_key_tail(t::kKeyTail);
const rt::Name t_info_head(t::kInfoHead);
const rt::Name t_info_conf(t::kInfoConf);
const rt::Name t_info_mean(t::kInfoMean);
const rt::Name t_info_target(t::kInfoTarget);
const rt::Name t_done_head(t::kDoneHead);
const rt::Name t_done_tail(t::kDoneTail);

constexpr double kHighest = 0.9;  // amplitudes above: the fallback
constexpr double kLowest = 0.01;  // amplitudes below: the fallback

// The amplitudes of the usable key points, in their order: a key point is a
// list of at least two elements whose element 1 is an int or float >= 0.
// An entry that cannot be iterated (None, a number) holds no key point.
py::object valid_amplitudes(const rt::Scope& s, py::handle keypoints) {
  py::object amplitudes = rt::new_list();
  std::optional<py::object> points;
  try {
    points = rt::iter(keypoints);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) {
      throw;
    }
    return amplitudes;
  }
  rt::for_each(*points, [&](py::handle point) {
    if (!rt::isinstance(s, point, rt::builtins::list) || rt::len(s, point) < 2) {
      return true;
    }
    py::object amp = rt::getitem(point, Py_ssize_t{1});
    if (!rt::isinstance(s, amp, rt::builtins::int_, rt::builtins::float_)) {
      return true;
    }
    const std::optional<double> x = rt::exact_float(amp);
    if (x ? *x >= 0.0 : rt::compare_int(amp, 0, Py_GE)) {
      rt::append(amplitudes, amp);
    }
    return true;
  });
  return amplitudes;
}

// `value > bound` / `value < bound` for a float bound, the value on the left.
bool beyond(py::handle value, double bound, int op) {
  if (std::optional<double> x = rt::exact_float(value)) {
    return op == Py_GT ? *x > bound : *x < bound;
  }
  return rt::compare_bool(value, rt::new_float(bound), op);
}

py::object run(const rt::Args& a) {
  const rt::Scope s = a.scope();
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle conf_threshold = a[3];
  py::handle base_amp = a[4];

  py::object update_dict = rt::new_dict();
  py::object file_result = validate_result(s, result, file_idx, t_label.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  py::object q_list = get_list(file_result, k_q_list);
  py::object confs = get_list(file_result, k_confs);
  py::object keypoints_list = get_list(file_result, k_keypoints_list);
  if (!rt::truth(q_list)) {
    warning(s, [&] { return t_no_qubits.handle(); });
    return update_dict;
  }
  if (rt::len(s, keypoints_list) != rt::len(s, q_list) || rt::len(s, confs) != rt::len(s, q_list)) {
    error(s, [&] { return t_mismatch.handle(); });
    return update_dict;
  }
  // The i-th answer qubit takes the i-th image name where there is one.
  py::object image_dict = rt::get_or(data_converted, k_image.handle(), rt::new_dict);
  py::object image_names = rt::isinstance(s, image_dict, rt::builtins::dict)
                               ? rt::list_keys(s, image_dict)
                               : rt::new_list();

  rt::for_enumerate(s, q_list, [&](py::handle idx, py::handle qubit) {
    py::object conf = rt::getitem(confs, idx);
    // `conf < conf_threshold` decides, as for any value that compares
    // (Decimal, numpy's scalars and 0-d arrays too); a NaN or infinite
    // confidence never passes. One that cannot be compared at all (a text,
    // None) is no confidence: the qubit is passed over naming it.
    std::optional<bool> below = gate_fails(conf, conf_threshold);
    if (!below) {
      warn_bad_value(s, qubit, conf);
      return true;
    }
    if (*below) {
      warning(s, [&] {
        return rt::concat({shown(qubit), t_conf.handle(), render(conf, ".4f"), t_less.handle(),
                           shown(conf_threshold), t_skip.handle()});
      });
      return true;
    }
    py::object valid = valid_amplitudes(s, rt::getitem(keypoints_list, idx));
    const Py_ssize_t count = rt::len(s, valid);
    if (count < 2) {
      warning(s, [&] {
        return rt::concat(
            {shown(qubit), t_found.handle(), rt::int_text(count), t_too_few.handle()});
      });
      return true;
    }
    py::object mean = rt::getattr(np(s), k_mean);
    py::object inflection_amp;
    if (count == 3) {
      inflection_amp = rt::call(mean, rt::slice(valid, 0, 2));
      debug(s, [&] { return rt::concat({shown(qubit), t_three.handle()}); });
    } else {
      inflection_amp = rt::call(mean, valid);
      warning(s, [&] {
        return rt::concat({shown(qubit), t_found.handle(), rt::int_text(count), t_all.handle()});
      });
    }
    py::object target_amp = inflection_amp;
    if (beyond(target_amp, kHighest, Py_GT) || beyond(target_amp, kLowest, Py_LT)) {
      warning(s, [&] {
        return rt::concat({shown(qubit), t_target.handle(), render(target_amp, ".4f"),
                           t_fallback.handle(), shown(base_amp)});
      });
      target_amp = rt::borrow(base_amp.ptr());
    }
    // Only a real finite amplitude is written (a NaN fallback amplitude is
    // not).
    if (!is_real_finite(target_amp)) {
      warn_bad_value(s, qubit, target_amp);
      return true;
    }
    py::str final_name = rt::compare_int(idx, rt::len(s, image_names), Py_LT)
                             ? text(rt::getitem(image_names, idx))
                             : text(qubit);
    rt::setitem(update_dict, rt::concat({t_key_head.handle(), final_name, t_key_tail.handle()}),
                target_amp);
    info(s, [&] {
      return rt::concat({t_info_head.handle(), final_name, t_info_conf.handle(),
                         render(conf, ".4f"), t_info_mean.handle(), render(inflection_amp, ".4f"),
                         t_info_target.handle(), render(target_amp, ".4f")});
    });
    return true;
  });

  info(s, [&] {
    return rt::concat(
        {t_done_head.handle(), rt::int_text(rt::len(s, update_dict)), t_done_tail.handle()});
  });
  return update_dict;
}

}  // namespace

void define_powershift_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  rt::def(module, rt::FunctionSpec{
                      .name = "powershift_update",
                      .qualname = "",
                      .doc = t::kDoc,
                      .params =
                          {
                              rt::Param{.name = "data_converted"},
                              rt::Param{.name = "result", .annotation = rt::global(ns, "dict")},
                              rt::Param{.name = "file_idx",
                                        .annotation = rt::global(ns, "int"),
                                        .default_value = rt::new_int(0)},
                              rt::Param{.name = "conf_threshold",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_float(0.5)},
                              rt::Param{.name = "base_amp",
                                        .annotation = rt::global(ns, "float"),
                                        .default_value = rt::new_float(0.05)},
                          },
                      .returns = py::object(),
                      .body = run,
                  });
}

}  // namespace orvane::upd
