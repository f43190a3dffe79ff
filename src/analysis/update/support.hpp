// What the updaters of orvane.analysis.update share: the module-level names
// they call (looked up in the module's namespace, then the built-ins the
// updater captured, at every call), the confidence gates, the test for a
// value that may be written into an update, and the rendering of values in
// log lines.
#pragma once

#include <array>
#include <optional>

#include "analysis/utils/utils.hpp"
#include "runtime/builtins.hpp"
#include "runtime/runtime.hpp"

namespace orvane::upd {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Module-level names, as the module's code sees them at the moment of the
// call (`s` is the updater's scope, `rt::Args::scope()`).

// validate_result(result, file_idx, label): the per-file entry, or None.
py::object validate_result(const rt::Scope& s, py::handle result, py::handle file_idx,
                           py::handle label);
// bool(validate_list_bounds(idx, {names[0]: lists[0], ...}, qubit, context)).
bool validate_list_bounds(const rt::Scope& s, py::handle idx, const rt::Name* const* names,
                          const py::object* lists, size_t count, py::handle qubit,
                          py::handle context);
// best, conf, index = select_best_by_conf(params, confs).
std::array<py::object, 3> select_best_by_conf(const rt::Scope& s, py::handle params,
                                              py::handle confs);
// bool(validate_numeric_range(value, min_val, max_val, param_name)).
bool validate_numeric_range(const rt::Scope& s, py::handle value, py::handle min_val,
                            py::handle max_val, py::handle param_name);
// The module's `np`.
py::object np(const rt::Scope& s);

// logging.<level>(make()) through the module's `logging`, one text per call;
// the method is looked up before the text is made.
extern const rt::Name debug_name;
extern const rt::Name info_name;
extern const rt::Name warning_name;
extern const rt::Name error_name;
template <class Make>
void debug(const rt::Scope& s, Make&& make) {
  rt::log_made(s, debug_name, make);
}
template <class Make>
void info(const rt::Scope& s, Make&& make) {
  rt::log_made(s, info_name, make);
}
template <class Make>
void warning(const rt::Scope& s, Make&& make) {
  rt::log_made(s, warning_name, make);
}
template <class Make>
void error(const rt::Scope& s, Make&& make) {
  rt::log_made(s, error_name, make);
}

// "<qubit> 参数值异常 | 值=<value> | 跳过更新": the qubit is passed over for a
// value that cannot be written or a confidence that cannot be compared.
void warn_bad_value(const rt::Scope& s, py::handle qubit, py::handle value);

// ---------------------------------------------------------------------------
// Reading the inputs

// mapping.get(key, []) with a new empty list as the default.
inline py::object get_list(py::handle mapping, const rt::Name& key) {
  return rt::get_or(mapping, key.handle(), rt::new_list);
}
// The qubit names of a converted record: image = data_converted.get("image",
// []); list(image.keys()) when isinstance(image, dict), else image itself.
py::object qubit_names(const rt::Scope& s, py::handle data_converted);

// ---------------------------------------------------------------------------
// Numbers: gates and values

// isinstance(value, numbers.Real), ints and floats (and their subclasses)
// answered by their type alone.
bool is_real(py::handle value);
// The float value of a real number (an int or float, subclasses and bool
// included, or any other numbers.Real such as numpy's scalars); nothing for
// anything else (None, texts, complex numbers, arrays) and for an int too
// large for a float.
std::optional<double> real_value(py::handle value);

// Whether `value` may be written into an update: a real number with a finite
// float value that is not a bool (True and False are no parameter values).
bool is_real_finite(py::handle value);

// Whether `value` fails the gate written `value < threshold`: the truth of
// the comparison's own result on the values as given (a comparison that
// raises still raises, a threshold is never converted first), and, beyond
// that, a value that is NaN or infinite never passes. A value that is no real
// number counts as NaN or infinite when its float conversion says so
// (Decimal("Infinity"), a 0-d array holding NaN).
bool fails_gate(py::handle value, py::handle threshold);
// The same gate for a per-qubit value that may not be comparable with the
// threshold at all: nothing when `value < threshold` raises an ordinary
// exception (a text against a number), which is then cleared. Where the
// threshold itself cannot be compared with a number, every qubit's comparison
// would fail alike: that is the caller's mistake, and the comparison's own
// exception goes on.
std::optional<bool> gate_fails(py::handle value, py::handle threshold);
// Whether `value` meets the gate written `value >= threshold`: the truth of
// the comparison's own result (a comparison that raises still raises), and a
// NaN or infinite value never meets it.
bool meets_gate(py::handle value, py::handle threshold);

// The texts of values in log lines. None of them raises an ordinary exception,
// so that a value that cannot be shown never costs the updates already built:
// a text form that fails is replaced by object.__repr__(value).

// format(value, "").
using utils::shown;
// format(value, spec) for a real number (an int or float, or any other
// numbers.Real, NaN and infinities included, whether or not it converts to a
// float); format(value, "") for anything else and for a real number that its
// spec cannot render. `spec` is a format spec without fill or width, such as
// ".4f" or ".2e".
py::str render(py::handle value, const char* spec);
// render(value * factor, spec) and render(value / divisor, spec), the value on
// the left; where the arithmetic fails, the value's own text.
py::str render_times(py::handle value, double factor, const char* spec);
py::str render_divided(py::handle value, double divisor, const char* spec);

// format(value, ""), raising as format raises: the text of a qubit name in a
// parameter-store key, which no other text may stand in for.
py::str text(py::handle value);

// value * factor, with the value as the left operand (exact floats directly).
py::object times(py::handle value, double factor);
// value / divisor, true division, the value on the left.
py::object divided(py::handle value, double divisor);
// constant + value, with the constant as the left operand.
py::object plus(double constant, py::handle value);
// constant * value, with the constant as the left operand.
py::object scaled(double constant, py::handle value);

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

}  // namespace orvane::upd
