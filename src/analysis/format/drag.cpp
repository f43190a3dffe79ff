// The DRAG converter: the coefficient values and the qubit's signal as float64.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the coefficients swept and the signal.
enum Slot : int { kX = 0, kY0Y1 = 1 };

void drag_entry(Qubit& q) {
  q.slot[kY0Y1] = real_or_magnitude(q, /*widen=*/true);
}

}  // namespace

const Converter drag_convert = {
    .name = "drag_convert",
    .doc = lit::kDocGeneric,
    .steps =
        {
            .tag = "drag",
            .axes = {{.name = "lamb", .missing = lit::kDragMissingLamb, .slot = kX}},
            .keywords = {"population", "iq_avg", "iq"},
            .keywords_missing = lit::kKeywordsPopulationIqAvgIq,
            .slice = Slice::kPlane,
            .entry = drag_entry,
            .checks = {dim(kX, 1, lit::kDragDimX), dim(kY0Y1, 2, lit::kDragDimY0y1),
                       len(kY0Y1, 1, kX, lit::kDragLenY0y1, lit::kMidX)},
            .stored = {kX, kY0Y1, -1},
        },
};

}  // namespace orvane::fmt
