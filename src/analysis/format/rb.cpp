// Randomized-benchmarking converter (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter rb_convert = Converter::stub("rb_convert", lit::kDoc_rb);

}  // namespace orvane::fmt
