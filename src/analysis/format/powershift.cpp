// Power-shift converter (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter powershift_convert = Converter::stub("powershift_convert", lit::kDoc_powershift);

}  // namespace orvane::fmt
