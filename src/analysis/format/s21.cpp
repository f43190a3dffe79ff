// S21 converters (not built yet).
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

const Converter s21_convert = Converter::stub("s21_convert", lit::kDoc_generic);

const Converter nns21_convert = Converter::delegate("nns21_convert", "s21_convert");

const Converter s21mulit_convert = Converter::stub("s21mulit_convert", lit::kDoc_s21mulit);

}  // namespace orvane::fmt
