// Single-shot converter: the shots of states 0 and 1 of every qubit, as
// complex64. No axis; the matched array is used whole as (state, shot, qubit)
// and must have at least three dimensions.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the shots of state 0 and of state 1.
enum Slot : int { kS0 = 0, kS1 = 1 };

void singleshot_entry(Qubit& q) {
  py::object nd = ndim(q.raw);
  if (rt::compare_int(nd, 3, Py_LT)) {
    fail(rt::concat({text(lit::kSingleshotNdimHead), rt::format(q.matched),
                     text(lit::kSingleshotNdimMid1), rt::format(nd), text(lit::kSingleshotNdimMid2),
                     rt::format(shape(q.raw)), text(lit::kSingleshotNdimTail)}));
  }
  py::handle index = q.index;
  py::object all = rt::slice_all();
  for (int state : {kS0, kS1}) {
    q.slot[state] = np_array_of(
        q.call.scope, [&] { return rt::getitem(q.raw, py::make_tuple(state, all, index)); },
        Dtype::kComplex64);
  }
}

}  // namespace

const Converter singleshot_convert = {
    .name = "singleshot_convert",
    .doc = lit::kDocGeneric,
    .steps =
        {
            .tag = "singleshot",
            .keywords = {"iq_avg", "iq", "population"},
            .keywords_missing = lit::kKeywordsIqAvgIqPopulation,
            .slice = Slice::kWhole,
            .entry = singleshot_entry,
            .checks = {dim(kS0, 1, lit::kSingleshotDimS0), dim(kS1, 1, lit::kSingleshotDimS1)},
            .stored = {kS0, kS1, -1},
        },
};

}  // namespace orvane::fmt
