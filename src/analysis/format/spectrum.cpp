// One-dimensional spectrum converters: the qubit's sweep values (its own under
// "$gate.R.<name>.params.frequency" where the freq record has them) and its
// signal; the classic-service name returns what nnspectrum_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 freq, 1 s.
void nnspectrum_entry(Qubit& q) {
  q.slot[1] = real_or_magnitude(q, /*widen=*/false);
}

}  // namespace

const Converter nnspectrum_convert = Converter::frame(
    "nnspectrum_convert", lit::kDoc_nnspectrum,
    Steps{
        .tag = "nnspectrum",
        .axes = {{.name = "freq",
                  .missing = lit::k_nnspectrum_missing_freq,
                  .slot = 0,
                  .own_head = "$gate.R.",
                  .own_tail = ".params.frequency"}},
        .keywords = {"iq_avg", "population", "iq"},
        .keywords_missing = lit::kKeywordsIqaPI,
        .slice = Slice::kColumnOrPlane,
        .iq = {.at = IqAt::kAfterShapeLog, .ndim = 2, .middle = false},
        .entry = nnspectrum_entry,
        .checks = {dim(0, 1, lit::k_nnspectrum_dim_freq), dim(1, 1, lit::k_nnspectrum_dim_s),
                   len(1, 0, 0, lit::k_nnspectrum_len_s, lit::k_mid_freq)},
        .stored = {0, 1, -1},
        .store_list = true,
    });

const Converter spectrum_convert = Converter::delegate("spectrum_convert", "nnspectrum_convert");

}  // namespace orvane::fmt
