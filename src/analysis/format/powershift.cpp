// Power-shift converter: one (freq, power, plane) entry per qubit. The axes,
// the data keyword and the number of data axes are checked once for the whole
// record, before any qubit name is looked at; shape problems of a qubit are
// assertions, and nothing is logged.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"
#include "analysis/format/record.hpp"

namespace orvane::fmt {

namespace {

py::object powershift(Call& call) {
  static const rt::Name meta("meta"), other("other"), qubits_key("qubits"), amp("amp"),
      freq_key("freq"), def("def"), transpose("T");
  py::handle g = call.globals;
  py::object qubits = item(item(item(call.result, meta), other), qubits_key);
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  if (!has_key(axis_map(call.result), amp)) {
    py::object keys = steal_ref(PyMapping_Keys(axis_map(call.result).ptr()));
    fail(join({text(lit::k_powershift_missing_amp), render(keys)}));
  }
  if (!has_key(axis_map(call.result), freq_key)) {
    py::object keys = steal_ref(PyMapping_Keys(axis_map(call.result).ptr()));
    fail(join({text(lit::k_powershift_missing_freq), render(keys)}));
  }
  py::object amp_axis =
      np_array_as(g, item(item(axis_map(call.result), amp), def), Dtype::kFloat64);
  py::object freq_axis =
      np_array_as(g, item(item(axis_map(call.result), freq_key), def), Dtype::kFloat64);
  if (differs(ndim(amp_axis), 1) || differs(ndim(freq_axis), 1)) {
    assertion(text(lit::k_powershift_axes_1d));
  }
  Qubit data{call};
  keyword_search(data);
  py::object iq_data = data.raw_data;
  if (differs(ndim(iq_data), 3)) {
    fail(join({text(lit::k_powershift_ndim_head), render(shape(iq_data)),
               text(lit::k_powershift_ndim_tail)}));
  }
  py::object names = steal_ref(PyObject_GetIter(qubits.ptr()));
  Py_ssize_t i = 0;
  for (py::object name = next_of(names); name; name = next_of(names), ++i) {
    py::object qubit_name = checked_name(name, /*strip=*/true);
    py::object single_bit_s = plane(iq_data, i);
    py::object power = amp_axis;
    py::object freq = freq_axis;
    if (differs(item(shape(single_bit_s), py::int_(1)), length(power))) {
      assertion(text(lit::k_powershift_len_power));
    }
    if (differs(item(shape(single_bit_s), py::int_(0)), length(freq))) {
      assertion(text(lit::k_powershift_len_freq));
    }
    py::object entry = py::make_tuple(freq, power, attr(single_bit_s, transpose));
    if (PyDict_SetItem(image.ptr(), qubit_name.ptr(), entry.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return data_formated;
}

}  // namespace

const Converter powershift_convert =
    Converter::custom_fn("powershift_convert", lit::kDoc_powershift, powershift,
                         Steps{
                             .keywords = {"iq_avg", "iq", "population"},
                             .keywords_missing = lit::kKeywordsIqaIP,
                         });

}  // namespace orvane::fmt
