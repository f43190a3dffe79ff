// The bytes of a pickle stream as the reader takes them from a file object:
// read in bounded pieces through the file's own `peek`, `read` and
// `readinto`, each frame read whole as it begins, and a declared length
// checked against what the file has left (or, where its size is unknown,
// against what the allowance has left) before anything is made for it or
// asked of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/utils/pickle_limits.hpp"

namespace orvane::utils {

// An allocator whose new elements are left as they are: the reader's buffer
// grows only to be read into, and holds no byte that was not read.
template <class T>
struct Unfilled : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Unfilled<U>;
  };
  Unfilled() = default;
  template <class U>
  Unfilled(const Unfilled<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

class Input {
 public:
  // The most read from the file at once into the reader's buffer: records
  // of small objects take a few reads of this size, and the start of a long
  // payload read with them is copied once more.
  static constexpr size_t kChunk = size_t{16} << 10;
  // Payloads longer than one read of the buffer are read straight into the
  // object made for them.
  static constexpr size_t kDirect = kChunk;

  // `file` is held for the load. Its size, when it is a regular file, sets
  // the allowance in `limits`; a file of unknown size keeps the floor, and the
  // bytes read from it are charged before they are asked for.
  Input(pybind11::handle file, Limits& limits);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next instruction's code, or -1 where the stream ends before it.
  int opcode();
  // The next `n` bytes of the instruction.
  std::string_view take(size_t n);
  // The rest of the line, its line break included.
  std::string_view line();
  // Whether a payload of `n` bytes is read straight from the file into the
  // object made for it (`bytearray_of`) rather than taken from the buffer.
  bool direct(uint64_t n) const { return n > kDirect && (!in_frame_ || n > frame_left()); }
  // The next `n` bytes as a new bytearray, read straight from the file;
  // charged before it is made, and refused as truncated before that where
  // the file has fewer bytes left.
  pybind11::object bytearray_of(uint64_t n);
  // FRAME: the next `n` bytes are read now. A frame only says how far to
  // read ahead: an instruction that runs past its end reads on from the
  // stream, as pickle.load reads a file.
  void frame(uint64_t n);

  [[noreturn]] void truncated() const;

 private:
  size_t buffered() const { return buf_.size() - pos_; }
  uint64_t position() const { return dropped_ + pos_; }
  // Makes `n` bytes available from pos_; false where the stream ends first.
  bool fill(size_t n);
  // Reads up to `want` bytes from the file onto the end of the buffer, of
  // which the instruction needs `need` (at least 1); returns how many (0 at
  // the end of the file).
  size_t read_more(size_t want, size_t need);
  // The answer of the file's `read` for at most `want` bytes, or null where
  // `peek` shows the stream has ended. A file that shows what it holds is
  // asked for no more than that: its read is answered from its own buffer,
  // and a raw file beneath it never sees memory of an answer the reader
  // drops.
  pybind11::object read_piece(size_t want);
  size_t frame_left() const { return static_cast<size_t>(frame_end_ - position()); }

  // The interpreter's own buffered reader over a file of the system: its
  // bytes are read from a descriptor of the reader's own (a duplicate, which
  // Python code closing the file leaves open), from where the file stood.
  bool open_descriptor();
  // Reads up to `n` bytes at the descriptor's place into `into`, memory of
  // the reader's own, letting other threads run meanwhile.
  size_t read_descriptor(char* into, size_t n);

  int fd_ = -1;
  uint64_t offset_ = 0;  // fd_: where the next byte is read
  pybind11::object file_;
  pybind11::object read_;
  pybind11::object readinto_;  // or null
  pybind11::object peek_;      // or null
  Limits& limits_;
  bool known_ = false;  // the file's size is known
  uint64_t left_ = 0;   // known_: bytes of the file not yet read
  std::vector<char, Unfilled<char>> buf_;
  size_t pos_ = 0;
  uint64_t dropped_ = 0;  // bytes of the stream before buf_[0]
  bool in_frame_ = false;
  uint64_t frame_end_ = 0;
  size_t scanned_ = 0;  // line(): bytes from pos_ known to hold no line break
};

}  // namespace orvane::utils
