// The updaters' shared helpers (see support.hpp).
#include "analysis/update/support.hpp"

#include <cmath>
#include <cstring>

namespace orvane::upd {

namespace {

const rt::Name validate_result_name("validate_result");
const rt::Name validate_list_bounds_name("validate_list_bounds");
const rt::Name select_best_by_conf_name("select_best_by_conf");
const rt::Name validate_numeric_range_name("validate_numeric_range");
const rt::Name np_name("np");
const rt::Name debug_name("debug");
const rt::Name info_name("info");
const rt::Name warning_name("warning");
const rt::Name error_name("error");
const rt::Name get_name("get");
const rt::Name keys_name("keys");
const rt::Name image_name("image");
const rt::Name numbers_name("numbers");
const rt::Name real_name("Real");

// The result of a C API call that gives a new reference, owned.
py::object owned(PyObject* o) {
  return rt::steal(o);
}

// mapping.get(key, default) where `make_default` builds the default: an
// exact dict answers directly (its `get` cannot be replaced), anything else
// through its own `get`.
template <class Make>
py::object get_or(py::handle mapping, const rt::Name& key, Make make_default) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (found) {
      return rt::borrow(found);
    }
    if (PyErr_Occurred()) {
      rt::rethrow();
    }
    return make_default();
  }
  py::object fallback = make_default();
  return rt::call_method(mapping, get_name, key.handle(), fallback);
}

// isinstance(value, numbers.Real), for what is neither an int nor a float.
bool is_other_real(py::handle value) {
  if (PyUnicode_Check(value.ptr()) || value.is_none() || PyComplex_Check(value.ptr())) {
    return false;
  }
  PyObject* numbers = PyImport_GetModule(numbers_name.ptr());
  if (!numbers) {
    if (PyErr_Occurred()) {
      rt::rethrow();
    }
    numbers = PyImport_Import(numbers_name.ptr());
  }
  py::object module = owned(numbers);
  py::object real = rt::getattr(module, real_name);
  return rt::is_instance(value, real);
}

// The precision and type of a spec ".Nf" / ".Ne"; false for any other spec.
bool plain_float_spec(const char* spec, int& precision, char& type) {
  if (spec[0] != '.' || spec[1] < '0' || spec[1] > '9') {
    return false;
  }
  int p = 0;
  const char* c = spec + 1;
  for (; *c >= '0' && *c <= '9' && p < 100; ++c) {
    p = p * 10 + (*c - '0');
  }
  if (p > 50 || (*c != 'f' && *c != 'e') || c[1] != '\0') {
    return false;
  }
  precision = p;
  type = *c;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module-level names

py::object validate_result(py::handle g, py::handle result, py::handle file_idx, py::handle label) {
  return rt::call(rt::global(g, validate_result_name), result, file_idx, label);
}

bool validate_list_bounds(py::handle g, py::handle idx, py::handle lists, py::handle qubit,
                          py::handle context) {
  return rt::truth(rt::call(rt::global(g, validate_list_bounds_name), idx, lists, qubit, context));
}

std::array<py::object, 3> select_best_by_conf(py::handle g, py::handle params, py::handle confs) {
  py::object triple = rt::call(rt::global(g, select_best_by_conf_name), params, confs);
  return rt::unpack<3>(triple);
}

bool validate_numeric_range(py::handle g, py::handle value, py::handle min_val, py::handle max_val,
                            py::handle param_name) {
  return rt::truth(
      rt::call(rt::global(g, validate_numeric_range_name), value, min_val, max_val, param_name));
}

py::object np(py::handle g) {
  return rt::global(g, np_name);
}

void debug(py::handle g, py::handle text) {
  rt::log(g, debug_name, text);
}

void info(py::handle g, py::handle text) {
  rt::log(g, info_name, text);
}

void warning(py::handle g, py::handle text) {
  rt::log(g, warning_name, text);
}

void error(py::handle g, py::handle text) {
  rt::log(g, error_name, text);
}

// ---------------------------------------------------------------------------
// Inputs

py::object get(py::handle mapping, const rt::Name& key) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) {
      rt::rethrow();
    }
    return found ? rt::borrow(found) : py::none();
  }
  return rt::call_method(mapping, get_name, key.handle());
}

py::object get_list(py::handle mapping, const rt::Name& key) {
  return get_or(mapping, key, [] { return owned(PyList_New(0)); });
}

py::object get_dict(py::handle mapping, const rt::Name& key) {
  return get_or(mapping, key, [] { return owned(PyDict_New()); });
}

py::object qubit_names(py::handle data_converted) {
  py::object image = get_list(data_converted, image_name);
  if (PyDict_CheckExact(image.ptr())) {
    return owned(PyDict_Keys(image.ptr()));
  }
  if (PyDict_Check(image.ptr())) {
    return owned(PySequence_List(rt::call_method(image, keys_name).ptr()));
  }
  return image;
}

py::object int_object(Py_ssize_t value) {
  return owned(PyLong_FromSsize_t(value));
}

py::object float_object(double value) {
  return owned(PyFloat_FromDouble(value));
}

// ---------------------------------------------------------------------------
// Numbers

std::optional<double> real_value(py::handle value) {
  PyObject* v = value.ptr();
  if (PyFloat_CheckExact(v)) {
    return PyFloat_AS_DOUBLE(v);
  }
  if (!PyFloat_Check(v) && !PyLong_Check(v) && !is_other_real(value)) {
    return std::nullopt;
  }
  double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred()) {
    // An int beyond the float range, or a real number whose conversion
    // fails: no float value. Anything but an Exception goes on.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

bool is_real_finite(py::handle value) {
  if (PyBool_Check(value.ptr())) {
    return false;
  }
  std::optional<double> d = real_value(value);
  return d && std::isfinite(*d);
}

namespace {

// The float value of anything that converts (numbers, and also Decimal,
// numpy's booleans and 0-d arrays); nothing where the conversion fails (texts
// are never parsed).
std::optional<double> converted_value(py::handle value) {
  if (PyFloat_CheckExact(value.ptr())) {
    return PyFloat_AS_DOUBLE(value.ptr());
  }
  if (PyUnicode_Check(value.ptr()) || value.is_none()) {
    return std::nullopt;
  }
  double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      rt::rethrow();
    }
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

// The part of the gate after `value < threshold` answered false: a value, or
// a threshold, whose float value is NaN or infinite.
bool fails_beyond_comparison(py::handle value, py::handle threshold) {
  std::optional<double> x = converted_value(value);
  if (x && !std::isfinite(*x)) {
    return true;
  }
  std::optional<double> limit = converted_value(threshold);
  return limit && std::isnan(*limit);
}

// Runs `make`; an ordinary exception (Exception and its subclasses) from it
// gives nothing and is cleared, anything else goes on.
template <class Make>
auto attempt(Make make) -> std::optional<decltype(make())> {
  try {
    return make();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
    return std::nullopt;
  }
}

// object.__repr__(value): the type's name and the address, which no method
// of the value takes part in.
py::str object_repr(py::handle value) {
  PyObject* r = PyBaseObject_Type.tp_repr(value.ptr());
  if (!r) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::str>(r);
}

// float.__format__ with ".Nf" / ".Ne" and nothing else is exactly this
// conversion; the interpreter's own routine writes the digits.
py::str float_digits(double value, char type, int precision) {
  char* chars = PyOS_double_to_string(value, type, precision, 0, nullptr);
  if (!chars) {
    rt::rethrow();
  }
  // The digits, sign, point, exponent, "nan" and "inf" are all ASCII.
  const size_t n = std::strlen(chars);
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (s) {
    std::memcpy(PyUnicode_DATA(s), chars, n);
  }
  PyMem_Free(chars);
  return py::reinterpret_steal<py::str>(owned(s).release());
}

}  // namespace

bool fails_gate(py::handle value, py::handle threshold) {
  PyObject* v = value.ptr();
  PyObject* t = threshold.ptr();
  if (PyFloat_CheckExact(v) && PyFloat_CheckExact(t)) {
    const double x = PyFloat_AS_DOUBLE(v);
    return !(x >= PyFloat_AS_DOUBLE(t)) || !std::isfinite(x);
  }
  return rt::compare_bool(value, threshold, Py_LT) || fails_beyond_comparison(value, threshold);
}

std::optional<bool> gate_fails(py::handle value, py::handle threshold) {
  PyObject* v = value.ptr();
  PyObject* t = threshold.ptr();
  if (PyFloat_CheckExact(v) && PyFloat_CheckExact(t)) {
    return fails_gate(value, threshold);
  }
  std::optional<bool> below = attempt([&] { return rt::compare_bool(value, threshold, Py_LT); });
  if (!below) {
    return std::nullopt;
  }
  return *below || fails_beyond_comparison(value, threshold);
}

py::str shown(py::handle value) {
  if (std::optional<py::str> s = attempt([&] { return rt::format(value); })) {
    return std::move(*s);
  }
  return object_repr(value);
}

py::str render(py::handle value, const char* spec) {
  int precision = 0;
  char type = 0;
  if (PyFloat_CheckExact(value.ptr()) && plain_float_spec(spec, precision, type)) {
    return float_digits(PyFloat_AS_DOUBLE(value.ptr()), type, precision);
  }
  // A real number takes its spec; one whose type has no such format
  // (Fraction before 3.12), or whose format fails, shows its plain text.
  std::optional<py::object> s = attempt([&]() -> py::object {
    if (!real_value(value)) {
      return py::object();
    }
    return rt::format(value, spec);
  });
  if (s && *s) {
    return py::reinterpret_steal<py::str>(s->release());
  }
  return shown(value);
}

py::str render_times(py::handle value, double factor, const char* spec) {
  std::optional<py::object> product = attempt([&] { return times(value, factor); });
  return product ? render(*product, spec) : shown(value);
}

py::str render_divided(py::handle value, double divisor, const char* spec) {
  std::optional<py::object> quotient = attempt([&] { return divided(value, divisor); });
  return quotient ? render(*quotient, spec) : shown(value);
}

py::str text(py::handle value) {
  return rt::format(value);
}

py::object times(py::handle value, double factor) {
  if (PyFloat_CheckExact(value.ptr())) {
    return float_object(PyFloat_AS_DOUBLE(value.ptr()) * factor);
  }
  py::object f = float_object(factor);
  return owned(PyNumber_Multiply(value.ptr(), f.ptr()));
}

py::object divided(py::handle value, double divisor) {
  if (PyFloat_CheckExact(value.ptr()) && divisor != 0.0) {
    return float_object(PyFloat_AS_DOUBLE(value.ptr()) / divisor);
  }
  py::object d = float_object(divisor);
  return owned(PyNumber_TrueDivide(value.ptr(), d.ptr()));
}

py::object plus(double constant, py::handle value) {
  if (PyFloat_CheckExact(value.ptr())) {
    return float_object(constant + PyFloat_AS_DOUBLE(value.ptr()));
  }
  py::object c = float_object(constant);
  return owned(PyNumber_Add(c.ptr(), value.ptr()));
}

py::object scaled(double constant, py::handle value) {
  if (PyFloat_CheckExact(value.ptr())) {
    return float_object(constant * PyFloat_AS_DOUBLE(value.ptr()));
  }
  py::object c = float_object(constant);
  return owned(PyNumber_Multiply(c.ptr(), value.ptr()));
}

}  // namespace orvane::upd
