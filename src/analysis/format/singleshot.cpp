// singleshot_convert: the shots of states 0 and 1 of every qubit, as complex64.
// The matched data array is used whole: (state, shot, qubit).
#include "analysis/format/converters.hpp"
#include "analysis/format/literals.hpp"
#include "analysis/format/support.hpp"

namespace orvane::format {

namespace {

py::object singleshot(const rt::Args& args) {
  static const rt::Name meta("meta"), other("other"), qubits_key("qubits"), data("data"),
      shape("shape"), ndim("ndim"), complex64("complex64"), iq_avg("iq_avg"), iq("iq"),
      population("population"), info("info"), head(lit::kSsLog), key_piece(lit::kLogKey),
      shape_piece(lit::kLogShape);
  py::handle result = args[0];
  py::object qubits = item(item(item(result, meta), other), qubits_key);
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  py::object all = steal_or_throw(PySlice_New(nullptr, nullptr, nullptr));
  py::object names = iterate(qubits);
  Py_ssize_t index = 0;
  for (py::object name = next_item(names); name; name = next_item(names), ++index) {
    py::object qubit_name = strip(name);
    if (!PyUnicode_Check(qubit_name.ptr()) || PyUnicode_GET_LENGTH(qubit_name.ptr()) == 0) {
      rt::assertion_failed(py::str(lit::kEmptyName));
    }
    py::object data_dict = item(result, data);
    py::object raw;
    const rt::Name* matched_key = nullptr;
    for (const rt::Name* key : {&iq_avg, &iq, &population}) {
      if (contains(data_dict, *key)) {
        matched_key = key;
        raw = np_array(args, item(data_dict, *key));
        break;
      }
    }
    if (!matched_key) {
      rt::raise(PyExc_ValueError,
                rt::concat({py::str(lit::kKwIqavgIqPop), rt::format(keys_list(data_dict))}));
    }
    rt::log(args.globals(), info,
            rt::concat({head.handle(), rt::format(qubit_name), key_piece.handle(),
                        matched_key->handle(), shape_piece.handle(),
                        rt::format(rt::getattr(raw, shape))}));
    if (compare(rt::getattr(raw, ndim), 3, Py_LT)) {
      rt::raise(PyExc_ValueError,
                rt::concat({py::str(lit::kSsNdimA), matched_key->handle(), py::str(lit::kSsNdimB),
                            rt::format(rt::getattr(raw, ndim)), py::str(lit::kSsNdimC),
                            rt::format(rt::getattr(raw, shape)), py::str(lit::kSsNdimD)}));
    }
    py::object position = steal_or_throw(PyLong_FromSsize_t(index));
    py::object s0 = np_array(args, item(raw, py::make_tuple(0, all, position)), complex64);
    py::object s1 = np_array(args, item(raw, py::make_tuple(1, all, position)), complex64);
    if (compare(rt::getattr(s0, ndim), 1, Py_NE)) {
      rt::raise(PyExc_ValueError,
                rt::concat({py::str(lit::kSsS0), rt::format(rt::getattr(s0, ndim)),
                            py::str(lit::kDimShape), rt::format(rt::getattr(s0, shape))}));
    }
    if (compare(rt::getattr(s1, ndim), 1, Py_NE)) {
      rt::raise(PyExc_ValueError,
                rt::concat({py::str(lit::kSsS1), rt::format(rt::getattr(s1, ndim)),
                            py::str(lit::kDimShape), rt::format(rt::getattr(s1, shape))}));
    }
    py::object entry = py::make_tuple(s0, s1);
    if (PyObject_SetItem(image.ptr(), qubit_name.ptr(), entry.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return data_formated;
}

}  // namespace

void bind_singleshot_convert(py::handle module) {
  rt::def(module,
          rt::FunctionSpec{"singleshot_convert", "", lit::kSsDoc, {"result"}, {}, singleshot});
}

}  // namespace orvane::format
