// Spectrum converters (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter nnspectrum_convert = Converter::stub("nnspectrum_convert", lit::kDoc_nnspectrum);

const Converter spectrum_convert = Converter::delegate("spectrum_convert", "nnspectrum_convert");

}  // namespace orvane::fmt
