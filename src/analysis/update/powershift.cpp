// powershift_update: a new drive amplitude for every qubit of a power-shift
// answer, the mean amplitude of the key points the service found, with a
// fallback amplitude for a mean outside [0.01, 0.9].
#include "analysis/update/literals.hpp"
#include "analysis/update/readout_texts.hpp"
#include "analysis/update/support.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::upd {

namespace {

namespace t = lit::powershift;

const rt::Name k_mean("mean");
const rt::Name k_image("image");
const rt::Name k_keys("keys");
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
const rt::Name t_bad_value_0(lit::k_bad_value_0);
const rt::Name t_bad_value_1(lit::k_bad_value_1);

constexpr double kHighest = 0.9;  // amplitudes above: the fallback
constexpr double kLowest = 0.01;  // amplitudes below: the fallback

// The amplitudes of the usable key points, in their order: a key point is a
// list of at least two elements whose element 1 is an int or float >= 0.
// An entry that cannot be iterated (None, a number) holds no key point.
py::object valid_amplitudes(py::handle keypoints) {
  py::object amplitudes = rt::steal(PyList_New(0));
  PyObject* it = PyObject_GetIter(keypoints.ptr());
  if (!it) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return amplitudes;
  }
  py::object iterator = rt::steal(it);
  while (py::object point = rt::next_of(iterator)) {
    if (!is_list(point) || rt::length(point) < 2) {
      continue;
    }
    py::object amp = rt::getitem(point, Py_ssize_t{1});
    if (!is_int_or_float(amp)) {
      continue;
    }
    const bool non_negative = PyFloat_CheckExact(amp.ptr())
                                  ? PyFloat_AS_DOUBLE(amp.ptr()) >= 0.0
                                  : rt::compare_bool(amp, int_object(0), Py_GE);
    if (non_negative && PyList_Append(amplitudes.ptr(), amp.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return amplitudes;
}

// `value > bound` / `value < bound` for a float bound, the value on the left.
bool beyond(py::handle value, double bound, int op) {
  if (PyFloat_CheckExact(value.ptr())) {
    const double x = PyFloat_AS_DOUBLE(value.ptr());
    return op == Py_GT ? x > bound : x < bound;
  }
  return rt::compare_bool(value, float_object(bound), op);
}

py::object run(const rt::Args& a) {
  py::handle g = a.globals();
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle conf_threshold = a[3];
  py::handle base_amp = a[4];

  py::object update_dict = rt::steal(PyDict_New());
  py::object file_result = validate_result(g, result, file_idx, t_label.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  py::object q_list = get_list(file_result, k_q_list);
  py::object confs = get_list(file_result, k_confs);
  py::object keypoints_list = get_list(file_result, k_keypoints_list);
  if (!rt::truth(q_list)) {
    warning(g, t_no_qubits.handle());
    return update_dict;
  }
  if (rt::length(keypoints_list) != rt::length(q_list) || rt::length(confs) != rt::length(q_list)) {
    error(g, t_mismatch.handle());
    return update_dict;
  }
  // The i-th answer qubit takes the i-th image name where there is one.
  py::object image_dict = get_dict(data_converted, k_image);
  py::object image_names;
  if (PyDict_CheckExact(image_dict.ptr())) {
    image_names = rt::steal(PyDict_Keys(image_dict.ptr()));
  } else if (is_dict(image_dict)) {
    image_names = rt::steal(PySequence_List(rt::call_method(image_dict, k_keys).ptr()));
  } else {
    image_names = rt::steal(PyList_New(0));
  }

  Py_ssize_t position = 0;
  rt::for_each(q_list, [&](py::handle qubit) {
    const Py_ssize_t idx = position++;
    py::object conf = rt::getitem(confs, idx);
    // `conf < conf_threshold` decides, as for any value that compares
    // (Decimal, numpy's scalars and 0-d arrays too); a NaN or infinite
    // confidence never passes. One that cannot be compared at all (a text,
    // None) is no confidence: the qubit is passed over naming it.
    std::optional<bool> below = gate_fails(conf, conf_threshold);
    if (!below) {
      warning(g, rt::concat(
                     {shown(qubit), t_bad_value_0.handle(), shown(conf), t_bad_value_1.handle()}));
      return true;
    }
    if (*below) {
      warning(g, rt::concat({shown(qubit), t_conf.handle(), render(conf, ".4f"), t_less.handle(),
                             shown(conf_threshold), t_skip.handle()}));
      return true;
    }
    py::object valid = valid_amplitudes(rt::getitem(keypoints_list, idx));
    const Py_ssize_t count = PyList_GET_SIZE(valid.ptr());
    if (count < 2) {
      warning(g,
              rt::concat({shown(qubit), t_found.handle(), count_text(count), t_too_few.handle()}));
      return true;
    }
    py::object mean = rt::getattr(np(g), k_mean);
    py::object inflection_amp;
    if (count == 3) {
      inflection_amp = rt::call(mean, rt::steal(PyList_GetSlice(valid.ptr(), 0, 2)));
      debug(g, rt::concat({shown(qubit), t_three.handle()}));
    } else {
      inflection_amp = rt::call(mean, valid);
      warning(g, rt::concat({shown(qubit), t_found.handle(), count_text(count), t_all.handle()}));
    }
    py::object target_amp = inflection_amp;
    if (beyond(target_amp, kHighest, Py_GT) || beyond(target_amp, kLowest, Py_LT)) {
      warning(g, rt::concat({shown(qubit), t_target.handle(), render(target_amp, ".4f"),
                             t_fallback.handle(), shown(base_amp)}));
      target_amp = rt::borrow(base_amp.ptr());
    }
    // Only a real finite amplitude is written (a NaN fallback amplitude is
    // not).
    if (!is_real_finite(target_amp)) {
      warning(g, rt::concat({shown(qubit), t_bad_value_0.handle(), shown(target_amp),
                             t_bad_value_1.handle()}));
      return true;
    }
    py::str final_name = idx < PyList_GET_SIZE(image_names.ptr())
                             ? text(PyList_GET_ITEM(image_names.ptr(), idx))
                             : text(qubit);
    rt::setitem(update_dict, rt::concat({t_key_head.handle(), final_name, t_key_tail.handle()}),
                target_amp);
    info(g, rt::concat({t_info_head.handle(), final_name, t_info_conf.handle(), render(conf, ".4f"),
                        t_info_mean.handle(), render(inflection_amp, ".4f"), t_info_target.handle(),
                        render(target_amp, ".4f")}));
    return true;
  });

  info(g, rt::concat({t_done_head.handle(), count_text(PyDict_GET_SIZE(update_dict.ptr())),
                      t_done_tail.handle()}));
  return update_dict;
}

}  // namespace

void define_powershift_update(py::handle module) {
  py::dict ns = rt::module_dict(module);
  rt::def(module,
          rt::FunctionSpec{
              .name = "powershift_update",
              .qualname = "",
              .doc = t::kDoc,
              .params =
                  {
                      rt::Param("data_converted"),
                      rt::Param("result", rt::global(ns, "dict")),
                      rt::Param("file_idx", rt::global(ns, "int"), int_object(0)),
                      rt::Param("conf_threshold", rt::global(ns, "float"), float_object(0.5)),
                      rt::Param("base_amp", rt::global(ns, "float"), float_object(0.05)),
                  },
              .returns = py::object(),
              .body = run,
          });
}

}  // namespace orvane::upd
