// Delay-scan converters: T1, T2/Ramsey, and the Ramsey name for the T1 one.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 delay_array, 1 population.
void delay_entry(Qubit& q) {
  q.slot[1] = real_or_magnitude(q, /*widen=*/false);
}

constexpr Steps delay_steps(const char* tag, const char* missing, const char* dim_delay,
                            const char* dim_population, const char* len_population) {
  return Steps{
      .tag = tag,
      .axes = {{.name = "delay", .missing = missing, .slot = 0}},
      .keywords = {"population", "iq_avg", "iq"},
      .keywords_missing = lit::kKeywordsPIqaI,
      .slice = Slice::kColumnOrPlane,
      .iq = {.at = IqAt::kAfterShapeLog, .ndim = 2, .middle = false},
      .entry = delay_entry,
      .checks = {dim(0, 1, dim_delay), dim(1, 1, dim_population),
                 len(1, 0, 0, len_population, lit::k_mid_delay_array)},
      .stored = {0, 1, -1},
  };
}

}  // namespace

const Converter t1fit_convert =
    Converter::frame("t1fit_convert", lit::kDoc_t1fit,
                     delay_steps("t1fit", lit::k_t1fit_missing_delay, lit::k_t1fit_dim_delay_array,
                                 lit::k_t1fit_dim_population, lit::k_t1fit_len_population));

const Converter ramsey_convert = Converter::delegate("ramsey_convert", "t1fit_convert");

const Converter t2fit_convert =
    Converter::frame("t2fit_convert", lit::kDoc_t2fit,
                     delay_steps("t2fit", lit::k_t2fit_missing_delay, lit::k_t2fit_dim_delay_array,
                                 lit::k_t2fit_dim_population, lit::k_t2fit_len_population));

}  // namespace orvane::fmt
