// Randomized-benchmarking converter. The whole record is checked once before
// any qubit, with its own texts and ValueError only; axes beyond the third of
// the population are averaged away, and each named qubit gets the excited
// population (1 - p) of its gate groups. Empty names are skipped, keeping
// their positions. Nothing is logged.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Interned key and attribute names used by rb.
const rt::Name meta_name("meta"), data_name("data"), other_name("other"), qubits_name("qubits"),
    axis_name("axis"), cycle_name("cycle"), def_name("def"), signal_name("signal"),
    population_name("population"), lower_name("lower"), strip_name("strip"),
    zeros_like_name("zeros_like"), mean_name("mean");
// Keyword name for the one keyword argument that mean_of_last_axis passes.
const rt::Keywords axis_keyword{"axis"};

// np.mean(arr, axis=-1)
py::object mean_of_last_axis(const rt::Scope& scope, py::handle arr) {
  // Each call looks up mean on numpy again, so the while loop in rb does the lookup once per
  // removed axis.
  py::object fn = np_attr(scope, mean_name);
  py::object last = py::int_(-1);
  return rt::call_with_keywords<2>(fn, axis_keyword, {arr, last});
}

// Every check below runs before image is built, so a bad record raises without yielding a partial
// result.
py::object rb(Call& call) {
  const rt::Scope& g = call.scope;
  py::handle result = call.result;
  // A non-dict result fails here, before any key is read.
  if (!rt::isinstance(g, result, rt::builtins::dict) || !rt::contains(result, meta_name) ||
      !rt::contains(result, data_name)) {
    fail(text(lit::kRbMissingMetaData));
  }
  // A missing other or qubits falls back to an empty dict or list, so both cases end in the same
  // failure as an empty list.
  py::object qubits =
      rt::get(rt::get(rt::getitem(result, meta_name), other_name.handle(), py::dict()),
              qubits_name.handle(), py::list());
  if (!rt::truth(qubits)) {
    fail(text(lit::kRbMissingQubits));
  }
  if (!rt::contains(rt::get(rt::getitem(result, meta_name), axis_name.handle(), py::dict()),
                    cycle_name)) {
    fail(text(lit::kRbMissingCycle));
  }
  py::object x_array = np_array_of(
      g,
      [&] {
        return rt::getitem(
            rt::getitem(rt::getitem(rt::getitem(result, meta_name), axis_name), cycle_name),
            def_name);
      },
      Dtype::kFloat64);
  if (rt::compare_int(ndim(x_array), 1, Py_NE)) {
    fail(rt::concat({text(lit::kRbDimXArray), rt::format(ndim(x_array)), text(lit::kDimMid),
                     rt::format(shape(x_array))}));
  }
  // A missing signal becomes an empty string, which fails the comparison. Case is ignored, so
  // "Population" passes.
  py::object signal_text =
      rt::get(rt::get(rt::getitem(result, meta_name), other_name.handle(), py::dict()),
              signal_name.handle(), py::str(""));
  py::object signal_type = rt::call_method(signal_text, lower_name);
  if (rt::not_equals(signal_type, population_name.handle())) {
    fail(rt::concat({text(lit::kRbSignal), rt::format(signal_type)}));
  }
  py::object data_dict = rt::getitem(result, data_name);
  if (!rt::contains(data_dict, population_name)) {
    fail(text(lit::kRbMissingPopulation));
  }
  py::object pop_data =
      np_array_of(g, [&] { return rt::getitem(data_dict, population_name); }, Dtype::kFloat64);
  // Fewer than 3 axes fails. Extra trailing axes are averaged one at a time, for example (2, 3,
  // 50, 100) becomes (2, 3, 50).
  if (rt::compare_int(ndim(pop_data), 3, Py_LT)) {
    fail(rt::concat({text(lit::kRbDimPopulation), rt::format(ndim(pop_data)), text(lit::kDimMid),
                     rt::format(shape(pop_data))}));
  }
  while (rt::compare_int(ndim(pop_data), 3, Py_GT)) {
    pop_data = mean_of_last_axis(g, pop_data);
  }
  py::object pop_shape = shape(pop_data);
  // After averaging, the axes are read as gate groups, qubits and cycle points.
  py::object n_gates = rt::getitem(pop_shape, 0);
  py::object n_qubits_in_data = rt::getitem(pop_shape, 1);
  py::object n_points = rt::getitem(pop_shape, 2);
  if (rt::compare_len(g, n_points, Py_NE, x_array)) {
    fail(rt::concat({text(lit::kRbCycleHead), rt::format(rt::len_value(g, x_array)),
                     text(lit::kRbCycleMid), rt::format(n_points), text(lit::kRbCycleTail)}));
  }
  if (rt::compare_len(g, n_qubits_in_data, Py_NE, qubits)) {
    fail(rt::concat({text(lit::kRbQubitsHead), rt::format(shape(pop_data)), text(lit::kRbQubitsMid),
                     rt::format(rt::len_value(g, qubits))}));
  }
  if (!rt::compare_int(n_gates, 1, Py_EQ) && !rt::compare_int(n_gates, 2, Py_EQ)) {
    fail(rt::concat({text(lit::kRbGates), rt::format(n_gates)}));
  }
  const bool one_group = rt::compare_int(n_gates, 1, Py_EQ);
  py::object one = py::float_(1.0);
  // Subtracting from 1 turns each population into the excited share, for example 0.9 becomes 0.1.
  py::object exc_data = rt::subtract(one, pop_data);
  py::dict image;
  py::dict data_formated;
  data_formated["image"] = image;
  py::object all = rt::slice_all();
  rt::for_enumerate(g, qubits, [&](py::handle index, py::handle name) {
    // Names are stripped but not checked further. A blank name returns early, and its index still
    // addresses the data for the names that follow.
    py::object qubit_name = rt::call_method(name, strip_name);
    if (!rt::truth(qubit_name)) {
      return true;
    }
    py::object y_main = rt::getitem(exc_data, py::make_tuple(0, index, all));
    // With one gate group, the reference curve is zeros shaped like y_main, so every entry has two
    // curves.
    py::object y_ref = one_group ? np_call(g, zeros_like_name, y_main)
                                 : rt::getitem(exc_data, py::make_tuple(1, index, all));
    py::list ys(2);
    ys[0] = y_main;
    ys[1] = y_ref;
    // Entries are lists, shaped [x_array, [y_main, y_ref]]. The same x_array object is shared by
    // every qubit.
    py::list entry(2);
    entry[0] = x_array;
    entry[1] = ys;
    rt::setitem(image, qubit_name, entry);
    return true;
  });
  return data_formated;
}

}  // namespace

// With no steps of its own, rb carries out the whole conversion.
const Converter rb_convert = {.name = "rb_convert", .doc = lit::kDocRb, .custom = rb};

}  // namespace orvane::fmt
