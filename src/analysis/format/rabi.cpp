// The Rabi amplitude-scan converter.
#include "analysis/format/frame.hpp"
#include "analysis/format/literals.hpp"

namespace orvane::fmt {

namespace {

// Slots: 0 x_array, 1 amp_array. q.raw holds all qubits (after the iq
// reduction); its axis 1 must count the record's qubit names.
void rabicos_entry(Qubit& q) {
  static const rt::Name shape_name("shape");
  py::object count =
      py::reinterpret_steal<py::object>(PySequence_GetItem(attr(q.raw, shape_name).ptr(), 1));
  if (!count) {
    rt::rethrow();
  }
  Py_ssize_t names = PyObject_Length(q.qubits.ptr());
  if (names < 0) {
    rt::rethrow();
  }
  if (differs(count, static_cast<long>(names))) {
    assertion(join({text(lit::k_rabicos_qubit_axis_head), render(count),
                    text(lit::k_rabicos_qubit_axis_tail)}));
  }
  q.slot[1] = np_abs(q.call.globals, column(q.raw, q.index));
}

}  // namespace

const Converter rabicos_convert = Converter::frame(
    "rabicos_convert", lit::kDoc_rabicos,
    Steps{
        .tag = "rabicos",
        .axes = {{.name = "amp",
                  .fallback = "drive_amp",
                  .missing = lit::k_rabicos_missing_amp,
                  .slot = 0}},
        .keywords = {"iq_avg", "population", "iq"},
        .keywords_missing = lit::kKeywordsIqaPI,
        .slice = Slice::kWhole,
        .iq = {.at = IqAt::kAfterShapeLog, .ndim = 3, .middle = true},
        .entry = rabicos_entry,
        .checks = {dim(0, 1, lit::k_rabicos_dim_x_array), dim(1, 1, lit::k_rabicos_dim_amp_array),
                   len(1, 0, 0, lit::k_rabicos_len_amp_array, lit::k_mid_x_array)},
        .stored = {0, 1, -1},
    });

}  // namespace orvane::fmt
