// singleshot_update: new readout parameters (threshold, phi, signal kind and
// the PgPe pair) for every qubit of a single-shot readout answer.
#include "analysis/update/provisional.hpp"
#include "analysis/update/readout_texts.hpp"
#include "analysis/update/updaters.hpp"

namespace orvane::update {

namespace {

namespace t = lit::singleshot;

const rt::Name validate_result_name("validate_result");
const rt::Name np_name("np");
const rt::Name isfinite_name("isfinite");
const rt::Name error_name("error");
const rt::Name warning_name("warning");
const rt::Name info_name("info");
const rt::Name keys_name("keys");

const rt::Name image_key("image");
const rt::Name threshold_list_key("threshold_list");
const rt::Name sep_score_list_key("sep_score_list");
const rt::Name phi_list_key("phi_list");

const rt::Name label(t::kScatter);
const rt::Name state_text(t::kState);
const rt::Name no_qubits_text(t::kNoQubits);
const rt::Name empty_head(t::kEmptyHead);
const rt::Name empty_phi(t::kEmptyPhi);
const rt::Name empty_threshold(t::kEmptyThreshold);
const rt::Name empty_qubits(t::kEmptyQubits);
const rt::Name bit_text(t::kBit);
const rt::Name no_match_mid(t::kNoMatchMid);
const rt::Name no_match_tail(t::kNoMatchTail);
const rt::Name score_invalid(t::kScoreInvalid);
const rt::Name skip_tail(t::kSkipTail);
const rt::Name score_text(t::kScore);
const rt::Name less_text(t::kLess);
const rt::Name phi_invalid(t::kPhiInvalid);
const rt::Name info_head(t::kInfoHead);
const rt::Name info_score(t::kInfoScore);
const rt::Name info_phi(t::kInfoPhi);
const rt::Name info_threshold(t::kInfoThreshold);
const rt::Name done_head(t::kDoneHead);
const rt::Name done_params(t::kDoneParams);
const rt::Name done_qubits(t::kDoneQubits);
const rt::Name done_tail(t::kDoneTail);
const rt::Name prefix_head(t::kPrefix);
const rt::Name prefix_tail(t::kParams);
const rt::Name threshold_suffix(t::kThresholdKey);
const rt::Name phi_suffix(t::kPhiKey);
const rt::Name signal_suffix(t::kSignalKey);
const rt::Name pgpe_suffix(t::kPgPeKey);

py::str count_text(Py_ssize_t n) {
  return rt::steal(PyUnicode_FromFormat("%zd", n));
}

// `bool(np.isfinite(value))` through the module's `np`.
bool np_isfinite(const rt::Args& a, py::handle value) {
  py::object fn = rt::getattr(a.global(np_name), isfinite_name);
  return rt::truth(rt::call(fn, value));
}

// 0 <= score <= 1 (a NaN fails), Python's comparisons.
bool unit_score(py::handle score) {
  if (PyFloat_CheckExact(score.ptr())) {
    const double v = PyFloat_AS_DOUBLE(score.ptr());
    return v >= 0.0 && v <= 1.0;
  }
  py::int_ zero(0);
  py::int_ one(1);
  return rt::compare_bool(zero, score, Py_LE) && rt::compare_bool(score, one, Py_LE);
}

// The part of a qubit's text that the summary counts: the third
// dot-separated piece of its keys, that is the text up to its first dot.
py::object counted_piece(py::handle qubit_text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(qubit_text.ptr());
  const Py_ssize_t dot = PyUnicode_FindChar(qubit_text.ptr(), '.', 0, n, 1);
  if (dot == -2) {
    rt::rethrow();
  }
  if (dot < 0) {
    return py::reinterpret_borrow<py::object>(qubit_text);
  }
  return rt::steal(PyUnicode_Substring(qubit_text.ptr(), 0, dot));
}

py::object singleshot_update(const rt::Args& a) {
  py::handle data_converted = a[0];
  py::handle result = a[1];
  py::handle file_idx = a[2];
  py::handle visibility_threshold = a[3];

  py::dict update_dict;
  py::object file_result =
      rt::call(a.global(validate_result_name), result, file_idx, label.handle());
  if (file_result.is_none()) {
    return update_dict;
  }
  py::object threshold_list = rt::get(file_result, threshold_list_key.handle(), py::list());
  py::object sep_score_list = rt::get(file_result, sep_score_list_key.handle(), py::list());
  py::object phi_list = rt::get(file_result, phi_list_key.handle(), py::list());

  py::object image = rt::get(data_converted, image_key.handle(), py::list());
  py::object qubits = image;
  if (rt::is_instance(image, rt::type_object(PyDict_Type))) {
    qubits = rt::steal(PySequence_List(rt::call_method(image, keys_name).ptr()));
  }
  if (!rt::truth(qubits)) {
    rt::log(a.globals(), error_name, no_qubits_text.handle());
    return update_dict;
  }
  if (!rt::truth(sep_score_list) || !rt::truth(phi_list)) {
    py::str text = rt::concat({empty_head.handle(), count_text(rt::length(sep_score_list)),
                               empty_phi.handle(), count_text(rt::length(phi_list)),
                               empty_threshold.handle(), count_text(rt::length(threshold_list)),
                               empty_qubits.handle(), count_text(rt::length(qubits))});
    rt::log(a.globals(), warning_name, text);
    return update_dict;
  }

  py::set pieces;
  Py_ssize_t idx = 0;
  rt::for_each(qubits, [&](py::handle q) {
    const Py_ssize_t at = idx++;
    if (at >= rt::length(sep_score_list) || at >= rt::length(phi_list)) {
      rt::log(a.globals(), warning_name,
              rt::concat({bit_text.handle(), rt::format(q), no_match_mid.handle(), count_text(at),
                          no_match_tail.handle()}));
      return true;
    }
    py::object sep_score = rt::getitem(sep_score_list, at);
    py::object phi = rt::getitem(phi_list, at);
    py::object threshold =
        at < rt::length(threshold_list) ? rt::getitem(threshold_list, at) : py::object(py::none());

    // A score is 1 - an error probability: a real number within [0, 1].
    if (!is_real(sep_score) || !unit_score(sep_score) || !np_isfinite(a, sep_score)) {
      rt::log(a.globals(), warning_name,
              rt::concat({bit_text.handle(), rt::format(q), score_invalid.handle(),
                          rt::format(sep_score), skip_tail.handle()}));
      return true;
    }
    if (!gate_passes(sep_score, visibility_threshold)) {
      rt::log(a.globals(), warning_name,
              rt::concat({bit_text.handle(), rt::format(q), score_text.handle(),
                          render(sep_score, ".4f"), less_text.handle(),
                          rt::format(visibility_threshold), skip_tail.handle()}));
      return true;
    }
    if (!is_real(phi) || !np_isfinite(a, phi)) {
      rt::log(a.globals(), warning_name,
              rt::concat({bit_text.handle(), rt::format(q), phi_invalid.handle(), rt::format(phi),
                          skip_tail.handle()}));
      return true;
    }
    py::str qubit_text = rt::format(q);
    py::str prefix = rt::concat({prefix_head.handle(), qubit_text, prefix_tail.handle()});
    const bool write_threshold =
        !threshold.is_none() && is_real(threshold) && np_isfinite(a, threshold);
    py::object threshold_value;
    if (write_threshold) {
      threshold_value = rt::steal(PyNumber_Float(threshold.ptr()));
      rt::setitem(update_dict, rt::concat({prefix, threshold_suffix.handle()}), threshold_value);
    }
    py::object phi_value = rt::steal(PyNumber_Float(phi.ptr()));
    rt::setitem(update_dict, rt::concat({prefix, phi_suffix.handle()}), phi_value);
    rt::setitem(update_dict, rt::concat({prefix, signal_suffix.handle()}), state_text.handle());
    py::int_ one(1);
    py::list pgpe(2);
    PyList_SET_ITEM(pgpe.ptr(), 0,
                    rt::steal(PyNumber_Subtract(one.ptr(), sep_score.ptr())).release().ptr());
    PyList_SET_ITEM(pgpe.ptr(), 1,
                    rt::steal(PyNumber_Subtract(one.ptr(), sep_score.ptr())).release().ptr());
    rt::setitem(update_dict, rt::concat({prefix, pgpe_suffix.handle()}), pgpe);
    if (PySet_Add(pieces.ptr(), counted_piece(qubit_text).ptr()) < 0) {
      rt::rethrow();
    }

    py::str line =
        write_threshold
            ? rt::concat({info_head.handle(), qubit_text, info_score.handle(),
                          render(sep_score, ".4f"), info_phi.handle(), render(phi, ".5f"),
                          info_threshold.handle(), render(threshold, ".5f")})
            : rt::concat({info_head.handle(), qubit_text, info_score.handle(),
                          render(sep_score, ".4f"), info_phi.handle(), render(phi, ".5f")});
    rt::log(a.globals(), info_name, line);
    return true;
  });

  const Py_ssize_t updated_qubits =
      PyDict_GET_SIZE(update_dict.ptr()) == 0 ? 0 : PySet_GET_SIZE(pieces.ptr());
  rt::log(a.globals(), info_name,
          rt::concat({done_head.handle(), count_text(PyDict_GET_SIZE(update_dict.ptr())),
                      done_params.handle(), count_text(updated_qubits), done_qubits.handle(),
                      count_text(rt::length(qubits)), done_tail.handle()}));
  return update_dict;
}

}  // namespace

void define_singleshot_update(py::handle module) {
  py::object dict_type = rt::type_object(PyDict_Type);
  py::object int_type = rt::type_object(PyLong_Type);
  py::object float_type = rt::type_object(PyFloat_Type);
  rt::def(module, rt::FunctionSpec{
                      .name = "singleshot_update",
                      .qualname = "",
                      .doc = t::kDoc,
                      .params = {rt::Param("data_converted"), rt::Param("result", dict_type),
                                 rt::Param("file_idx", int_type, py::int_(0)),
                                 rt::Param("visibility_threshold", float_type, py::float_(0.1))},
                      .returns = py::object(),
                      .body = singleshot_update,
                  });
}

}  // namespace orvane::update
