// The pickle reader's check of a stream before anything of it is built: the
// globals a record may name, and the walk through the stream that refuses
// what real records never hold (numpy states numpy would not write, extension
// codes, nesting and memory far beyond a record's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

class Checker;

// The check of one pickle stream, walked as the unpickler will run it without
// building anything of it, fed the stream's bytes as they are read. A refused
// stream raises `error` (the pickle module's UnpicklingError) with the
// reason.
class StreamCheck {
 public:
  enum State : unsigned char {
    kMore,   // the next instruction needs more bytes than are at hand
    kSkip,   // the last instruction passed ends with a long text, left to the file
    kEnded,  // no byte after `checked` is ever given to the unpickler
  };
  struct Progress {
    // The stream's bytes the unpickler may be given: up to the end of the
    // last instruction passed; at the end, up to the end of STOP or of the
    // first instruction the unpickler itself will fail on (its own error then
    // reaches the caller unchanged).
    uint64_t checked = 0;
    uint64_t need = 0;  // kMore: where the bytes it needs end, or 0 when not known
    State state = kMore;
  };

  // `total`: the stream's length at most (the file's), which also bounds the
  // memory it may ask for.
  StreamCheck(pybind11::handle error, uint64_t total);
  ~StreamCheck();
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  // Checks the instructions that lie whole in `data`, the stream's bytes from
  // `base` on (`eof`: the stream ends with them). `data` starts at or before
  // the first instruction not yet checked (after kSkip: at the end of the
  // text) and stays alive as long as this check.
  Progress run(std::string_view data, uint64_t base, bool eof);

 private:
  std::unique_ptr<Checker> checker_;
};

}  // namespace orvane::utils
