// S21-versus-flux converters: the magnitude map over read bias and frequency,
// with the two axes under crossed names (volt holds "freq", freq holds
// "read_bias"); the neural-network name returns what s21vsflux_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the two axes (under crossed names) and its map.
enum Slot : int { kVolt = 0, kFreq = 1, kS = 2 };

void s21vsflux_entry(Qubit& q) {
  q.slot[kS] = magnitude(q.call.scope, q.raw);
}

}  // namespace

const Converter s21vsflux_convert = {
    .name = "s21vsflux_convert",
    .doc = lit::kDocGeneric,
    .steps =
        {
            .tag = "s21vsflux",
            .axes = {{.name = "freq", .missing = lit::kS21vsfluxMissingFreq, .slot = kVolt},
                     {.name = "read_bias",
                      .missing = lit::kS21vsfluxMissingReadBias,
                      .slot = kFreq}},
            .keywords = {"iq_avg", "iq"},
            .keywords_missing = lit::kKeywordsIqAvgIq,
            .slice = Slice::kPlane,
            .entry = s21vsflux_entry,
            .checks = {dim(kVolt, 1, lit::kS21vsfluxDimVolt), dim(kFreq, 1, lit::kS21vsfluxDimFreq),
                       dim(kS, 2, lit::kS21vsfluxDimS),
                       len(kS, 0, kFreq, lit::kS21vsfluxLenS0, lit::kMidFreq),
                       len(kS, 1, kVolt, lit::kS21vsfluxLenS1, lit::kMidVolt)},
            .stored = {kVolt, kFreq, kS},
        },
};

const Converter nns21vsflux_convert = {.name = "nns21vsflux_convert",
                                       .delegate_to = "s21vsflux_convert"};

}  // namespace orvane::fmt
