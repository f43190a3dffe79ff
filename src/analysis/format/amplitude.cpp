// Amplitude-sweep converters: pi-pulse optimisation and delta.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 waveforms, 1 x_array.
void optpipulse_entry(Qubit& q) {
  q.slot[0] = real_or_magnitude(q, /*widen=*/true);
}
void delta_entry(Qubit& q) {
  q.slot[0] = real_or_magnitude(q, /*widen=*/false);
}

constexpr Steps amplitude_steps(const char* tag, EntryFn entry, const char* missing,
                                const char* dim_waveforms, const char* dim_x_array,
                                const char* len_waveforms) {
  return Steps{
      .tag = tag,
      .axes = {{.name = "amp", .missing = missing, .slot = 1}},
      .keywords = {"population", "iq_avg", "iq"},
      .keywords_missing = lit::kKeywordsPIqaI,
      .slice = Slice::kPlane,
      .entry = entry,
      .checks = {dim(0, 2, dim_waveforms), dim(1, 1, dim_x_array),
                 len(0, 1, 1, len_waveforms, lit::k_mid_x_array)},
      .stored = {0, 1, -1},
  };
}

}  // namespace

const Converter optpipulse_convert =
    Converter::frame("optpipulse_convert", lit::kDoc_generic,
                     amplitude_steps("optpipulse", optpipulse_entry, lit::k_optpipulse_missing_amp,
                                     lit::k_optpipulse_dim_waveforms, lit::k_optpipulse_dim_x_array,
                                     lit::k_optpipulse_len_waveforms));

const Converter delta_convert = Converter::frame(
    "delta_convert", lit::kDoc_delta,
    amplitude_steps("delta", delta_entry, lit::k_delta_missing_amp, lit::k_delta_dim_waveforms,
                    lit::k_delta_dim_x_array, lit::k_delta_len_waveforms));

}  // namespace orvane::fmt
