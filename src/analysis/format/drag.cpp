// DRAG converter (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter drag_convert = Converter::stub("drag_convert", lit::kDoc_generic);

}  // namespace orvane::fmt
