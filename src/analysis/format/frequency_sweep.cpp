// One-dimensional spectrum converters: the qubit's sweep values (its own under
// "$gate.R.<name>.params.frequency" where the freq record has them) and its
// signal; the classic-service name returns what nnspectrum_convert returns.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// The "freq" axis with the qubit's own sweep values: the record's "def" is
// read first, then freq = np.array(record.get("$gate.R." + name +
// ".params.frequency", def), dtype=np.float64).
void nnspectrum_axes(Qubit& q) {
  static const rt::Name freq("freq");
  static const rt::Name def("def");
  static const rt::Name get("get");
  static const rt::Name head("$gate.R.");
  static const rt::Name tail(".params.frequency");
  if (!contains(axis_map(q.call.result), freq.handle())) {
    fail(text(lit::k_nnspectrum_missing_freq));
  }
  py::object key = join({head.handle(), q.name, tail.handle()});
  py::object record = item(axis_map(q.call.result), freq);
  py::object values = item(record, def);
  q.slot[0] = np_array_of(
      q.call.globals,
      [&] {
        PyObject* own =
            PyObject_CallMethodObjArgs(record.ptr(), get.ptr(), key.ptr(), values.ptr(), nullptr);
        if (!own) {
          rt::rethrow();
        }
        return py::reinterpret_steal<py::object>(own);
      },
      Dtype::kFloat64);
}

// Slots: 0 freq, 1 s.
void nnspectrum_entry(Qubit& q) {
  q.slot[1] = real_or_magnitude(q, /*widen=*/false);
}

}  // namespace

const Converter nnspectrum_convert = Converter::frame(
    "nnspectrum_convert", lit::kDoc_nnspectrum,
    Steps{
        .tag = "nnspectrum",
        .axes_fn = nnspectrum_axes,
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
