// S21-versus-flux converters (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter s21vsflux_convert = Converter::stub("s21vsflux_convert", lit::kDoc_generic);

const Converter nns21vsflux_convert =
    Converter::delegate("nns21vsflux_convert", "s21vsflux_convert");

}  // namespace orvane::fmt
