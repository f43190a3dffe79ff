// One-dimensional spectrum converters: the qubit's sweep values (its own under
// "$gate.R.<name>.params.frequency" where the freq record has them) and its
// signal; the classic-service name returns what nnspectrum_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: its sweep values and its signal.
enum Slot : int { kFreq = 0, kS = 1 };

const rt::Name freq_name("freq"), def_name("def"), own_key_head("$gate.R."),
    own_key_tail(".params.frequency");

// The "freq" axis with the qubit's own sweep values: the record's "def" is
// read first, then freq = np.array(record.get("$gate.R." + name +
// ".params.frequency", def), dtype=np.float64).
void nnspectrum_axes(Qubit& q) {
  if (!rt::contains(axis_map(q.call.result), freq_name.handle())) {
    fail(text(lit::kNnspectrumMissingFreq));
  }
  py::object key = rt::concat({own_key_head.handle(), q.name, own_key_tail.handle()});
  py::object record = rt::getitem(axis_map(q.call.result), freq_name);
  py::object values = rt::getitem(record, def_name);
  q.slot[kFreq] =
      np_array_of(q.call.scope, [&] { return rt::get(record, key, values); }, Dtype::kFloat64);
}

void nnspectrum_entry(Qubit& q) {
  q.slot[kS] = real_or_magnitude(q, /*widen=*/false);
}

}  // namespace

const Converter nnspectrum_convert = {
    .name = "nnspectrum_convert",
    .doc = lit::kDocNnspectrum,
    .steps =
        {
            .tag = "nnspectrum",
            .axes_fn = nnspectrum_axes,
            .keywords = {"iq_avg", "population", "iq"},
            .keywords_missing = lit::kKeywordsIqAvgPopulationIq,
            .slice = Slice::kColumnOrPlane,
            .iq = {.at = IqAt::kAfterShapeLog, .ndim = 2, .middle = false},
            .entry = nnspectrum_entry,
            .checks = {dim(kFreq, 1, lit::kNnspectrumDimFreq), dim(kS, 1, lit::kNnspectrumDimS),
                       len(kS, 0, kFreq, lit::kNnspectrumLenS, lit::kMidFreq)},
            .stored = {kFreq, kS, -1},
            .store_list = true,
        },
};

const Converter spectrum_convert = {.name = "spectrum_convert",
                                    .delegate_to = "nnspectrum_convert"};

}  // namespace orvane::fmt
