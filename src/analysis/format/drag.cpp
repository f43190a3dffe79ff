// The DRAG converter: the coefficient values and the qubit's signal as float64.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 x, 1 y0y1.
void drag_entry(Qubit& q) {
  q.slot[1] = real_or_magnitude(q, /*widen=*/true);
}

}  // namespace

const Converter drag_convert =
    Converter::frame("drag_convert", lit::kDoc_generic,
                     Steps{
                         .tag = "drag",
                         .axes = {{.name = "lamb", .missing = lit::k_drag_missing_lamb, .slot = 0}},
                         .keywords = {"population", "iq_avg", "iq"},
                         .keywords_missing = lit::kKeywordsPIqaI,
                         .slice = Slice::kPlane,
                         .entry = drag_entry,
                         .checks = {dim(0, 1, lit::k_drag_dim_x), dim(1, 2, lit::k_drag_dim_y0y1),
                                    len(1, 1, 0, lit::k_drag_len_y0y1, lit::k_mid_x)},
                         .stored = {0, 1, -1},
                     });

}  // namespace orvane::fmt
