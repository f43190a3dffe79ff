// Single-shot converter (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter singleshot_convert = Converter::stub("singleshot_convert", lit::kDoc_generic);

}  // namespace orvane::fmt
