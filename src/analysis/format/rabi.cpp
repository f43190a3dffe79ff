// The Rabi amplitude-scan converter.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The arrays of one qubit: the amplitudes swept and the signal.
enum Slot : int { kXArray = 0, kAmpArray = 1 };

// q.raw holds all qubits (after the iq reduction); its axis 1 must count the
// record's qubit names.
void rabicos_entry(Qubit& q) {
  py::object count = rt::getitem(shape(q.raw), 1);
  if (!rt::compare_len(q.call.scope, count, Py_EQ, q.qubits)) {
    assertion(rt::concat(
        {text(lit::kRabicosQubitAxisHead), rt::format(count), text(lit::kRabicosQubitAxisTail)}));
  }
  q.slot[kAmpArray] = np_abs(q.call.scope, column(q.call, q.raw, q.index));
}

}  // namespace

const Converter rabicos_convert = {
    .name = "rabicos_convert",
    .doc = lit::kDocRabicos,
    .steps =
        {
            .tag = "rabicos",
            .axes = {{.name = "amp",
                      .fallback = "drive_amp",
                      .missing = lit::kRabicosMissingAmp,
                      .slot = kXArray}},
            .keywords = {"iq_avg", "population", "iq"},
            .keywords_missing = lit::kKeywordsIqAvgPopulationIq,
            .slice = Slice::kWhole,
            .iq = {.at = IqAt::kAfterShapeLog, .ndim = 3, .middle = true},
            .entry = rabicos_entry,
            .checks = {dim(kXArray, 1, lit::kRabicosDimXArray),
                       dim(kAmpArray, 1, lit::kRabicosDimAmpArray),
                       len(kAmpArray, 0, kXArray, lit::kRabicosLenAmpArray, lit::kMidXArray)},
            .stored = {kXArray, kAmpArray, -1},
        },
};

}  // namespace orvane::fmt
