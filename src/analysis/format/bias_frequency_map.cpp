// Two-dimensional spectrum converters: the qubit's map over bias and frequency,
// complex values kept, stored transposed (frequency first) before its axes.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 freq, 1 bias, 2 s, 3 s.T.
void spectrum2d_entry(Qubit& q) {
  static const rt::Name transpose("T");
  py::handle g = q.call.globals;
  q.slot[2] = astype(g, q.raw, is_population(q) ? Dtype::kFloat64 : Dtype::kComplex64);
  q.slot[3] = attr(q.slot[2], transpose);
}

constexpr Steps spectrum2d_steps(const char* tag, const char* missing_freq,
                                 const char* missing_bias, const char* dim_freq,
                                 const char* dim_bias, const char* dim_s, const char* len_s0,
                                 const char* len_s1) {
  return Steps{
      .tag = tag,
      .axes = {{.name = "freq", .missing = missing_freq, .slot = 0},
               {.name = "bias", .missing = missing_bias, .slot = 1}},
      .keywords = {"iq_avg", "population", "iq"},
      .keywords_missing = lit::kKeywordsIqaPI,
      .slice = Slice::kPlane,
      .entry = spectrum2d_entry,
      .checks = {dim(0, 1, dim_freq), dim(1, 1, dim_bias), dim(2, 2, dim_s),
                 len(2, 0, 1, len_s0, lit::k_mid_bias), len(2, 1, 0, len_s1, lit::k_mid_freq)},
      .stored = {3, 1, 0},
  };
}

}  // namespace

const Converter nnspectrum2d_convert = Converter::frame(
    "nnspectrum2d_convert", lit::kDoc_generic,
    spectrum2d_steps("nnspectrum2d", lit::k_nnspectrum2d_missing_freq,
                     lit::k_nnspectrum2d_missing_bias, lit::k_nnspectrum2d_dim_freq,
                     lit::k_nnspectrum2d_dim_bias, lit::k_nnspectrum2d_dim_s,
                     lit::k_nnspectrum2d_len_s0, lit::k_nnspectrum2d_len_s1));

const Converter spectrum2d_convert = Converter::frame(
    "spectrum2d_convert", lit::kDoc_generic,
    spectrum2d_steps("spectrum2d", lit::k_spectrum2d_missing_freq, lit::k_spectrum2d_missing_bias,
                     lit::k_spectrum2d_dim_freq, lit::k_spectrum2d_dim_bias,
                     lit::k_spectrum2d_dim_s, lit::k_spectrum2d_len_s0, lit::k_spectrum2d_len_s1));

}  // namespace orvane::fmt
