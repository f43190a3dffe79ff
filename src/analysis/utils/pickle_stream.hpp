// The file object the pickle reader's unpickler reads: it hands over only the
// bytes of the stream that the check (pickle_check.hpp) has passed.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::utils {

// A stream over `file` for the unpickler, checked as it is read. A plain
// file of the interpreter's own over a regular file is read once, in pieces
// as the unpickler goes, its long texts straight into the unpickler's
// buffers; any other file object is read whole first. `error` is the pickle
// module's UnpicklingError, raised with the reason when the stream is
// refused.
pybind11::object checked_stream(pybind11::handle file, pybind11::handle error);

// After the unpickler failed with an error of its own (not one of the
// stream's): the rest of the stream is checked, and its refusal, if any, is
// raised instead, as when the stream is checked before it is read.
void finish_check(pybind11::handle stream);

// What the stream itself raised (a refusal, or the file's own error), or a
// null object.
pybind11::object stream_raised(pybind11::handle stream);

// Closes the stream: its bytes go, and the file is no longer read.
void close_stream(pybind11::handle stream);

}  // namespace orvane::utils
