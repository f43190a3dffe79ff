// Two-dimensional spectrum converters (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter nnspectrum2d_convert = Converter::stub("nnspectrum2d_convert", lit::kDoc_generic);

const Converter spectrum2d_convert = Converter::stub("spectrum2d_convert", lit::kDoc_generic);

}  // namespace orvane::fmt
