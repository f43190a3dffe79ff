// The pickle reader's checked stream: a small file object whose read, readinto,
// readline and peek (what the interpreter's unpickler calls) hand over only
// bytes the check has passed. The file is read in pieces as the unpickler
// asks for more; each piece is checked instruction by instruction before any
// of it is handed over, and a text too long to keep (an array's data) goes
// from the file straight into the unpickler's own buffer once its instruction
// has passed. The unpickler reads through peek, so it reads the stream as
// written (frames included: the check refuses any instruction that would make
// it read otherwise).
#include "analysis/utils/pickle_stream.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/utils/pickle_check.hpp"
#include "runtime/protocol.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

const rt::Name read_name("read");
const rt::Name readinto_name("readinto");
const rt::Name fileno_name("fileno");
const rt::Name tell_name("tell");
const rt::Name buffered_reader_name("BufferedReader");

// The bytes read from the file at a time for the check (more when a frame or
// a line needs more): as a plain file reads, so that little of a long text
// is read here rather than straight into the unpickler's buffer.
constexpr size_t kPiece = size_t{8} << 10;

// One buffer kept between loads, so that a load does not fault in fresh
// pages for its pieces (loads that run at once take their own).
std::unique_ptr<char[]> spare;
size_t spare_capacity = 0;
// The largest buffer kept.
constexpr size_t kKeepBuffer = size_t{4} << 20;

std::unique_ptr<char[]> take_spare(size_t& capacity) {
  if (spare && spare_capacity >= capacity) {
    capacity = spare_capacity;
    spare_capacity = 0;
    return std::move(spare);
  }
  return std::make_unique_for_overwrite<char[]>(capacity);
}

void give_spare(std::unique_ptr<char[]> buffer, size_t capacity) {
  if (buffer && capacity <= kKeepBuffer && capacity > spare_capacity) {
    spare = std::move(buffer);
    spare_capacity = capacity;
  }
}

struct State {
  State(py::handle error, uint64_t total) : check(error, total), total(total) {}

  StreamCheck check;
  StreamCheck::Progress progress;
  uint64_t total;
  // The file, read in pieces; null when its bytes were read whole first.
  py::object file;
  py::object whole;       // the bytes read whole
  uint64_t file_pos = 0;  // the stream's offset of the file's next byte
  // The piece of the stream at hand: its bytes [base, base + size), in a
  // buffer of `capacity`.
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  const char* data = nullptr;
  size_t size = 0;
  uint64_t base = 0;
  uint64_t given = 0;  // bytes handed to the unpickler
  bool closed = false;
  // What the stream raised, to be raised again in place of what the
  // unpickler makes of it (an UnpicklingError while it reads an opcode
  // becomes "Ran out of input").
  py::object raised;

  uint64_t piece_end() const { return base + size; }

  // Reads up to `n` bytes of the file into `dest`, as far as the stream goes;
  // fewer only at its end.
  size_t read_file(char* dest, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, total - file_pos));
    size_t got = 0;
    while (got < n) {
      py::object view = rt::steal(
          PyMemoryView_FromMemory(dest + got, static_cast<Py_ssize_t>(n - got), PyBUF_WRITE));
      py::object count = rt::call_method(file, readinto_name, view);
      Py_ssize_t r = count.is_none() ? 0 : PyLong_AsSsize_t(count.ptr());
      if (r == -1 && PyErr_Occurred()) {
        rt::rethrow();
      }
      if (r < 0 || static_cast<size_t>(r) > n - got) {
        rt::raise(PyExc_ValueError, "readinto() returned a size out of range");
      }
      if (r == 0) {
        break;
      }
      got += static_cast<size_t>(r);
    }
    file_pos += got;
    if (got < n) {
      total = file_pos;  // the file ends here
    }
    return got;
  }

  // A new piece from `from` on (at or after `base`: the stream's bytes up to
  // the file's position are at hand from there), at least `want` bytes long
  // where the file has them.
  void new_piece(uint64_t from, uint64_t want) {
    const size_t tail = from < piece_end() ? static_cast<size_t>(piece_end() - from) : 0;
    size_t length =
        std::max<size_t>(kPiece, static_cast<size_t>(std::min<uint64_t>(want, total - from)));
    length = std::max(static_cast<size_t>(std::min<uint64_t>(length, total - from)), tail);
    if (length > capacity || !buffer) {
      size_t grown = std::max({length, 2 * capacity, size_t{1}});
      auto larger = take_spare(grown);
      if (tail > 0) {
        std::memcpy(larger.get(), data + (from - base), tail);
      }
      give_spare(std::move(buffer), capacity);
      buffer = std::move(larger);
      capacity = grown;
    } else if (tail > 0 && from > base) {
      std::memmove(buffer.get(), data + (from - base), tail);
    }
    data = buffer.get();
    base = from;
    size = tail + read_file(buffer.get() + tail, length - tail);
  }

  // Checks on until bytes after `given` may be handed over; false when the
  // stream ends at `given`.
  bool advance() {
    while (given >= progress.checked) {
      if (progress.state == StreamCheck::kEnded || closed) {
        return false;
      }
      if (file) {
        if (progress.state == StreamCheck::kSkip) {
          // the long text went to the unpickler: the file is at its end
          new_piece(progress.checked, kPiece);
        } else {
          // more bytes for the instruction at `checked`; what is not handed
          // over yet stays at hand
          const uint64_t from = std::min(given, progress.checked);
          const uint64_t need = progress.need ? progress.need - from : 2 * (piece_end() - from);
          new_piece(from, std::max<uint64_t>(need, kPiece));
        }
        progress = check.run(std::string_view(data, size), base, file_pos >= total);
      } else {
        progress = check.run(std::string_view(data, size), base, true);
      }
    }
    return true;
  }

  // Hands over up to `want` bytes into `dest`; fewer only at the stream's end.
  size_t serve(char* dest, size_t want) {
    size_t got = 0;
    while (got < want) {
      if (given < progress.checked) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(want - got, progress.checked - given));
        if (given < piece_end()) {
          n = static_cast<size_t>(std::min<uint64_t>(n, piece_end() - given));
          std::memcpy(dest + got, data + (given - base), n);
        } else {
          // a long text, or the rest of a stream cut short: from the file
          const size_t r = read_file(dest + got, n);
          if (r < n) {
            progress.checked = given + r;
            progress.state = StreamCheck::kEnded;
          }
          n = r;
        }
        given += n;
        got += n;
      } else if (!advance()) {
        break;
      }
    }
    return got;
  }

  // The bytes at hand that may be handed over, without handing them over.
  std::string_view ready() {
    if (given >= progress.checked || given >= piece_end()) {
      if (!advance() || given >= piece_end()) {
        return {};
      }
    }
    const uint64_t end = std::min(progress.checked, piece_end());
    return std::string_view(data + (given - base), static_cast<size_t>(end - given));
  }
};

struct StreamObject {
  PyObject_HEAD State* state;
};

State& state_of(PyObject* self) {
  State* s = reinterpret_cast<StreamObject*>(self)->state;
  if (!s || s->closed) {
    rt::raise(PyExc_ValueError, "I/O operation on closed file.");
  }
  return *s;
}

// A method body: the stream's own failures are remembered.
template <class Fn>
PyObject* method(PyObject* self, Fn&& fn) {
  PyObject* result = rt::boundary(std::forward<Fn>(fn));
  State* s = reinterpret_cast<StreamObject*>(self)->state;
  if (!result && s && !s->raised) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace) {
      PyException_SetTraceback(value, trace);
    }
    s->raised = rt::borrow(value);
    PyErr_Restore(type, value, trace);
  }
  return result;
}

Py_ssize_t size_argument(PyObject* const* args, Py_ssize_t n, Py_ssize_t otherwise) {
  if (n > 1) {
    rt::raise(PyExc_TypeError, "expected at most 1 argument");
  }
  if (n == 0 || args[0] == Py_None) {
    return otherwise;
  }
  Py_ssize_t v = PyNumber_AsSsize_t(args[0], PyExc_OverflowError);
  if (v == -1 && PyErr_Occurred()) {
    rt::rethrow();
  }
  return v;
}

py::object bytes_of(std::string_view text) {
  return rt::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyObject* stream_read(PyObject* self, PyObject* const* args, Py_ssize_t n) {
  return method(self, [&]() -> py::object {
    State& s = state_of(self);
    Py_ssize_t want = size_argument(args, n, -1);
    if (want < 0) {
      std::string all;
      char block[1 << 16];
      size_t got = 0;
      do {
        got = s.serve(block, sizeof block);
        all.append(block, got);
      } while (got == sizeof block);
      return bytes_of(all);
    }
    // No more than the stream may still hold.
    const size_t cap = static_cast<size_t>(
        std::min<uint64_t>(static_cast<uint64_t>(want), s.total - std::min(s.given, s.total)));
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (!out) {
      rt::rethrow();
    }
    py::object result = rt::steal(out);
    const size_t got = s.serve(PyBytes_AS_STRING(out), cap);
    if (got < cap) {
      PyObject* shorter = result.release().ptr();
      if (_PyBytes_Resize(&shorter, static_cast<Py_ssize_t>(got)) < 0) {
        rt::rethrow();
      }
      result = rt::steal(shorter);
    }
    return result;
  });
}

PyObject* stream_readinto(PyObject* self, PyObject* target) {
  return method(self, [&]() -> py::object {
    State& s = state_of(self);
    Py_buffer view;
    if (PyObject_GetBuffer(target, &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) {
      rt::rethrow();
    }
    size_t got = 0;
    try {
      got = s.serve(static_cast<char*>(view.buf), static_cast<size_t>(view.len));
    } catch (...) {
      PyBuffer_Release(&view);
      throw;
    }
    PyBuffer_Release(&view);
    return rt::steal(PyLong_FromSize_t(got));
  });
}

PyObject* stream_readline(PyObject* self, PyObject* const* args, Py_ssize_t n) {
  return method(self, [&]() -> py::object {
    State& s = state_of(self);
    Py_ssize_t limit = size_argument(args, n, -1);
    std::string line;
    while (limit < 0 || line.size() < static_cast<size_t>(limit)) {
      std::string_view part = s.ready();
      if (part.empty()) {
        if (s.given < s.progress.checked) {
          // from the file: one byte at a time is enough for a line's rest
          char c = 0;
          if (s.serve(&c, 1) == 0) {
            break;
          }
          line.push_back(c);
          if (c == '\n') {
            break;
          }
          continue;
        }
        break;
      }
      if (limit >= 0) {
        part = part.substr(0, static_cast<size_t>(limit) - line.size());
      }
      size_t eol = part.find('\n');
      if (eol != std::string_view::npos) {
        part = part.substr(0, eol + 1);
      }
      line.append(part);
      s.given += part.size();
      if (eol != std::string_view::npos) {
        break;
      }
    }
    return bytes_of(line);
  });
}

PyObject* stream_peek(PyObject* self, PyObject* const* args, Py_ssize_t n) {
  return method(self, [&]() -> py::object {
    State& s = state_of(self);
    Py_ssize_t want = size_argument(args, n, 1);
    std::string_view part = s.ready();
    if (want > 0 && part.size() > static_cast<size_t>(want)) {
      part = part.substr(0, static_cast<size_t>(want));
    }
    return bytes_of(part);
  });
}

void release(State* s) {
  s->closed = true;
  give_spare(std::move(s->buffer), s->capacity);
  s->capacity = 0;
  s->data = nullptr;
  s->size = 0;
  s->file = py::object();
  s->whole = py::object();
}

PyObject* stream_close(PyObject* self, PyObject* /*unused*/) {
  State* s = reinterpret_cast<StreamObject*>(self)->state;
  if (s) {
    release(s);
  }
  Py_RETURN_NONE;
}

PyObject* stream_closed(PyObject* self, void* /*unused*/) {
  State* s = reinterpret_cast<StreamObject*>(self)->state;
  return PyBool_FromLong(!s || s->closed);
}

// A METH_FASTCALL method as the method table stores it.
template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t)>
PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef stream_methods[] = {
    {.ml_name = "read", .ml_meth = fastcall<stream_read>(), .ml_flags = METH_FASTCALL},
    {.ml_name = "readinto", .ml_meth = stream_readinto, .ml_flags = METH_O},
    {.ml_name = "readline", .ml_meth = fastcall<stream_readline>(), .ml_flags = METH_FASTCALL},
    {.ml_name = "peek", .ml_meth = fastcall<stream_peek>(), .ml_flags = METH_FASTCALL},
    {.ml_name = "close", .ml_meth = stream_close, .ml_flags = METH_NOARGS},
    {},
};

PyGetSetDef stream_getset[] = {
    {.name = "closed", .get = stream_closed},
    {},
};

void stream_dealloc(PyObject* self) {
  delete reinterpret_cast<StreamObject*>(self)->state;
  PyObject_Free(self);
}

const rt::StaticType stream_type({
    .tp_name = "orvane.analysis.utils._CheckedStream",
    .tp_basicsize = sizeof(StreamObject),
    .tp_dealloc = stream_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = stream_methods,
    .tp_getset = stream_getset,
});

// The whole of `file`: read until a read gives nothing.
py::object read_all(py::handle file) {
  py::object whole;
  while (true) {
    py::object chunk = rt::call_method(file, read_name);
    if (chunk.is_none()) {
      break;
    }
    if (!PyBytes_Check(chunk.ptr())) {
      rt::raise(PyExc_TypeError,
                std::string("read() returned ") + Py_TYPE(chunk.ptr())->tp_name + ", not bytes");
    }
    if (PyBytes_GET_SIZE(chunk.ptr()) == 0) {
      break;
    }
    if (!whole) {
      whole = chunk;
    } else {
      PyObject* joined = whole.release().ptr();
      PyBytes_Concat(&joined, chunk.ptr());
      whole = rt::steal(joined);
    }
  }
  return whole ? whole : py::bytes();
}

// How many bytes are left in `file` when it is the interpreter's own plain
// file over a regular file; -1 otherwise.
int64_t regular_file_left(py::handle file) {
  py::object io = rt::steal(PyImport_ImportModule("io"));
  if (Py_TYPE(file.ptr()) !=
      reinterpret_cast<PyTypeObject*>(rt::getattr(io, buffered_reader_name).ptr())) {
    return -1;
  }
  // A file that cannot tell its descriptor or position is read whole.
  long n = -1;
  long long pos = -1;
  try {
    n = PyLong_AsLong(rt::call_method(file, fileno_name).ptr());
    if (n == -1 && PyErr_Occurred()) {
      rt::rethrow();
    }
    pos = PyLong_AsLongLong(rt::call_method(file, tell_name).ptr());
    if (pos == -1 && PyErr_Occurred()) {
      rt::rethrow();
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
    return -1;
  }
  struct stat st = {};
  if (n < 0 || n > INT32_MAX || pos < 0 || fstat(static_cast<int>(n), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return -1;
  }
  return std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - pos);
}

StreamObject* object_of(py::handle stream) {
  return reinterpret_cast<StreamObject*>(stream.ptr());
}

}  // namespace

py::object checked_stream(py::handle file, py::handle error) {
  const int64_t left = regular_file_left(file);
  std::unique_ptr<State> state;
  if (left >= 0) {
    state = std::make_unique<State>(error, static_cast<uint64_t>(left));
    state->file = py::reinterpret_borrow<py::object>(file);
  } else {
    py::object whole = read_all(file);
    const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(whole.ptr()));
    state = std::make_unique<State>(error, size);
    state->whole = whole;
    state->data = PyBytes_AS_STRING(whole.ptr());
    state->base = 0;
    state->size = size;
    state->file_pos = size;
  }
  StreamObject* o = PyObject_New(StreamObject, stream_type.get());
  if (!o) {
    rt::rethrow();
  }
  o->state = state.release();
  return rt::steal(reinterpret_cast<PyObject*>(o));
}

void finish_check(py::handle stream) {
  State* s = object_of(stream)->state;
  if (!s || s->closed) {
    return;
  }
  // The rest is read and checked, and handed to no one.
  char sink[1 << 16];
  while (s->serve(sink, sizeof sink) == sizeof sink) {
  }
}

py::object stream_raised(py::handle stream) {
  State* s = object_of(stream)->state;
  return s ? s->raised : py::object();
}

void close_stream(py::handle stream) {
  State* s = object_of(stream)->state;
  if (s) {
    release(s);
  }
}

}  // namespace orvane::utils
