// Rendering values, logging and printing.
#include "runtime/runtime.hpp"

namespace orvane::rt {

py::str format(py::handle value, const char* spec) {
  py::str s(spec);
  PyObject* r = PyObject_Format(value.ptr(), s.ptr());
  if (!r) {
    rethrow();
  }
  return py::reinterpret_steal<py::str>(r);
}

py::str concat(std::initializer_list<py::handle> parts) {
  // "".join(parts): one tuple of borrowed parts, one joined text.
  py::tuple items(parts.size());
  size_t i = 0;
  for (py::handle p : parts) {
    PyTuple_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i++), p.inc_ref().ptr());
  }
  py::str empty("");
  PyObject* r = PyUnicode_Join(empty.ptr(), items.ptr());
  if (!r) {
    rethrow();
  }
  return py::reinterpret_steal<py::str>(r);
}

void log_with(py::handle logger, const Name& level, py::handle text) {
  py::object method = getattr(logger, level);
  PyObject* r = PyObject_CallOneArg(method.ptr(), text.ptr());
  if (!r) {
    rethrow();
  }
  Py_DECREF(r);
}

void log(py::handle globals, const Name& level, py::handle text) {
  static const Name logging("logging");
  log_with(global(globals, logging), level, text);
}

void print(py::handle globals, py::handle text) {
  static const Name print_name("print");
  py::object fn = global(globals, print_name);
  PyObject* r = PyObject_CallOneArg(fn.ptr(), text.ptr());
  if (!r) {
    rethrow();
  }
  Py_DECREF(r);
}

}  // namespace orvane::rt
