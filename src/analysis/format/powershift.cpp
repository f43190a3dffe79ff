// Power-shift converter: one (freq, power, plane) entry per qubit. The axes,
// the data keyword and the number of data axes are checked once for the whole
// record, before any qubit name is looked at; shape problems of a qubit are
// assertions, and nothing is logged.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Interned attribute and key names. "T" is looked up as an attribute to transpose each qubit's
// plane.
const rt::Name meta_name("meta"), other_name("other"), qubits_name("qubits"), amp_name("amp"),
    freq_name("freq"), def_name("def"), transpose_name("T");

// Reads the qubit names, builds both axes as float64 arrays and finds the data array once. It then
// stores each qubit's plane under its checked name, so the converter's keyword list reaches only
// keyword_search.
py::object powershift(Call& call) {
  const rt::Scope& g = call.scope;
  py::object qubits =
      rt::getitem(rt::getitem(rt::getitem(call.result, meta_name), other_name), qubits_name);
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  // Amp is checked before freq, so a record missing both reports only amp.
  if (!rt::contains(axis_map(call.result), amp_name)) {
    fail(rt::concat({text(lit::kPowershiftMissingAmp),
                     rt::format(key_list_of(g, [&] { return axis_map(call.result); }))}));
  }
  if (!rt::contains(axis_map(call.result), freq_name)) {
    fail(rt::concat({text(lit::kPowershiftMissingFreq),
                     rt::format(key_list_of(g, [&] { return axis_map(call.result); }))}));
  }
  py::object amp_axis = np_array_of(
      g, [&] { return rt::getitem(rt::getitem(axis_map(call.result), amp_name), def_name); },
      Dtype::kFloat64);
  py::object freq_axis = np_array_of(
      g, [&] { return rt::getitem(rt::getitem(axis_map(call.result), freq_name), def_name); },
      Dtype::kFloat64);
  // Both axes must be 1-D. A 0-D array built from a scalar def is rejected here.
  if (rt::compare_int(ndim(amp_axis), 1, Py_NE) || rt::compare_int(ndim(freq_axis), 1, Py_NE)) {
    assertion(text(lit::kPowershiftAxes1d));
  }
  Qubit data{call};
  keyword_search(data);
  py::object iq_data = data.raw_data;
  // Exactly 3 axes are accepted, whatever their sizes.
  if (rt::compare_int(ndim(iq_data), 3, Py_NE)) {
    fail(rt::concat({text(lit::kPowershiftNdimHead), rt::format(shape(iq_data)),
                     text(lit::kPowershiftNdimTail)}));
  }
  // Enumeration gives plane the position of each name, so the qubit list and the data must be in
  // the same order.
  rt::for_enumerate(g, qubits, [&](py::handle index, py::handle name) {
    py::object qubit_name = checked_name(g, name, /*strip=*/true);
    py::object single_bit_s = plane(call, iq_data, index);
    py::object power = amp_axis;
    py::object freq = freq_axis;
    // Plane axis 1 must match the amp axis and axis 0 the freq axis. For example, 101 freqs and 5
    // amps need a (101, 5) plane, which is stored transposed as (5, 101).
    if (rt::compare_len(g, rt::getitem(shape(single_bit_s), 1), Py_NE, power)) {
      assertion(text(lit::kPowershiftLenPower));
    }
    if (rt::compare_len(g, rt::getitem(shape(single_bit_s), 0), Py_NE, freq)) {
      assertion(text(lit::kPowershiftLenFreq));
    }
    rt::setitem(image, qubit_name,
                py::make_tuple(freq, power, rt::getattr(single_bit_s, transpose_name)));
    return true;
  });
  return data_formated;
}

}  // namespace

const Converter powershift_convert = {
    .name = "powershift_convert",
    .doc = lit::kDocPowershift,
    .steps = {.keywords = {"iq_avg", "iq", "population"},
              .keywords_missing = lit::kKeywordsIqAvgIqPopulation},
    .custom = powershift,
};

}  // namespace orvane::fmt
