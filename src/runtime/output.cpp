// Rendering values, logging and printing.
#include "runtime/protocol.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace orvane::rt {

namespace {

// The empty text, and the module-level names that logging and printing go
// through.
const Name empty_name("");
const Name logging_name("logging");
const Name print_name("print");

// The widest character of an ASCII text.
constexpr Py_UCS4 kMaxAscii = 127;

PyObject* empty_text() {
  return empty_name.ptr();
}

// A new text of ASCII characters.
PyObject* ascii_text(const char* chars, size_t n) {
  PyObject* r = PyUnicode_New(static_cast<Py_ssize_t>(n), kMaxAscii);
  if (r) {
    std::memcpy(PyUnicode_DATA(r), chars, n);
  }
  return r;
}

// "(a, b)", "(a,)", "()": a tuple of ints as the tuple's repr writes it.
PyObject* ints_text(const long long* values, size_t n) {
  char buf[ints_room(kMaxDims)];
  char* end = write_ints(buf, values, n);
  return ascii_text(buf, static_cast<size_t>(end - buf));
}

// str() of a tuple of exact ints. Null (no exception set) for any other
// tuple, which then takes the general path.
PyObject* int_tuple_text(PyObject* t) {
  const Py_ssize_t n = PyTuple_GET_SIZE(t);
  if (n > static_cast<Py_ssize_t>(kMaxDims)) {
    return nullptr;
  }
  long long values[kMaxDims];
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = PyTuple_GET_ITEM(t, i);
    if (!PyLong_CheckExact(v)) {
      return nullptr;
    }
    int overflow = 0;
    values[i] = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0) {
      return nullptr;
    }
  }
  return ints_text(values, static_cast<size_t>(n));
}

}  // namespace

char* write_ints(char* out, const long long* values, size_t count) {
  *out++ = '(';
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = std::to_chars(out, out + kLongLongChars, values[i]).ptr;
  }
  if (count == 1) {
    *out++ = ',';
  }
  *out++ = ')';
  return out;
}

py::str format(py::handle value, const char* spec) {
  PyObject* r = nullptr;
  if (spec[0] == '\0') {
    // format(v, "") of a str or an int is str(v), which the interpreter
    // already takes a short way; a tuple of ints (an array's shape) is
    // written here as tuple.__str__ would write it.
    if (PyTuple_CheckExact(value.ptr())) {
      r = int_tuple_text(value.ptr());
      if (!r && PyErr_Occurred()) {
        rethrow();
      }
    }
    if (!r) {
      r = PyObject_Format(value.ptr(), empty_text());
    }
  } else {
    py::str s(spec);
    r = PyObject_Format(value.ptr(), s.ptr());
  }
  if (!r) {
    rethrow();
  }
  return py::reinterpret_steal<py::str>(r);
}

py::str concat(std::initializer_list<py::handle> parts) {
  return concat(parts, std::string_view());
}

py::str concat(std::initializer_list<py::handle> parts, std::string_view ascii_tail) {
  // Texts only (the usual case): one new text of the summed length, each
  // part copied in. Anything else goes through "".join(parts), which raises
  // as join does.
  Py_ssize_t length = 0;
  Py_UCS4 widest = 0;
  bool texts = true;
  for (py::handle p : parts) {
    if (!PyUnicode_CheckExact(p.ptr())) {
      texts = false;
      break;
    }
    if (compat::text_ready(p.ptr()) < 0) {
      rethrow();
    }
    length += PyUnicode_GET_LENGTH(p.ptr());
    widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(p.ptr()));
  }
  if (texts) {
    const auto tail = static_cast<Py_ssize_t>(ascii_tail.size());
    PyObject* r = PyUnicode_New(length + tail, std::max<Py_UCS4>(widest, tail > 0 ? kMaxAscii : 0));
    if (!r) {
      rethrow();
    }
    const int kind = PyUnicode_KIND(r);
    char* data = static_cast<char*>(PyUnicode_DATA(r));
    Py_ssize_t at = 0;
    for (py::handle p : parts) {
      Py_ssize_t n = PyUnicode_GET_LENGTH(p.ptr());
      if (n == 0) {
        continue;
      }
      if (PyUnicode_KIND(p.ptr()) == kind) {
        std::memcpy(data + at * kind, PyUnicode_DATA(p.ptr()), static_cast<size_t>(n) * kind);
      } else if (PyUnicode_CopyCharacters(r, at, p.ptr(), 0, n) < 0) {
        Py_DECREF(r);
        rethrow();
      }
      at += n;
    }
    // ASCII characters fit every kind of text.
    if (tail == 0) {
      // nothing to add
    } else if (kind == PyUnicode_1BYTE_KIND) {
      std::memcpy(data + at, ascii_tail.data(), ascii_tail.size());
    } else {
      for (Py_ssize_t j = 0; j < tail; ++j) {
        PyUnicode_WRITE(kind, data, at + j, static_cast<Py_UCS4>(ascii_tail[j]));
      }
    }
    return py::reinterpret_steal<py::str>(r);
  }
  py::tuple items(parts.size() + (ascii_tail.empty() ? 0 : 1));
  size_t i = 0;
  for (py::handle p : parts) {
    PyTuple_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i++), p.inc_ref().ptr());
  }
  if (!ascii_tail.empty()) {
    PyObject* t = ascii_text(ascii_tail.data(), ascii_tail.size());
    if (!t) {
      rethrow();
    }
    PyTuple_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i), t);
  }
  PyObject* r = PyUnicode_Join(empty_text(), items.ptr());
  if (!r) {
    rethrow();
  }
  return py::reinterpret_steal<py::str>(r);
}

void log_with(py::handle logger, const Name& level, py::handle text) {
  call(getattr(logger, level), text);
}

void log(const Scope& scope, const Name& level, py::handle text) {
  log_with(global(scope, logging_name), level, text);
}

void print(const Scope& scope, py::handle text) {
  call(global(scope, print_name), text);
}

}  // namespace orvane::rt
