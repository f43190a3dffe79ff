// What one load of a pickle file may make: how deep its objects nest and how
// much memory they take, and the refusal when a file asks for more.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace orvane::utils {

// Analysis records nest a handful of levels (record, section, axis, entry,
// list). Freeing a nested object goes one level deeper on the C stack per
// level (slices and numpy object arrays have no trashcan), so a chain of a
// million of them overflows it; no record comes near this depth.
inline constexpr uint32_t kMaxNesting = 256;
// A record takes little memory beyond its own bytes: its arrays as much as
// their data in the file, its small objects a few times their bytes there.
// A file may make 16 times its size, and never less than 64 MiB (small files,
// files whose size is not known), and no more.
inline constexpr uint64_t kAllowancePerFileByte = 16;
inline constexpr uint64_t kAllowanceFloor = uint64_t{64} << 20;
// Hashing a tuple walks all it holds, each time: a dict key, set member or
// numpy state compared part by part may be made of this many parts at most
// (a file of a few hundred bytes can make tuples of 2**60 parts by sharing).
inline constexpr uint32_t kMaxParts = uint32_t{1} << 16;

inline uint64_t allowance_for(uint64_t file_size) {
  const uint64_t scaled = file_size > UINT64_MAX / kAllowancePerFileByte
                              ? UINT64_MAX
                              : file_size * kAllowancePerFileByte;
  return std::max(kAllowanceFloor, scaled);
}

// The allowance of one load, and the reader's way to refuse: an
// UnpicklingError of the pickle module in use, with the reason.
class Limits {
 public:
  Limits(pybind11::object error, uint64_t allowance)
      : error_(std::move(error)), allowance_(allowance) {}

  // Raises the UnpicklingError with `reason`: a refusal of the reader's, or
  // the pickle module's own text for a stream that is not a pickle.
  [[noreturn]] void refuse(const std::string& reason) const;
  [[noreturn]] void fail(const std::string& text) const { refuse(text); }
  [[noreturn]] void too_deep() const;
  // An object that holds itself, or one the stream uses before it is
  // complete (the reader cannot tell the two apart).
  [[noreturn]] void holds_itself() const;
  [[noreturn]] void too_much() const;
  // Takes `bytes` more of the allowance, or refuses.
  void charge(uint64_t bytes) {
    if (bytes > allowance_ - used_) {
      too_much();
    }
    used_ += bytes;
  }
  // Gives back `bytes` of what was taken, for an object of the reader's own
  // that is gone.
  void release(uint64_t bytes) { used_ -= std::min(bytes, used_); }
  // A larger allowance, once the file's size is known.
  void raise_to(uint64_t allowance) { allowance_ = std::max(allowance_, allowance); }
  uint64_t allowance() const { return allowance_; }
  const pybind11::object& error() const { return error_; }

 private:
  pybind11::object error_;
  uint64_t allowance_;
  uint64_t used_ = 0;
};

}  // namespace orvane::utils
