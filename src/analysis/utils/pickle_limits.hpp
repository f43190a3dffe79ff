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
// Hashing a tuple walks all it holds, and an int its 30-bit digits, each
// time: a dict key, set member or numpy state compared part by part may be
// made of this many parts at most (a file of a few hundred bytes can make
// tuples of 2**60 parts by sharing).
inline constexpr uint32_t kMaxParts = uint32_t{1} << 16;
// Texts, bytes, frozensets and dates keep their hash; ints and tuples are
// walked again at each use as a key or member. All the hashing of one load
// may walk 8 parts for each byte of the file, and never less than for a file
// of 4 MiB (33,554,432 parts: a tenth of a second).
inline constexpr uint64_t kHashWorkPerFileByte = 8;
// The record's keys are printed once it is loaded, charged against what the
// load has left: a character of their text takes 8 bytes at most (4 in the
// text, 4 in its encoded copy), twice that allowed for the pieces it is made
// from.
inline constexpr uint64_t kPrintBytesPerCharacter = 16;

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
  // What is left to take.
  uint64_t left() const { return allowance_ - used_; }
  // Gives back `bytes` of what was taken, for an object of the reader's own
  // that is gone.
  void release(uint64_t bytes) { used_ -= std::min(bytes, used_); }
  // The work of hashing an object that walks `parts` parts, or a refusal
  // once the load's hashing walks more than its file allows.
  void hash(uint64_t parts) {
    if (parts > hash_budget() - hashed_) {
      refuse("hashing more than " + std::to_string(hash_budget()) +
             " parts of keys and members is forbidden");
    }
    hashed_ += parts;
  }
  // A larger allowance, once the file's size is known.
  void raise_to(uint64_t allowance) { allowance_ = std::max(allowance_, allowance); }
  uint64_t allowance() const { return allowance_; }
  const pybind11::object& error() const { return error_; }

 private:
  pybind11::object error_;
  uint64_t allowance_;
  uint64_t used_ = 0;
  uint64_t hashed_ = 0;

  // The allowance is the file's size times kAllowancePerFileByte, or the
  // floor; the hashing allowed scales alike.
  uint64_t hash_budget() const {
    const uint64_t size = allowance_ / kAllowancePerFileByte;
    return size > UINT64_MAX / kHashWorkPerFileByte ? UINT64_MAX : size * kHashWorkPerFileByte;
  }
};

}  // namespace orvane::utils
