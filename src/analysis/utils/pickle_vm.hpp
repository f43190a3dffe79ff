// The pickle reader's machine: it reads a pickle stream (protocols 0 to 5)
// instruction by instruction and builds each object the instruction makes,
// itself. The globals a record may name are a fixed list, each mapped to a
// builder of the reader's that checks its arguments and charges what it
// makes; no other code named by the file runs.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::utils {

// Reads one object from `file` (a file object: its `read`, and `readinto`
// where it has one). A refused stream, and a stream the pickle module itself
// would reject, raise `error` (the pickle module's UnpicklingError) or the
// error the pickle module raises for it, with the pickle module's own text.
pybind11::object load_record(pybind11::handle file, pybind11::handle error);

}  // namespace orvane::utils
