// The updaters' shared helpers (see support.hpp).
#include "analysis/update/support.hpp"

#include "analysis/update/literals.hpp"

#include <cmath>

namespace orvane::upd {

const rt::Name debug_name("debug");
const rt::Name info_name("info");
const rt::Name warning_name("warning");
const rt::Name error_name("error");

namespace {

const rt::Name validate_result_name("validate_result");
const rt::Name validate_list_bounds_name("validate_list_bounds");
const rt::Name select_best_by_conf_name("select_best_by_conf");
const rt::Name validate_numeric_range_name("validate_numeric_range");
const rt::Name np_name("np");
const rt::Name bad_value_0(lit::k_bad_value_0);
const rt::Name bad_value_1(lit::k_bad_value_1);
const rt::Name image_name("image");
const rt::Name numbers_name("numbers");
const rt::Name real_name("Real");

// isinstance(value, numbers.Real), for what is neither an int nor a float.
bool is_other_real(py::handle value) {
  if (rt::is_text(value) || value.is_none() || rt::is_complex_type(value)) {
    return false;
  }
  return rt::is_instance(value, rt::getattr(rt::imported(numbers_name), real_name));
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

// The float value of anything that converts (numbers, and also Decimal,
// numpy's booleans and 0-d arrays); nothing where the conversion fails (texts
// are never parsed).
std::optional<double> converted_value(py::handle value) {
  if (std::optional<double> d = rt::exact_float(value)) {
    return d;
  }
  if (rt::is_text(value) || value.is_none()) {
    return std::nullopt;
  }
  return attempt([&] { return rt::as_double(value); });
}

// Whether a value that passed the comparison is still no confidence: its
// float value is NaN or infinite.
bool not_finite(py::handle value) {
  std::optional<double> x = converted_value(value);
  return x && !std::isfinite(*x);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module-level names

py::object validate_result(const rt::Scope& s, py::handle result, py::handle file_idx,
                           py::handle label) {
  py::object fn = rt::global(s, validate_result_name);
  return rt::call(fn, result, file_idx, label);
}

bool validate_list_bounds(const rt::Scope& s, py::handle idx, const rt::Name* const* names,
                          const py::object* lists, size_t count, py::handle qubit,
                          py::handle context) {
  py::object fn = rt::global(s, validate_list_bounds_name);
  py::object bounds = rt::new_dict();
  for (size_t i = 0; i < count; ++i) {
    rt::setitem(bounds, *names[i], lists[i]);
  }
  return rt::truth(rt::call(fn, idx, bounds, qubit, context));
}

std::array<py::object, 3> select_best_by_conf(const rt::Scope& s, py::handle params,
                                              py::handle confs) {
  py::object fn = rt::global(s, select_best_by_conf_name);
  return rt::unpack<3>(rt::call(fn, params, confs));
}

bool validate_numeric_range(const rt::Scope& s, py::handle value, py::handle min_val,
                            py::handle max_val, py::handle param_name) {
  py::object fn = rt::global(s, validate_numeric_range_name);
  return rt::truth(rt::call(fn, value, min_val, max_val, param_name));
}

py::object np(const rt::Scope& s) {
  return rt::global(s, np_name);
}

// ---------------------------------------------------------------------------
// Inputs

py::object qubit_names(const rt::Scope& s, py::handle data_converted) {
  py::object image = get_list(data_converted, image_name);
  if (rt::isinstance(s, image, rt::builtins::dict)) {
    return rt::list_keys(s, image);
  }
  return image;
}

// ---------------------------------------------------------------------------
// Numbers

bool is_real(py::handle value) {
  return rt::is_float_type(value) || rt::is_int_type(value) || is_other_real(value);
}

std::optional<double> real_value(py::handle value) {
  if (std::optional<double> d = rt::exact_float(value)) {
    return d;
  }
  if (!is_real(value)) {
    return std::nullopt;
  }
  // An int beyond the float range, or a real number whose conversion fails:
  // no float value.
  return attempt([&] { return rt::as_double(value); });
}

bool is_real_finite(py::handle value) {
  if (rt::is_bool(value)) {
    return false;
  }
  std::optional<double> d = real_value(value);
  return d && std::isfinite(*d);
}

bool fails_gate(py::handle value, py::handle threshold) {
  return rt::compare_bool(value, threshold, Py_LT) || not_finite(value);
}

std::optional<bool> gate_fails(py::handle value, py::handle threshold) {
  bool below = false;
  try {
    below = rt::compare_bool(value, threshold, Py_LT);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
    // A threshold that a plain number cannot be compared with fails every
    // qubit's comparison: the comparison's own exception reaches the caller.
    // Otherwise the value is what cannot be compared.
    if (!attempt([&] { return rt::compare_bool(rt::new_float(0.0), threshold, Py_LT); })) {
      throw;
    }
    return std::nullopt;
  }
  return below || not_finite(value);
}

bool meets_gate(py::handle value, py::handle threshold) {
  return rt::compare_bool(value, threshold, Py_GE) && !not_finite(value);
}

void warn_bad_value(const rt::Scope& s, py::handle qubit, py::handle value) {
  warning(s, [&] {
    return rt::concat({shown(qubit), bad_value_0.handle(), shown(value), bad_value_1.handle()});
  });
}

py::str render(py::handle value, const char* spec) {
  int precision = 0;
  char type = 0;
  std::optional<double> x = rt::exact_float(value);
  if (x && plain_float_spec(spec, precision, type)) {
    return rt::float_text(*x, type, precision);
  }
  // A real number takes its spec, also one that does not convert to a float;
  // one whose type has no such format (Fraction before 3.12), or whose format
  // fails, shows its plain text.
  std::optional<bool> real = attempt([&] { return is_real(value); });
  if (real && *real) {
    if (std::optional<py::str> s = attempt([&] { return rt::format(value, spec); })) {
      return std::move(*s);
    }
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
  if (std::optional<double> x = rt::exact_float(value)) {
    return rt::new_float(*x * factor);
  }
  return rt::multiply(value, rt::new_float(factor));
}

py::object divided(py::handle value, double divisor) {
  std::optional<double> x = rt::exact_float(value);
  if (x && divisor != 0.0) {
    return rt::new_float(*x / divisor);
  }
  return rt::true_divide(value, rt::new_float(divisor));
}

py::object plus(double constant, py::handle value) {
  if (std::optional<double> x = rt::exact_float(value)) {
    return rt::new_float(constant + *x);
  }
  return rt::add(rt::new_float(constant), value);
}

py::object scaled(double constant, py::handle value) {
  if (std::optional<double> x = rt::exact_float(value)) {
    return rt::new_float(constant * *x);
  }
  return rt::multiply(rt::new_float(constant), value);
}

}  // namespace orvane::upd
