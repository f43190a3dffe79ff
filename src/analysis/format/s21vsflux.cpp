// S21-versus-flux converters: the magnitude map over read bias and frequency,
// with the two axes under crossed names (volt holds "freq", freq holds
// "read_bias"); the neural-network name returns what s21vsflux_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 volt, 1 freq, 2 s.
void s21vsflux_entry(Qubit& q) {
  q.slot[2] = magnitude(q.call.globals, q.raw);
}

}  // namespace

const Converter s21vsflux_convert = Converter::frame(
    "s21vsflux_convert", lit::kDoc_generic,
    Steps{
        .tag = "s21vsflux",
        .axes = {{.name = "freq", .missing = lit::k_s21vsflux_missing_freq, .slot = 0},
                 {.name = "read_bias", .missing = lit::k_s21vsflux_missing_read_bias, .slot = 1}},
        .keywords = {"iq_avg", "iq"},
        .keywords_missing = lit::kKeywordsIqaI,
        .slice = Slice::kPlane,
        .entry = s21vsflux_entry,
        .checks = {dim(0, 1, lit::k_s21vsflux_dim_volt), dim(1, 1, lit::k_s21vsflux_dim_freq),
                   dim(2, 2, lit::k_s21vsflux_dim_s),
                   len(2, 0, 1, lit::k_s21vsflux_len_s0, lit::k_mid_freq),
                   len(2, 1, 0, lit::k_s21vsflux_len_s1, lit::k_mid_volt)},
        .stored = {0, 1, 2},
    });

const Converter nns21vsflux_convert =
    Converter::delegate("nns21vsflux_convert", "s21vsflux_convert");

}  // namespace orvane::fmt
