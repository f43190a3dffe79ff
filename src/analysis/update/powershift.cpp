// powershift_update: a new drive amplitude for every qubit of a power-shift
// answer, the mean amplitude of the key points the service found, with a
// fallback amplitude for a mean outside [0.01, 0.9].
#include <vector>

#include "analysis/update/provisional.hpp"
#include "analysis/update/readout_texts.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::update {

namespace {

namespace t = lit::powershift;

const rt::Name validate_result_name("validate_result");
const rt::Name np_name("np");
const rt::Name mean_name("mean");
const rt::Name error_name("error");
const rt::Name warning_name("warning");
const rt::Name debug_name("debug");
const rt::Name info_name("info");
const rt::Name keys_name("keys");

const rt::Name image_key("image");
const rt::Name q_list_key("q_list");
const rt::Name confs_key("confs");
const rt::Name keypoints_list_key("keypoints_list");

const rt::Name label(t::kLabel);
const rt::Name no_qubits_text(t::kNoQubits);
const rt::Name mismatch_text(t::kMismatch);
const rt::Name conf_text(t::kConf);
const rt::Name less_text(t::kLess);
const rt::Name skip_tail(t::kSkipTail);
const rt::Name found_text(t::kFound);
const rt::Name too_few_tail(t::kTooFewTail);
const rt::Name three_found(t::kThreeFound);
const rt::Name all_tail(t::kAllTail);
const rt::Name target_text(t::kTarget);
const rt::Name fallback_text(t::kFallback);
const rt::Name key_head(t::kKeyHead);
const rt::Name key_tail(t::kKeyTail);
const rt::Name info_head(t::kInfoHead);
const rt::Name info_conf(t::kInfoConf);
const rt::Name info_mean(t::kInfoMean);
const rt::Name info_target(t::kInfoTarget);
const rt::Name done_head(t::kDoneHead);
const rt::Name done_tail(t::kDoneTail);

py::str count_text(Py_ssize_t n) {
  return rt::steal(PyUnicode_FromFormat("%zd", n));
}

// The amplitudes of the usable key points, in order: a key point is a list
// of at least two elements whose element 1 is a real number >= 0. A
// per-qubit entry that cannot be iterated holds none.
py::list valid_amplitudes(py::handle keypoints) {
  py::list amplitudes;
  PyObject* it = PyObject_GetIter(keypoints.ptr());
  if (!it) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return amplitudes;
  }
  py::object iterator = rt::steal(it);
  py::object list_type = rt::type_object(PyList_Type);
  py::int_ zero(0);
  while (py::object point = rt::next_of(iterator)) {
    if (!PyList_CheckExact(point.ptr()) && !rt::is_instance(point, list_type)) {
      continue;
    }
    if (rt::length(point) < 2) {
      continue;
    }
    py::object amp = rt::getitem(point, Py_ssize_t{1});
    if (!is_real(amp) || !rt::compare_bool(amp, zero, Py_GE)) {
      continue;
    }
    amplitudes.append(amp);
  }
  return amplitudes;
}

// `bool(value > bound)` / `bool(value < bound)` for a float bound.
bool above(py::handle value, double bound) {
  if (PyFloat_CheckExact(value.ptr())) {
    return PyFloat_AS_DOUBLE(value.ptr()) > bound;
  }
  return rt::compare_bool(value, py::float_(bound), Py_GT);
}
bool below(py::handle value, double bound) {
  if (PyFloat_CheckExact(value.ptr())) {
    return PyFloat_AS_DOUBLE(value.ptr()) < bound;
  }
  return rt::compare_bool(value, py::float_(bound), Py_LT);
}

py::object powershift_update(const rt::Args& a) {
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle conf_threshold = a[3];
  py::handle base_amp = a[4];

  py::dict update_dict;
  py::object file_result =
      rt::call(a.global(validate_result_name), result, file_idx, label.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  py::object q_list = rt::get(file_result, q_list_key.handle(), py::list());
  py::object confs = rt::get(file_result, confs_key.handle(), py::list());
  py::object keypoints_list = rt::get(file_result, keypoints_list_key.handle(), py::list());
  if (!rt::truth(q_list)) {
    rt::log(a.globals(), warning_name, no_qubits_text.handle());
    return update_dict;
  }
  const Py_ssize_t n = rt::length(q_list);
  if (rt::length(keypoints_list) != n || rt::length(confs) != rt::length(q_list)) {
    rt::log(a.globals(), error_name, mismatch_text.handle());
    return update_dict;
  }
  py::object image_dict = rt::get(data_converted, image_key.handle(), py::dict());
  py::list image_names;
  if (rt::is_instance(image_dict, rt::type_object(PyDict_Type))) {
    image_names = rt::steal(PySequence_List(rt::call_method(image_dict, keys_name).ptr()));
  }

  Py_ssize_t idx = 0;
  rt::for_each(q_list, [&](py::handle qubit) {
    const Py_ssize_t at = idx++;
    py::object conf = rt::getitem(confs, at);
    // NaN, infinite or non-numeric confidences never pass.
    if (!gate_passes(conf, conf_threshold)) {
      rt::log(a.globals(), warning_name,
              rt::concat({rt::format(qubit), conf_text.handle(), render(conf, ".4f"),
                          less_text.handle(), rt::format(conf_threshold), skip_tail.handle()}));
      return true;
    }
    py::object keypoints = rt::getitem(keypoints_list, at);
    py::list valid = valid_amplitudes(keypoints);
    const Py_ssize_t count = PyList_GET_SIZE(valid.ptr());
    if (count < 2) {
      rt::log(a.globals(), warning_name,
              rt::concat({rt::format(qubit), found_text.handle(), count_text(count),
                          too_few_tail.handle()}));
      return true;
    }
    py::object mean = rt::getattr(a.global(np_name), mean_name);
    py::object inflection_amp;
    if (count == 3) {
      py::object first_two = rt::steal(PyList_GetSlice(valid.ptr(), 0, 2));
      inflection_amp = rt::call(mean, first_two);
      rt::log(a.globals(), debug_name, rt::concat({rt::format(qubit), three_found.handle()}));
    } else {
      inflection_amp = rt::call(mean, valid);
      rt::log(a.globals(), warning_name,
              rt::concat(
                  {rt::format(qubit), found_text.handle(), count_text(count), all_tail.handle()}));
    }
    py::object target_amp = inflection_amp;
    if (above(target_amp, 0.9) || below(target_amp, 0.01)) {
      rt::log(a.globals(), warning_name,
              rt::concat({rt::format(qubit), target_text.handle(), render(target_amp, ".4f"),
                          fallback_text.handle(), rt::format(base_amp)}));
      target_amp = py::reinterpret_borrow<py::object>(base_amp);
    }
    // Only a real finite amplitude is written.
    if (!real_finite(target_amp)) {
      rt::log(a.globals(), warning_name, not_finite_text(qubit, target_amp));
      return true;
    }
    py::object final_name = at < PyList_GET_SIZE(image_names.ptr())
                                ? rt::borrow(PyList_GET_ITEM(image_names.ptr(), at))
                                : py::reinterpret_borrow<py::object>(qubit);
    py::str final_text = rt::format(final_name);
    rt::setitem(update_dict, rt::concat({key_head.handle(), final_text, key_tail.handle()}),
                target_amp);
    rt::log(a.globals(), info_name,
            rt::concat({info_head.handle(), final_text, info_conf.handle(), render(conf, ".4f"),
                        info_mean.handle(), render(inflection_amp, ".4f"), info_target.handle(),
                        render(target_amp, ".4f")}));
    return true;
  });

  rt::log(a.globals(), info_name,
          rt::concat({done_head.handle(), count_text(PyDict_GET_SIZE(update_dict.ptr())),
                      done_tail.handle()}));
  return update_dict;
}

}  // namespace

void define_powershift_update(py::handle module) {
  py::object dict_type = rt::type_object(PyDict_Type);
  py::object int_type = rt::type_object(PyLong_Type);
  py::object float_type = rt::type_object(PyFloat_Type);
  rt::def(module, rt::FunctionSpec{
                      .name = "powershift_update",
                      .qualname = "",
                      .doc = t::kDoc,
                      .params = {rt::Param("data_converted"), rt::Param("result", dict_type),
                                 rt::Param("file_idx", int_type, py::int_(0)),
                                 rt::Param("conf_threshold", float_type, py::float_(0.5)),
                                 rt::Param("base_amp", float_type, py::float_(0.05))},
                      .returns = py::object(),
                      .body = powershift_update,
                  });
}

}  // namespace orvane::update
