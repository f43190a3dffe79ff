// Amplitude-sweep converters: pi-pulse optimisation and delta.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the signal and the amplitudes swept.
enum Slot : int { kWaveforms = 0, kXArray = 1 };

// Cast to float64 at the end: a "population" array is cast to float64 straight away, and data
// under any other keyword becomes np.abs of its complex64 form and is then cast to float64 as
// well.
void optpipulse_entry(Qubit& q) {
  q.slot[kWaveforms] = real_or_magnitude(q, /*widen=*/true);
}
// The same as the optpipulse entry but without the final float64 cast, so data under any keyword
// other than "population" stays as np.abs returns it for complex64.
void delta_entry(Qubit& q) {
  q.slot[kWaveforms] = real_or_magnitude(q, /*widen=*/false);
}

// What tells the two amplitude converters apart.
struct AmplitudeVariant {
  // Only these fields differ between the two converters; the axis, keywords, slicing and checks
  // all come from amplitude_steps.
  const char* tag = nullptr;
  EntryFn entry = nullptr;
  const char* missing_amp = nullptr;
  const char* dim_waveforms = nullptr;
  const char* dim_x_array = nullptr;
  const char* len_waveforms = nullptr;
};

// Example: population data of shape (2, 41, 3) gives qubit 1 the plane (2, 41). It passes as
// 2-dim, its axis 1 is checked against the 41 "amp" values, and it is stored as (waveforms, amps).
// Data with any other number of dims is taken whole.
constexpr Steps amplitude_steps(const AmplitudeVariant& v) {
  return Steps{
      .tag = v.tag,
      .axes = {{.name = "amp", .missing = v.missing_amp, .slot = kXArray}},
      .keywords = {"population", "iq_avg", "iq"},
      .keywords_missing = lit::kKeywordsPopulationIqAvgIq,
      .slice = Slice::kPlane,
      .entry = v.entry,
      .checks = {dim(kWaveforms, 2, v.dim_waveforms), dim(kXArray, 1, v.dim_x_array),
                 len(kWaveforms, 1, kXArray, v.len_waveforms, lit::kMidXArray)},
      .stored = {kWaveforms, kXArray, -1},
  };
}

}  // namespace

const Converter optpipulse_convert = {
    .name = "optpipulse_convert",
    .doc = lit::kDocGeneric,
    .steps = amplitude_steps({.tag = "optpipulse",
                              .entry = optpipulse_entry,
                              .missing_amp = lit::kOptpipulseMissingAmp,
                              .dim_waveforms = lit::kOptpipulseDimWaveforms,
                              .dim_x_array = lit::kOptpipulseDimXArray,
                              .len_waveforms = lit::kOptpipulseLenWaveforms}),
};

const Converter delta_convert = {
    .name = "delta_convert",
    .doc = lit::kDocDelta,
    .steps = amplitude_steps({.tag = "delta",
                              .entry = delta_entry,
                              .missing_amp = lit::kDeltaMissingAmp,
                              .dim_waveforms = lit::kDeltaDimWaveforms,
                              .dim_x_array = lit::kDeltaDimXArray,
                              .len_waveforms = lit::kDeltaLenWaveforms}),
};

}  // namespace orvane::fmt
