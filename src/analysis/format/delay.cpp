// Delay-scan converters: T1, T2/Ramsey, and the Ramsey name for the T1 one.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the delays and the signal.
enum Slot : int { kDelayArray = 0, kPopulation = 1 };

// No float64 cast at the end, unlike the amplitude converters: data under any keyword other than
// "population" keeps the dtype np.abs gives for complex64.
void delay_entry(Qubit& q) {
  q.slot[kPopulation] = real_or_magnitude(q, /*widen=*/false);
}

// What tells the two delay converters apart: their tag and their texts.
struct DelayTexts {
  const char* tag = nullptr;
  const char* missing_delay = nullptr;
  const char* dim_delay = nullptr;
  const char* dim_population = nullptr;
  const char* len_population = nullptr;
};

// Example: "iq" data of shape (50, 2, 4) for four qubits gives qubit 2 the plane (50, 2). After
// its shape log, that 2-dim raw is cut to raw[:, 0] of shape (50,). It then becomes magnitudes and
// must be 1-dim and as long as the 50 delays. Two-dim data gives a column at once, which the
// reduction then skips.
constexpr Steps delay_steps(const DelayTexts& t) {
  return Steps{
      .tag = t.tag,
      .axes = {{.name = "delay", .missing = t.missing_delay, .slot = kDelayArray}},
      .keywords = {"population", "iq_avg", "iq"},
      .keywords_missing = lit::kKeywordsPopulationIqAvgIq,
      .slice = Slice::kColumnOrPlane,
      .iq = {.at = IqAt::kAfterShapeLog, .ndim = 2, .middle = false},
      .entry = delay_entry,
      .checks = {dim(kDelayArray, 1, t.dim_delay), dim(kPopulation, 1, t.dim_population),
                 len(kPopulation, 0, kDelayArray, t.len_population, lit::kMidDelayArray)},
      .stored = {kDelayArray, kPopulation, -1},
  };
}

}  // namespace

const Converter t1fit_convert = {
    .name = "t1fit_convert",
    .doc = lit::kDocT1fit,
    .steps = delay_steps({.tag = "t1fit",
                          .missing_delay = lit::kT1fitMissingDelay,
                          .dim_delay = lit::kT1fitDimDelayArray,
                          .dim_population = lit::kT1fitDimPopulation,
                          .len_population = lit::kT1fitLenPopulation}),
};

// Has no steps of its own: each call looks up t1fit_convert in the module namespace and returns
// its result, so rebinding that name changes what this converter returns.
const Converter ramsey_convert = {.name = "ramsey_convert", .delegate_to = "t1fit_convert"};

const Converter t2fit_convert = {
    .name = "t2fit_convert",
    .doc = lit::kDocT2fit,
    .steps = delay_steps({.tag = "t2fit",
                          .missing_delay = lit::kT2fitMissingDelay,
                          .dim_delay = lit::kT2fitDimDelayArray,
                          .dim_population = lit::kT2fitDimPopulation,
                          .len_population = lit::kT2fitLenPopulation}),
};

}  // namespace orvane::fmt
