// Two-dimensional spectrum converters: the qubit's map over bias and frequency,
// complex values kept, stored transposed (frequency first) before its axes.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the two axes, its map, and the map transposed.
enum Slot : int { kFreq = 0, kBias = 1, kS = 2, kSTransposed = 3 };

// The attribute read on the cast map to get its transpose, which is stored in place of the
// untransposed map.
const rt::Name transpose_name("T");

// Population data becomes float64, while iq_avg and iq data keep their complex values as
// complex64. The transpose comes from that cast array, so both slots hold the same values.
void spectrum2d_entry(Qubit& q) {
  const rt::Scope& g = q.call.scope;
  q.slot[kS] = astype(g, q.raw, is_population(q) ? Dtype::kFloat64 : Dtype::kComplex64);
  q.slot[kSTransposed] = rt::getattr(q.slot[kS], transpose_name);
}

// What tells the two map converters apart: their tag and their texts.
struct MapTexts {
  // Each converter passes only its own tag and error texts; the steps built from them are the same
  // for both converters.
  const char* tag = nullptr;
  const char* missing_freq = nullptr;
  const char* missing_bias = nullptr;
  const char* dim_freq = nullptr;
  const char* dim_bias = nullptr;
  const char* dim_s = nullptr;
  const char* len_s0 = nullptr;
  const char* len_s1 = nullptr;
};

// The map must be bias by frequency: axis 0 matches the bias count and axis 1 the frequency count.
// Example: 21 biases and 101 frequencies need a (21, 101) map, stored as its (101, 21) transpose,
// then the bias values, then the frequency values. "iq_avg" is searched before "population", and
// no iq reduction is set, so "iq" data is only plane-sliced.
constexpr Steps spectrum2d_steps(const MapTexts& t) {
  return Steps{
      .tag = t.tag,
      .axes = {{.name = "freq", .missing = t.missing_freq, .slot = kFreq},
               {.name = "bias", .missing = t.missing_bias, .slot = kBias}},
      .keywords = {"iq_avg", "population", "iq"},
      .keywords_missing = lit::kKeywordsIqAvgPopulationIq,
      .slice = Slice::kPlane,
      .entry = spectrum2d_entry,
      .checks = {dim(kFreq, 1, t.dim_freq), dim(kBias, 1, t.dim_bias), dim(kS, 2, t.dim_s),
                 len(kS, 0, kBias, t.len_s0, lit::kMidBias),
                 len(kS, 1, kFreq, t.len_s1, lit::kMidFreq)},
      .stored = {kSTransposed, kBias, kFreq},
  };
}

}  // namespace

const Converter nnspectrum2d_convert = {
    .name = "nnspectrum2d_convert",
    .doc = lit::kDocGeneric,
    .steps = spectrum2d_steps({.tag = "nnspectrum2d",
                               .missing_freq = lit::kNnspectrum2dMissingFreq,
                               .missing_bias = lit::kNnspectrum2dMissingBias,
                               .dim_freq = lit::kNnspectrum2dDimFreq,
                               .dim_bias = lit::kNnspectrum2dDimBias,
                               .dim_s = lit::kNnspectrum2dDimS,
                               .len_s0 = lit::kNnspectrum2dLenS0,
                               .len_s1 = lit::kNnspectrum2dLenS1}),
};

const Converter spectrum2d_convert = {
    .name = "spectrum2d_convert",
    .doc = lit::kDocGeneric,
    .steps = spectrum2d_steps({.tag = "spectrum2d",
                               .missing_freq = lit::kSpectrum2dMissingFreq,
                               .missing_bias = lit::kSpectrum2dMissingBias,
                               .dim_freq = lit::kSpectrum2dDimFreq,
                               .dim_bias = lit::kSpectrum2dDimBias,
                               .dim_s = lit::kSpectrum2dDimS,
                               .len_s0 = lit::kSpectrum2dLenS0,
                               .len_s1 = lit::kSpectrum2dLenS1}),
};

}  // namespace orvane::fmt
