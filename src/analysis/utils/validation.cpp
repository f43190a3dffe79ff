// The checks the updaters run on an answer: locating the per-file answer,
// picking the most confident candidate, and vetting positions and values.
// Each reports a problem it tests for as one log line and a failure value.
#include "analysis/utils/texts.hpp"
#include "analysis/utils/utils.hpp"
#include "runtime/builtins.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

// Log method names and dict keys, made once and reused by every call.
const rt::Name error_name("error");
const rt::Name warning_name("warning");
const rt::Name get_results_list_name("_get_results_list");
const rt::Name index_name("index");
const rt::Name results_key("results");
const rt::Name result_key("result");

// `type(value)`, as a message shows it.
py::object type_of(const rt::Scope& scope, py::handle value) {
  // For a list the message piece comes out as <class 'list'>, since shown formats the type object.
  return rt::call(scope, rt::builtins::type, value);
}

py::str piece(const char* text) {
  return py::str(text);
}

// An identity test: an object that merely compares equal to None is not taken for None.
bool is_none(py::handle value) {
  return value.ptr() == Py_None;
}

// `index >= len(seq)`: the length taken first, then the comparison.
bool at_or_beyond_end(const rt::Scope& scope, py::handle index, py::handle seq) {
  return rt::compare_len(scope, index, Py_GE, seq);
}

// `index < 0`; an exact int index is compared as a number.
bool below_zero(py::handle index) {
  return rt::compare_int(index, 0, Py_LT);
}

// _get_results_list(result, exp_name, keys)
py::object get_results_list(const rt::Args& a) {
  const rt::Scope scope = a.scope();
  py::handle result = a[0];
  py::handle exp_name = a[1];
  py::handle keys = a[2];
  // isinstance, so a dict subclass is accepted; any other answer logs one error and yields None.
  if (!rt::isinstance(scope, result, rt::builtins::dict)) {
    rt::log_made(scope, error_name, [&] {
      return rt::concat({shown(exp_name), piece(text::kResultType), shown(type_of(scope, result)),
                         piece(text::kExpectDict)});
    });
    return py::none();
  }
  py::object value = py::none();
  py::object found_key = py::none();
  // The callback returns true to go on and false to stop, so the first key present wins: with
  // ("results", "result") a dict holding both yields its results entry.
  rt::for_each(keys, [&](py::handle key) {
    if (!rt::contains(result, key)) {
      return true;
    }
    value = rt::get(result, key);
    found_key = rt::borrow(key.ptr());
    return false;
  });
  // A key that is present but holds None leaves value as None, so it is reported as no valid field
  // rather than as a wrong type.
  if (is_none(value)) {
    rt::log_made(scope, error_name, [&] {
      return rt::concat({shown(exp_name), piece(text::kNoValid),
                         shown(rt::join(piece(text::kKeySep), keys)), piece(text::kField)});
    });
    return py::none();
  }
  // A tuple or other sequence is refused here; only list and its subclasses pass.
  if (!rt::isinstance(scope, value, rt::builtins::list)) {
    rt::log_made(scope, error_name, [&] {
      return rt::concat({shown(exp_name), piece(text::kFormatError), shown(found_key),
                         piece(text::kFieldType), shown(type_of(scope, value)),
                         piece(text::kExpectList)});
    });
    return py::none();
  }
  return value;
}

// validate_result(result, file_idx, exp_name); `keys` is the function's
// ("results", "result"), one object, as Python passes its constant.
py::object validate_result(const rt::Args& a, py::handle keys) {
  const rt::Scope scope = a.scope();
  py::handle result = a[0];
  py::handle file_idx = a[1];
  py::handle exp_name = a[2];
  // _get_results_list is looked up in the module globals on each call, so rebinding that name
  // changes what this check uses.
  py::object results_list = rt::call(a.global(get_results_list_name), result, exp_name, keys);
  if (is_none(results_list)) {
    return py::none();
  }
  // The negative test runs first and short-circuits, so len is never taken for it; a negative
  // index such as -1 is rejected rather than counted from the end. With three results, file_idx 3
  // fails the second test.
  if (below_zero(file_idx) || at_or_beyond_end(scope, file_idx, results_list)) {
    // The pieces are made in the order of the braces: the length last.
    rt::log_made(scope, error_name, [&] {
      // The range end shown is len minus one: three results print 2, an empty list prints -1.
      return rt::concat({shown(exp_name), piece(text::kFileIdx), shown(file_idx),
                         piece(text::kOutOfRange),
                         shown(rt::subtract(rt::len_value(scope, results_list), rt::new_int(1)))});
    });
    return py::none();
  }
  return rt::getitem(results_list, file_idx);
}

// select_best_by_conf(params, confs); `none3` is the function's (None, None,
// None), returned as one object, as Python returns its constant.
py::object select_best_by_conf(const rt::Args& a, py::handle none3) {
  py::handle params = a[0];
  py::handle confs = a[1];
  // An empty or otherwise falsy list on either side gives the shared (None, None, None) before max
  // is ever called.
  if (!rt::truth(params) || !rt::truth(confs)) {
    return rt::borrow(none3.ptr());
  }
  const rt::Scope scope = a.scope();
  py::object max_conf = rt::call(rt::builtins::max.in(scope), confs);
  // list.index returns the first position of the maximum, so ties go to the earliest: confs [0.2,
  // 0.9, 0.9] give best_idx 1.
  py::object best_idx = rt::call_method(confs, index_name, max_conf);
  // Parallel lists are expected; where the confidences choose a position
  // beyond the candidates there is no best candidate.
  if (at_or_beyond_end(scope, best_idx, params)) {
    return rt::borrow(none3.ptr());
  }
  py::object best_param = rt::getitem(params, best_idx);
  py::object best_conf = rt::getitem(confs, best_idx);
  return py::make_tuple(best_param, best_conf, best_idx);
}

// validate_list_bounds(idx, lists, qubit, context)
py::object validate_list_bounds(const rt::Args& a) {
  const rt::Scope scope = a.scope();
  py::handle idx = a[0];
  py::handle lists = a[1];
  py::handle qubit = a[2];
  py::handle context = a[3];
  // Starts true, so an empty lists mapping reports the index as valid.
  bool within = true;
  // Only the upper bound is tested, and the walk stops at the first list too short: idx 2 with
  // {"a": [1, 2, 3], "b": [1, 2]} logs b once and returns False.
  rt::for_items(lists, [&](py::handle name, py::handle lst) {
    if (!at_or_beyond_end(scope, idx, lst)) {
      return true;
    }
    rt::log_made(scope, warning_name, [&] {
      // The line never raises: the updaters calling this check keep the
      // updates they have built whatever the qubit's name is.
      return rt::concat({shown(qubit), piece(text::kNoMatch), shown(context),
                         piece(text::kResultOpen), shown(name), piece(text::kIndexOut)});
    });
    within = false;
    return false;
  });
  return py::bool_(within);
}

// validate_numeric_range(value, min_val, max_val, param_name, allow_none=False)
py::object validate_numeric_range(const rt::Args& a) {
  const rt::Scope scope = a.scope();
  py::handle value = a[0];
  py::handle min_val = a[1];
  py::handle max_val = a[2];
  py::handle param_name = a[3];
  py::handle allow_none = a[4];
  // None passes only when allow_none is truthy; otherwise it falls through to the type test and is
  // logged as a type error.
  if (is_none(value) && rt::truth(allow_none)) {
    return py::bool_(true);
  }
  // bool is a subclass of int, so True and False pass as 1 and 0.
  if (!rt::isinstance(scope, value, rt::builtins::int_, rt::builtins::float_)) {
    rt::log_made(scope, error_name, [&] {
      return rt::concat({shown(param_name), piece(text::kTypeError), shown(type_of(scope, value)),
                         piece(text::kExpectNumber)});
    });
    return py::bool_(false);
  }
  // Evaluates min_val <= value <= max_val as two comparisons, each made into a bool; with bounds 0
  // and 1, value 1.5 fails the second, and a NaN fails the first.
  if (!rt::compare_bool(min_val, value, Py_LE) || !rt::compare_bool(value, max_val, Py_LE)) {
    rt::log_made(scope, error_name, [&] {
      return rt::concat({shown(param_name), piece(text::kRangeOpen), shown(min_val),
                         piece(text::kRangeSep), shown(max_val), piece(text::kRangeClose),
                         shown(value)});
    });
    return py::bool_(false);
  }
  return py::bool_(true);
}

}  // namespace

py::str shown(py::handle value) {
  // format with an empty spec, which by default gives str(value).
  try {
    return rt::format(value);
  } catch (py::error_already_set& e) {
    // Only Exception subclasses are absorbed; KeyboardInterrupt, SystemExit and other
    // BaseException errors still propagate.
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
  }
  // The base repr, such as <Foo object at 0x...>, which does not call the value's own __str__ or
  // __repr__.
  return rt::object_repr(value);
}

void define_validation(py::handle module) {
  // The annotations are names of the module's code, looked up as each def
  // evaluates them: in order, after the defaults, the return last.
  py::dict g = rt::module_dict(module);
  auto name = [&g](const rt::Builtin& b) { return b.in(g); };
  using namespace rt::builtins;
  {
    py::object result_t = name(dict);
    py::object exp_name_t = name(str);
    // tuple[str, ...]
    py::object tuple_t = name(tuple);
    // The subscript key is the pair (str, Ellipsis), with str looked up the same way as tuple.
    py::object keys_t = rt::getitem(tuple_t, py::make_tuple(name(str), rt::borrow(Py_Ellipsis)));
    py::object returns = name(list);
    rt::def(module, {.name = "_get_results_list",
                     .params = {rt::Param{.name = "result", .annotation = result_t},
                                rt::Param{.name = "exp_name", .annotation = exp_name_t},
                                rt::Param{.name = "keys", .annotation = keys_t}},
                     .returns = returns,
                     .body = get_results_list});
  }
  {
    py::object result_t = name(dict);
    py::object file_idx_t = name(int_);
    py::object exp_name_t = name(str);
    py::object returns = name(dict);
    // The keys tuple is built once here and handed to every call as data, so each call passes the
    // same object on to _get_results_list.
    rt::def(module, {.name = "validate_result",
                     .doc = text::kDocValidateResult,
                     .params = {rt::Param{.name = "result", .annotation = result_t},
                                rt::Param{.name = "file_idx", .annotation = file_idx_t},
                                rt::Param{.name = "exp_name", .annotation = exp_name_t}},
                     .returns = returns,
                     .body = [](const rt::Args& a) { return validate_result(a, a.data()); },
                     .data = py::make_tuple(results_key.handle(), result_key.handle())});
  }
  {
    py::object params_t = name(list);
    py::object confs_t = name(list);
    py::object returns = name(tuple);
    // The triple of Nones is built once, so every empty or mismatched call returns that very
    // tuple.
    rt::def(module, {.name = "select_best_by_conf",
                     .doc = text::kDocSelectBest,
                     .params = {rt::Param{.name = "params", .annotation = params_t},
                                rt::Param{.name = "confs", .annotation = confs_t}},
                     .returns = returns,
                     .body = [](const rt::Args& a) { return select_best_by_conf(a, a.data()); },
                     .data = py::make_tuple(py::none(), py::none(), py::none())});
  }
  {
    py::object idx_t = name(int_);
    py::object lists_t = name(dict);
    py::object qubit_t = name(str);
    py::object context_t = name(str);
    py::object returns = name(bool_);
    rt::def(module, {.name = "validate_list_bounds",
                     .doc = text::kDocListBounds,
                     .params = {rt::Param{.name = "idx", .annotation = idx_t},
                                rt::Param{.name = "lists", .annotation = lists_t},
                                rt::Param{.name = "qubit", .annotation = qubit_t},
                                rt::Param{.name = "context", .annotation = context_t}},
                     .returns = returns,
                     .body = validate_list_bounds});
  }
  {
    py::object param_name_t = name(str);
    py::object allow_none_t = name(bool_);
    py::object returns = name(bool_);
    // value, min_val and max_val carry no annotation; allow_none defaults to a False made once at
    // definition.
    rt::def(module, {.name = "validate_numeric_range",
                     .doc = text::kDocNumericRange,
                     .params = {"value", "min_val", "max_val",
                                rt::Param{.name = "param_name", .annotation = param_name_t},
                                rt::Param{.name = "allow_none",
                                          .annotation = allow_none_t,
                                          .default_value = py::bool_(false)}},
                     .returns = returns,
                     .body = validate_numeric_range});
  }
}

}  // namespace orvane::utils
