// powershift_convert: one (freq, power, plane) entry per qubit of a power-shift
// scan. The axes, the data keyword and the number of data axes are checked once
// for the whole record, before any qubit name is looked at.
#include "analysis/format/converters.hpp"
#include "analysis/format/literals.hpp"
#include "analysis/format/support.hpp"

namespace orvane::format {

namespace {

py::object powershift(const rt::Args& args) {
  static const rt::Name meta("meta"), other("other"), qubits_key("qubits"), axis("axis"),
      amp("amp"), freq_key("freq"), def("def"), data("data"), shape("shape"), ndim("ndim"),
      transpose("T"), float64("float64"), iq_avg("iq_avg"), iq("iq"), population("population");
  py::handle result = args[0];
  auto axes = [&] { return item(item(result, meta), axis); };

  py::object qubits = item(item(item(result, meta), other), qubits_key);
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  if (!contains(axes(), amp)) {
    rt::raise(PyExc_ValueError,
              rt::concat({py::str(lit::kPsNoAmp), rt::format(keys_list(axes()))}));
  }
  if (!contains(axes(), freq_key)) {
    rt::raise(PyExc_ValueError,
              rt::concat({py::str(lit::kPsNoFreq), rt::format(keys_list(axes()))}));
  }
  py::object amp_axis = np_array(args, item(item(axes(), amp), def), float64);
  py::object freq_axis = np_array(args, item(item(axes(), freq_key), def), float64);
  if (compare(rt::getattr(amp_axis, ndim), 1, Py_NE) ||
      compare(rt::getattr(freq_axis, ndim), 1, Py_NE)) {
    rt::assertion_failed(py::str(lit::kPsAxes1d));
  }
  py::object data_dict = item(result, data);
  py::object iq_data;
  for (const rt::Name* key : {&iq_avg, &iq, &population}) {
    if (contains(data_dict, *key)) {
      iq_data = np_array(args, item(data_dict, *key));
      break;
    }
  }
  if (!iq_data) {
    rt::raise(PyExc_ValueError,
              rt::concat({py::str(lit::kKwIqavgIqPop), rt::format(keys_list(data_dict))}));
  }
  if (compare(rt::getattr(iq_data, ndim), 3, Py_NE)) {
    rt::raise(PyExc_ValueError,
              rt::concat({py::str(lit::kPsNdimA), rt::format(rt::getattr(iq_data, shape)),
                          py::str(lit::kPsNdimB)}));
  }
  py::object all = steal_or_throw(PySlice_New(nullptr, nullptr, nullptr));
  py::object names = iterate(qubits);
  Py_ssize_t i = 0;
  for (py::object name = next_item(names); name; name = next_item(names), ++i) {
    py::object qubit_name = strip(name);
    if (!PyUnicode_Check(qubit_name.ptr()) || PyUnicode_GET_LENGTH(qubit_name.ptr()) == 0) {
      rt::assertion_failed(py::str(lit::kEmptyName));
    }
    py::object index = steal_or_throw(PyLong_FromSsize_t(i));
    py::object single_bit_s = item(iq_data, py::make_tuple(all, all, index));
    py::object power = amp_axis;
    py::object freq = freq_axis;
    if (compare(item(rt::getattr(single_bit_s, shape), 1), length(power), Py_NE)) {
      rt::assertion_failed(py::str(lit::kPsPower));
    }
    if (compare(item(rt::getattr(single_bit_s, shape), 0), length(freq), Py_NE)) {
      rt::assertion_failed(py::str(lit::kPsFreq));
    }
    py::object entry = py::make_tuple(freq, power, rt::getattr(single_bit_s, transpose));
    if (PyObject_SetItem(image.ptr(), qubit_name.ptr(), entry.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return data_formated;
}

}  // namespace

void bind_powershift_convert(py::handle module) {
  rt::def(module,
          rt::FunctionSpec{"powershift_convert", "", lit::kPsDoc, {"result"}, {}, powershift});
}

}  // namespace orvane::format
