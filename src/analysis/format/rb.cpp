// Randomized-benchmarking converter. The whole record is checked once before
// any qubit, with its own texts and ValueError only; axes beyond the third of
// the population are averaged away, and each named qubit gets the excited
// population (1 - p) of its gate groups. Empty names are skipped, keeping
// their positions. Nothing is logged.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"
#include "analysis/format/record.hpp"

namespace orvane::fmt {

namespace {

// mapping.get(key, fallback)
py::object get(py::handle mapping, const rt::Name& key, py::handle fallback) {
  static const rt::Name get_name("get");
  py::object method = rt::getattr(mapping, get_name);
  PyObject* argv[] = {key.ptr(), fallback.ptr()};
  return steal_ref(PyObject_Vectorcall(method.ptr(), argv, 2, nullptr));
}

// np.mean(arr, axis=-1)
py::object mean_of_last_axis(py::handle globals, py::handle arr) {
  static const rt::Name mean("mean"), axis_kw("axis");
  static PyObject* kwnames = PyTuple_Pack(1, axis_kw.ptr());
  if (!kwnames) {
    rt::rethrow();
  }
  py::object fn = np_attr(globals, mean);
  py::object last = steal_ref(PyLong_FromLong(-1));
  PyObject* argv[] = {arr.ptr(), last.ptr()};
  return steal_ref(PyObject_Vectorcall(fn.ptr(), argv, 1, kwnames));
}

bool truth(py::handle value) {
  int r = PyObject_IsTrue(value.ptr());
  if (r < 0) {
    rt::rethrow();
  }
  return r == 1;
}

py::object rb(Call& call) {
  static const rt::Name meta("meta"), data("data"), other("other"), qubits_key("qubits"),
      axis("axis"), cycle("cycle"), def("def"), signal("signal"), population("population"),
      lower("lower"), strip("strip"), zeros_like("zeros_like");
  py::handle g = call.globals;
  py::handle result = call.result;
  if (!PyDict_Check(result.ptr()) || !has_key(result, meta) || !has_key(result, data)) {
    fail(text(lit::k_rb_missing_meta_data));
  }
  py::object qubits = get(get(item(result, meta), other, py::dict()), qubits_key, py::list());
  if (!truth(qubits)) {
    fail(text(lit::k_rb_missing_qubits));
  }
  if (!has_key(get(item(result, meta), axis, py::dict()), cycle)) {
    fail(text(lit::k_rb_missing_cycle));
  }
  py::object x_array =
      np_array_as(g, item(item(item(item(result, meta), axis), cycle), def), Dtype::kFloat64);
  if (differs(ndim(x_array), 1)) {
    fail(join({text(lit::k_rb_dim_x_array), render(ndim(x_array)), text(lit::kDimMid),
               render(shape(x_array))}));
  }
  py::object signal_text = get(get(item(result, meta), other, py::dict()), signal, py::str(""));
  py::object signal_type = steal_ref(PyObject_CallMethodNoArgs(signal_text.ptr(), lower.ptr()));
  if (differs(signal_type, population.handle())) {
    fail(join({text(lit::k_rb_signal), render(signal_type)}));
  }
  py::object data_dict = item(result, data);
  if (!has_key(data_dict, population)) {
    fail(text(lit::k_rb_missing_population));
  }
  py::object pop_data = np_array_as(g, item(data_dict, population), Dtype::kFloat64);
  if (compares(ndim(pop_data), 3, Py_LT)) {
    fail(join({text(lit::k_rb_dim_population), render(ndim(pop_data)), text(lit::kDimMid),
               render(shape(pop_data))}));
  }
  while (compares(ndim(pop_data), 3, Py_GT)) {
    pop_data = mean_of_last_axis(g, pop_data);
  }
  py::object pop_shape = shape(pop_data);
  py::object n_gates = item(pop_shape, py::int_(0));
  py::object n_qubits_in_data = item(pop_shape, py::int_(1));
  py::object n_points = item(pop_shape, py::int_(2));
  if (differs(n_points, length(x_array))) {
    fail(join({text(lit::k_rb_cycle_head), render(length(x_array)), text(lit::k_rb_cycle_mid),
               render(n_points), text(lit::k_rb_cycle_tail)}));
  }
  if (differs(n_qubits_in_data, length(qubits))) {
    fail(join({text(lit::k_rb_qubits_head), render(shape(pop_data)), text(lit::k_rb_qubits_mid),
               render(length(qubits))}));
  }
  if (!equals(n_gates, 1) && !equals(n_gates, 2)) {
    fail(join({text(lit::k_rb_gates), render(n_gates)}));
  }
  const bool one_group = equals(n_gates, 1);
  py::object one = steal_ref(PyFloat_FromDouble(1.0));
  py::object exc_data = steal_ref(PyNumber_Subtract(one.ptr(), pop_data.ptr()));
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  py::object all = steal_ref(PySlice_New(nullptr, nullptr, nullptr));
  py::object names = steal_ref(PyObject_GetIter(qubits.ptr()));
  Py_ssize_t i = 0;
  for (py::object name = next_of(names); name; name = next_of(names), ++i) {
    py::object qubit_name = steal_ref(PyObject_CallMethodNoArgs(name.ptr(), strip.ptr()));
    if (!truth(qubit_name)) {
      continue;
    }
    py::object index = steal_ref(PyLong_FromSsize_t(i));
    py::object y_main = item(exc_data, py::make_tuple(0, index, all));
    py::object y_ref =
        one_group ? np_call(g, zeros_like, y_main) : item(exc_data, py::make_tuple(1, index, all));
    py::list ys(2);
    ys[0] = y_main;
    ys[1] = y_ref;
    py::list entry(2);
    entry[0] = x_array;
    entry[1] = ys;
    if (PyObject_SetItem(image.ptr(), qubit_name.ptr(), entry.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return data_formated;
}

}  // namespace

const Converter rb_convert = Converter::custom_fn("rb_convert", lit::kDoc_rb, rb, Steps{});

}  // namespace orvane::fmt
