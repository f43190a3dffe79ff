// The pickle reader's input: the file object's own `peek`, `read` and
// `readinto`, called for bounded pieces, as pickle.load calls them. A stream
// that may block (its size unknown) is asked for no more than the
// instruction being read needs, or than the file shows it holds. Nothing of
// the reader's is lent to the file but bytearrays the reader holds, and only
// to a file that cannot show what it holds (a buffered file would lend them
// on to its raw file without holding them); their place and size are read
// again after every call, as the file may have kept and changed them.
#include "analysis/utils/pickle_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "runtime/threads.hpp"
#include "runtime/values.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

const rt::Name read_name("read");
const rt::Name readinto_name("readinto");
const rt::Name readline_name("readline");
const rt::Name peek_name("peek");
const rt::Name fileno_name("fileno");
const rt::Name tell_name("tell");
const rt::Name raw_name("raw");
const rt::Name io_name("io");
const rt::Name buffered_reader_name("BufferedReader");
const rt::Name file_io_name("FileIO");

// The file's attribute `name`, or null where it has none (an AttributeError);
// any other error is raised.
py::object attribute_or_null(py::handle file, const rt::Name& name) {
  try {
    return rt::getattr(file, name);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_AttributeError)) {
      throw;
    }
    return {};
  }
}

// An error of the file's own that only says it cannot tell its size.
bool cannot_tell(const py::error_already_set& e) {
  return e.matches(PyExc_OSError) || e.matches(PyExc_ValueError) || e.matches(PyExc_AttributeError);
}

// The bytes left in `file` when it is a regular file that knows its place.
bool size_left(py::handle file, uint64_t& left, long long& fd) {
  long long at = 0;
  try {
    py::object number = rt::call_method(file, fileno_name);
    if (!rt::is_exact_int(number) || !rt::small_int_value(number, fd) || fd < 0 || fd > INT32_MAX) {
      return false;
    }
    struct stat st{};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
    py::object place = rt::call_method(file, tell_name);
    if (!rt::is_exact_int(place) || !rt::small_int_value(place, at) || at < 0) {
      return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    left = static_cast<uint64_t>(at) >= size ? 0 : size - static_cast<uint64_t>(at);
    return true;
  } catch (py::error_already_set& e) {
    if (!cannot_tell(e)) {
      throw;
    }
    return false;
  }
}

}  // namespace

Input::Input(py::handle file, Limits& limits) : file_(rt::borrow(file.ptr())), limits_(limits) {
  if (open_descriptor()) {
    return;
  }
  // The file's methods, looked up as the pickle module's unpickler looks
  // them up: peek and readinto where it has them, read and readline required.
  peek_ = attribute_or_null(file_, peek_name);
  readinto_ = attribute_or_null(file_, readinto_name);
  read_ = attribute_or_null(file_, read_name);
  py::object readline = attribute_or_null(file_, readline_name);
  if (!read_ || !readline) {
    rt::raise(PyExc_TypeError, "file must have 'read' and 'readline' attributes");
  }
  long long fd = -1;
  known_ = size_left(file_, left_, fd);
  if (known_) {
    limits_.raise_to(allowance_for(left_));
  }
}

Input::~Input() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool Input::open_descriptor() {
  py::object io = rt::imported(io_name);
  if (reinterpret_cast<PyObject*>(rt::type_of(file_)) !=
      rt::getattr(io, buffered_reader_name).ptr()) {
    return false;
  }
  // Only the interpreter's own raw file: a subclass may read otherwise.
  py::object raw = rt::getattr(file_, raw_name);
  if (reinterpret_cast<PyObject*>(rt::type_of(raw)) != rt::getattr(io, file_io_name).ptr()) {
    return false;
  }
  uint64_t left = 0;
  long long fd = -1;
  if (!size_left(file_, left, fd)) {
    return false;
  }
  // The place tell() gave is where the descriptor's reading starts.
  struct stat st{};
  if (fstat(static_cast<int>(fd), &st) != 0) {
    return false;
  }
  const int own = fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    return false;
  }
  fd_ = own;
  offset_ = static_cast<uint64_t>(st.st_size) - left;
  known_ = true;
  left_ = left;
  limits_.raise_to(allowance_for(left_));
  return true;
}

size_t Input::read_descriptor(char* into, size_t n) {
  const int fd = fd_;
  while (true) {
    const auto at = static_cast<off_t>(offset_);
    int error = 0;
    const ssize_t got = rt::without_gil([&] {
      const ssize_t r = ::pread(fd, into, n, at);
      error = errno;
      return r;
    });
    if (got >= 0) {
      offset_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (error != EINTR) {
      rt::raise(PyExc_OSError, std::string("read failed: ") + std::strerror(error));
    }
    rt::check_signals();
  }
}

void Input::truncated() const {
  limits_.fail("pickle data was truncated");
}

py::object Input::read_piece(size_t want) {
  if (peek_) {
    py::object shown = rt::call(peek_, rt::new_int(static_cast<long long>(want)));
    size_t held = 0;
    rt::with_buffer(shown, [&](std::string_view bytes) { held = bytes.size(); });
    if (held == 0) {
      return {};
    }
    want = std::min(want, held);
  }
  return rt::call(read_, rt::new_int(static_cast<long long>(want)));
}

size_t Input::read_more(size_t want, size_t need) {
  if (pos_ > 0 && !in_frame_) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    dropped_ += pos_;
    pos_ = 0;
    scanned_ = 0;
  }
  size_t got = 0;
  if (fd_ >= 0) {
    const size_t at = buf_.size();
    buf_.resize(at + want);
    try {
      got = read_descriptor(buf_.data() + at, want);
    } catch (...) {
      buf_.resize(at);  // the buffer holds only bytes read
      throw;
    }
    buf_.resize(at + got);
    left_ -= std::min<uint64_t>(got, left_);
    return got;
  }
  if (!known_) {
    // A stream that may block is read no further than the instruction needs
    // where it cannot show what it holds, and is never asked for more than
    // the allowance has left: charged before the call, the rest given back.
    if (!peek_) {
      want = need;
    }
    want = static_cast<size_t>(std::min<uint64_t>(want, limits_.left()));
    if (want == 0) {
      limits_.too_much();
    }
    limits_.charge(want);
  }
  py::object data = read_piece(want);
  if (data) {
    rt::with_buffer(data, [&](std::string_view bytes) {
      got = bytes.size();
      if (got <= want) {
        buf_.insert(buf_.end(), bytes.begin(), bytes.end());
      }
    });
  }
  if (got > want) {
    rt::raise(PyExc_ValueError, "read() returned too much data: " + std::to_string(want) +
                                    " bytes requested, " + std::to_string(got) + " returned");
  }
  if (known_) {
    left_ -= std::min<uint64_t>(got, left_);
  } else {
    limits_.release(want - got);
  }
  return got;
}

bool Input::fill(size_t n) {
  if (buffered() >= n) {
    return true;
  }
  if (known_ && n - buffered() > left_) {
    return false;
  }
  if (!known_ && n - buffered() > limits_.left()) {
    limits_.too_much();
  }
  while (buffered() < n) {
    if (known_ && left_ == 0) {
      return false;
    }
    const size_t need = n - buffered();
    size_t want = std::max(kChunk, need);
    if (known_) {
      want = static_cast<size_t>(std::min<uint64_t>(want, left_));
    }
    if (read_more(want, need) == 0) {
      return false;
    }
  }
  return true;
}

int Input::opcode() {
  if (in_frame_ && position() >= frame_end_) {
    in_frame_ = false;
  }
  if (!in_frame_ && buffered() == 0 && !fill(1)) {
    return -1;
  }
  scanned_ = 0;
  return static_cast<unsigned char>(buf_[pos_++]);
}

std::string_view Input::take(size_t n) {
  if (in_frame_ && n > frame_left()) {
    // A frame only says how much to read ahead: what runs past its end is
    // read on from the stream, as the interpreter's own file reads it.
    in_frame_ = false;
  }
  if (!in_frame_ && buffered() < n && !fill(n)) {
    truncated();
  }
  std::string_view bytes(buf_.data() + pos_, n);
  pos_ += n;
  return bytes;
}

std::string_view Input::line() {
  while (true) {
    const size_t limit = in_frame_ ? frame_left() : buffered();
    const char* start = buf_.data() + pos_;
    const void* found =
        limit > scanned_ ? std::memchr(start + scanned_, '\n', limit - scanned_) : nullptr;
    if (found) {
      const auto n = static_cast<size_t>(static_cast<const char*>(found) - start) + 1;
      pos_ += n;
      scanned_ = 0;
      return {start, n};
    }
    scanned_ = limit;
    if (in_frame_) {
      in_frame_ = false;  // the line runs on past the frame's end
      continue;
    }
    if ((known_ && left_ == 0) ||
        read_more(known_ ? std::min<uint64_t>(kChunk, left_) : kChunk, 1) == 0) {
      truncated();
    }
  }
}

void Input::frame(uint64_t n) {
  // A frame inside a frame reads ahead from where the stream stands.
  in_frame_ = false;
  if (n > static_cast<uint64_t>(PTRDIFF_MAX)) {
    limits_.fail("FRAME length exceeds system's maximum of " + std::to_string(PTRDIFF_MAX) +
                 " bytes");
  }
  if (n == 0) {
    return;
  }
  if (!fill(static_cast<size_t>(n))) {
    truncated();
  }
  in_frame_ = true;
  frame_end_ = position() + n;
}

py::object Input::bytearray_of(uint64_t n) {
  const size_t have = std::min<uint64_t>(buffered(), n);
  if (known_ && n - have > left_) {
    truncated();
  }
  limits_.charge(n);
  py::object made = rt::new_bytearray(static_cast<size_t>(n));
  if (have > 0) {
    std::memcpy(rt::bytearray_data(made), buf_.data() + pos_, have);
    pos_ += have;
  }
  auto size = static_cast<size_t>(n);
  size_t done = have;
  while (done < size) {
    const size_t want = size - done;
    size_t got = 0;
    if (fd_ >= 0) {
      got = read_descriptor(rt::bytearray_data(made) + done, want);
    } else if (readinto_ && !peek_) {
      py::object result = rt::call(readinto_, rt::memoryview_from(made, done));
      const long long count = result.is_none() ? 0 : rt::index_clamped(result);
      if (count < 0) {
        rt::raise(PyExc_ValueError, "readinto() returned a negative count");
      }
      if (static_cast<unsigned long long>(count) > want) {
        rt::raise(PyExc_ValueError, "read() returned too much data: " + std::to_string(want) +
                                        " bytes requested, " + std::to_string(count) + " returned");
      }
      got = static_cast<size_t>(count);
    } else if (py::object data = read_piece(std::min(want, kChunk))) {
      bool fits = true;
      rt::with_buffer(data, [&](std::string_view bytes) {
        got = bytes.size();
        fits = got <= want && rt::bytearray_view(made).size() == size;
        if (fits) {
          std::memcpy(rt::bytearray_data(made) + done, bytes.data(), got);
        }
      });
      if (!fits) {
        rt::raise(PyExc_ValueError, "read() returned too much data");
      }
    }
    if (rt::bytearray_view(made).size() != size) {
      rt::raise(PyExc_ValueError, "the file changed the size of the buffer it was reading into");
    }
    if (got == 0) {
      truncated();
    }
    if (known_) {
      left_ -= std::min<uint64_t>(got, left_);
    }
    done += got;
  }
  return made;
}

}  // namespace orvane::utils
