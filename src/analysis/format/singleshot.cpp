// Single-shot converter: the shots of states 0 and 1 of every qubit, as
// complex64. No axis; the matched array is used whole as (state, shot, qubit)
// and must have at least three dimensions.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"
#include "analysis/format/record.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 s0, 1 s1.
void singleshot_entry(Qubit& q) {
  py::object nd = ndim(q.raw);
  if (compares(nd, 3, Py_LT)) {
    fail(join({text(lit::k_singleshot_ndim_head), render(q.matched),
               text(lit::k_singleshot_ndim_mid1), render(nd), text(lit::k_singleshot_ndim_mid2),
               render(shape(q.raw)), text(lit::k_singleshot_ndim_tail)}));
  }
  py::object index = py::int_(q.index);
  py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
  if (!all) {
    rt::rethrow();
  }
  for (int state = 0; state < 2; ++state) {
    py::object shots = item(q.raw, py::make_tuple(state, all, index));
    q.slot[state] = np_array_as(q.call.globals, shots, Dtype::kComplex64);
  }
}

}  // namespace

const Converter singleshot_convert = Converter::frame(
    "singleshot_convert", lit::kDoc_generic,
    Steps{
        .tag = "singleshot",
        .keywords = {"iq_avg", "iq", "population"},
        .keywords_missing = lit::kKeywordsIqaIP,
        .slice = Slice::kWhole,
        .entry = singleshot_entry,
        .checks = {dim(0, 1, lit::k_singleshot_dim_s0), dim(1, 1, lit::k_singleshot_dim_s1)},
        .stored = {0, 1, -1},
    });

}  // namespace orvane::fmt
