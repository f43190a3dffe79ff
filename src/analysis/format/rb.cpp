// rb_convert: randomized-benchmarking records. The whole record is checked
// once before any qubit; extra axes of the population are averaged away and
// each qubit gets the excited population of its gate groups.
#include "analysis/format/converters.hpp"
#include "analysis/format/literals.hpp"
#include "analysis/format/support.hpp"

namespace orvane::format {

namespace {

[[noreturn]] void fail(std::initializer_list<py::handle> parts) {
  rt::raise(PyExc_ValueError, rt::concat(parts));
}

// mapping.get(key, fallback)
py::object get(py::handle mapping, const rt::Name& key, py::handle fallback) {
  static const rt::Name get_name("get");
  py::object method = rt::getattr(mapping, get_name);
  PyObject* argv[] = {key.ptr(), fallback.ptr()};
  return steal_or_throw(PyObject_Vectorcall(method.ptr(), argv, 2, nullptr));
}

py::object rb(const rt::Args& args) {
  static const rt::Name meta("meta"), data("data"), other("other"), qubits_key("qubits"),
      axis("axis"), cycle("cycle"), def("def"), signal("signal"), population("population"),
      float64("float64"), ndim("ndim"), shape("shape"), lower("lower"), np_name("np"), mean("mean"),
      axis_kw("axis"), zeros_like("zeros_like");
  py::handle result = args[0];
  if (!PyDict_Check(result.ptr()) || !contains(result, meta) || !contains(result, data)) {
    rt::raise(PyExc_ValueError, lit::kRbNoMeta);
  }
  py::object qubits = get(get(item(result, meta), other, py::dict()), qubits_key, py::list());
  int truth = PyObject_IsTrue(qubits.ptr());
  if (truth < 0) {
    rt::rethrow();
  }
  if (!truth) {
    rt::raise(PyExc_ValueError, lit::kRbNoQubits);
  }
  if (!contains(get(item(result, meta), axis, py::dict()), cycle)) {
    rt::raise(PyExc_ValueError, lit::kRbNoCycle);
  }
  py::object x_array =
      np_array(args, item(item(item(item(result, meta), axis), cycle), def), float64);
  if (compare(rt::getattr(x_array, ndim), 1, Py_NE)) {
    fail({py::str(lit::kRbXNdim), rt::format(rt::getattr(x_array, ndim)), py::str(lit::kDimShape),
          rt::format(rt::getattr(x_array, shape))});
  }
  py::object signal_text = get(get(item(result, meta), other, py::dict()), signal, py::str(""));
  py::object signal_type =
      steal_or_throw(PyObject_CallMethodNoArgs(signal_text.ptr(), lower.ptr()));
  if (compare(signal_type, population.handle(), Py_NE)) {
    fail({py::str(lit::kRbSignal), rt::format(signal_type)});
  }
  py::object data_dict = item(result, data);
  if (!contains(data_dict, population)) {
    rt::raise(PyExc_ValueError, lit::kRbNoPop);
  }
  py::object pop_data = np_array(args, item(data_dict, population), float64);
  if (compare(rt::getattr(pop_data, ndim), 3, Py_LT)) {
    fail({py::str(lit::kRbPopNdim), rt::format(rt::getattr(pop_data, ndim)),
          py::str(lit::kDimShape), rt::format(rt::getattr(pop_data, shape))});
  }
  while (compare(rt::getattr(pop_data, ndim), 3, Py_GT)) {
    // np.mean(pop_data, axis=-1)
    static PyObject* const kwnames = PyTuple_Pack(1, axis_kw.ptr());
    if (!kwnames) {
      rt::rethrow();
    }
    py::object fn = rt::getattr(args.global(np_name), mean);
    py::object last = steal_or_throw(PyLong_FromLong(-1));
    PyObject* argv[] = {pop_data.ptr(), last.ptr()};
    pop_data = steal_or_throw(PyObject_Vectorcall(fn.ptr(), argv, 1, kwnames));
  }
  py::object pop_shape = rt::getattr(pop_data, shape);
  py::object n_gates = item(pop_shape, 0);
  py::object n_qubits_in_data = item(pop_shape, 1);
  py::object n_points = item(pop_shape, 2);
  if (compare(n_points, length(x_array), Py_NE)) {
    fail({py::str(lit::kRbCycleA), rt::format(length(x_array)), py::str(lit::kRbCycleB),
          rt::format(n_points), py::str(lit::kRbCycleC)});
  }
  if (compare(n_qubits_in_data, length(qubits), Py_NE)) {
    fail({py::str(lit::kRbQubitA), rt::format(rt::getattr(pop_data, shape)),
          py::str(lit::kRbQubitB), rt::format(length(qubits))});
  }
  const bool one_group = !compare(n_gates, 1, Py_NE);
  if (!one_group && compare(n_gates, 2, Py_NE)) {
    fail({py::str(lit::kRbGates), rt::format(n_gates)});
  }
  py::object one = steal_or_throw(PyFloat_FromDouble(1.0));
  py::object exc_data = steal_or_throw(PyNumber_Subtract(one.ptr(), pop_data.ptr()));
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  py::object names = iterate(qubits);
  py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
  Py_ssize_t i = 0;
  for (py::object name = next_item(names); name; name = next_item(names), ++i) {
    py::object qubit_name = strip(name);
    truth = PyObject_IsTrue(qubit_name.ptr());
    if (truth < 0) {
      rt::rethrow();
    }
    if (!truth) {
      continue;
    }
    py::object index = steal_or_throw(PyLong_FromSsize_t(i));
    py::object y_main = item(exc_data, py::make_tuple(0, index, all));
    py::object y_ref;
    if (one_group) {
      py::object fn = rt::getattr(args.global(np_name), zeros_like);
      PyObject* argv[] = {y_main.ptr()};
      y_ref = steal_or_throw(PyObject_Vectorcall(fn.ptr(), argv, 1, nullptr));
    } else {
      y_ref = item(exc_data, py::make_tuple(1, index, all));
    }
    py::list ys;
    ys.append(y_main);
    ys.append(y_ref);
    py::list entry;
    entry.append(x_array);
    entry.append(ys);
    if (PyObject_SetItem(image.ptr(), qubit_name.ptr(), entry.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return data_formated;
}

}  // namespace

void bind_rb_convert(py::handle module) {
  rt::def(module, rt::FunctionSpec{"rb_convert", "", lit::kRbDoc, {"result"}, {}, rb});
}

}  // namespace orvane::format
