// The pickle reader's check of a stream before anything of it is built: the
// globals a record may name, and the walk through the stream that refuses
// what real records never hold (numpy states numpy would not write, extension
// codes, nesting and memory far beyond a record's own).
#pragma once

#include <cstddef>
#include <string_view>

#include <pybind11/pybind11.h>

namespace orvane::utils {

// What an allowed global is to the check.
enum class Role : unsigned char {
  kComplex,
  kSet,
  kFrozenSet,
  kBytearray,
  kBytes,
  kSlice,
  kEncode,
  kOrderedDict,
  kDateOrTime,
  kNdarray,
  kDtype,
  kReconstruct,
  kScalar,
  kFrombuffer,
};

// A global the unpickler may resolve: as the pickle stream names it, where it
// lives, and what it is.
struct Allowed {
  std::string_view module;
  std::string_view name;
  const char* real_module;
  Role role;
};

// The allowed global named so, or null.
const Allowed* allowed_global(std::string_view module, std::string_view name);

// Walks the pickle stream at the start of `data` as the unpickler will run
// it, without building anything of it, and raises `error` (the pickle
// module's UnpicklingError) with the reason when the stream is refused.
// Returns how many bytes the unpickler may be given: up to the end of the
// stream's STOP, or up to the end of the first instruction the unpickler
// itself will fail on (its own error then reaches the caller unchanged).
size_t check_stream(std::string_view data, pybind11::handle error);

}  // namespace orvane::utils
