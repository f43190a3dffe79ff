// Values made from raw data, and the raw data of values: what a reader of a
// byte format (the pickle reader) needs to turn bytes into the interpreter's
// own objects and back, each step with the interpreter's own routine and
// error. Nothing here runs Python code of a caller's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/protocol.hpp"

namespace orvane::rt {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Types

// `type(value)`, borrowed from the value (valid while it lives).
inline PyTypeObject* type_of(py::handle value) {
  return Py_TYPE(value.ptr());
}
// The C name of the value's type (`tp_name`: "numpy.ufunc", "list").
inline const char* type_name(py::handle value) {
  return Py_TYPE(value.ptr())->tp_name;
}
// Whether `value`'s type is exactly `type` (no subclass).
inline bool has_type(py::handle value, PyTypeObject& type) {
  return Py_TYPE(value.ptr()) == &type;
}
inline bool is_exact_text(py::handle value) {
  return PyUnicode_CheckExact(value.ptr());
}
inline bool is_exact_int(py::handle value) {
  return PyLong_CheckExact(value.ptr());
}
inline bool is_exact_bytes(py::handle value) {
  return PyBytes_CheckExact(value.ptr());
}
inline bool is_exact_bytearray(py::handle value) {
  return PyByteArray_CheckExact(value.ptr());
}
inline bool is_exact_tuple(py::handle value) {
  return PyTuple_CheckExact(value.ptr());
}
inline bool is_exact_set(py::handle value) {
  return PySet_CheckExact(value.ptr());
}

// ---------------------------------------------------------------------------
// Texts

// Whether a text holds ASCII characters only (it then keeps a shorter header).
inline bool text_is_ascii(py::handle text) {
  return PyUnicode_IS_ASCII(text.ptr());
}

// The bytes a text's characters take: its length times the width its
// widest character needs (1, 2 or 4).
inline uint64_t text_storage(py::handle text) {
  return static_cast<uint64_t>(PyUnicode_GET_LENGTH(text.ptr())) *
         static_cast<uint64_t>(PyUnicode_KIND(text.ptr()));
}
// `data.decode('utf-8', errors)`.
inline py::object text_from_utf8(std::string_view data, const char* errors = nullptr) {
  return steal(PyUnicode_DecodeUTF8(data.data(), static_cast<Py_ssize_t>(data.size()), errors));
}
// `data.decode('raw-unicode-escape')`.
inline py::object text_from_raw_unicode_escape(std::string_view data) {
  return steal(
      PyUnicode_DecodeRawUnicodeEscape(data.data(), static_cast<Py_ssize_t>(data.size()), nullptr));
}
// `data.decode(encoding, errors)`.
inline py::object text_decode(std::string_view data, const char* encoding, const char* errors) {
  return steal(
      PyUnicode_Decode(data.data(), static_cast<Py_ssize_t>(data.size()), encoding, errors));
}
// `codecs.escape_decode(data)[0]`: the bytes a quoted literal's body stands for.
inline py::object bytes_from_escapes(std::string_view data) {
  return steal(
      PyBytes_DecodeEscape(data.data(), static_cast<Py_ssize_t>(data.size()), nullptr, 0, nullptr));
}
// `text.encode('latin-1')` of an exact str.
inline py::object latin1_of(py::handle text) {
  return steal(PyUnicode_AsLatin1String(text.ptr()));
}

// ---------------------------------------------------------------------------
// Numbers

// `int(text, base)` of a NUL-terminated text, with the interpreter's errors.
inline py::object int_from_text(const std::string& text, int base) {
  return steal(PyLong_FromString(text.c_str(), nullptr, base));
}
// `int.from_bytes(data, 'little', signed=True)`.
inline py::object int_from_le_bytes(std::string_view data) {
  py::object b =
      steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
  static const Name from_bytes("from_bytes");
  static const Name little("little");
  static const Keywords signed_keyword{"signed"};
  py::object method = getattr(type_object(PyLong_Type), from_bytes);
  return call_with_keywords<3>(method, signed_keyword, {b, little.handle(), py::handle(Py_True)});
}
// The double a NUL-terminated text spells, as float() reads it; `end` is set
// to where the number ends. Raises ValueError for a text that is no number,
// OverflowError for one beyond a double.
inline double double_from_text(const char* text, char** end) {
  double d = PyOS_string_to_double(text, end, PyExc_OverflowError);
  if (d == -1.0 && PyErr_Occurred()) {
    rethrow();
  }
  return d;
}
// The value of an exact int, when it fits a long long.
inline bool small_int_value(py::handle value, long long& out) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) {
    rethrow();
  }
  if (overflow) {
    return false;
  }
  out = v;
  return true;
}
// A new complex number.
inline py::object new_complex(double real, double imag) {
  return steal(PyComplex_FromDoubles(real, imag));
}

// ---------------------------------------------------------------------------
// Bytes and bytearrays

// `bytes(data)`.
inline py::object bytes_from(std::string_view data) {
  return steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}
// `bytearray(data)`.
inline py::object bytearray_from(std::string_view data) {
  return steal(PyByteArray_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}
// A new bytearray of `n` bytes whose content the caller writes before any
// Python code sees it.
inline py::object new_bytearray(size_t n) {
  return steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
}
// The bytes of an exact bytes object, viewed where it keeps them (valid while
// it lives).
inline std::string_view bytes_view(py::handle value) {
  return {PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr()))};
}
// The bytes of a bytearray (valid while it lives and keeps its size).
inline std::string_view bytearray_view(py::handle value) {
  return {PyByteArray_AS_STRING(value.ptr()),
          static_cast<size_t>(PyByteArray_GET_SIZE(value.ptr()))};
}
// Where a bytearray made by `new_bytearray` keeps its bytes, for its maker to
// fill.
inline char* bytearray_data(py::handle value) {
  return PyByteArray_AS_STRING(value.ptr());
}
// Calls `fn(bytes)` with the bytes of an object with the buffer protocol
// (bytes, bytearray, memoryview, ...), viewed while it lends them.
template <class Fn>
void with_buffer(py::handle value, Fn&& fn) {
  Py_buffer view;
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) < 0) {
    rethrow();
  }
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  fn(std::string_view(static_cast<const char*>(view.buf), static_cast<size_t>(view.len)));
}
// Calls `fn(data, size)` with the memory of an object that lends it
// writable and contiguous (a numpy array made by the caller, say).
template <class Fn>
void with_writable_buffer(py::handle value, Fn&& fn) {
  Py_buffer view;
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_WRITABLE | PyBUF_ANY_CONTIGUOUS) < 0) {
    rethrow();
  }
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  fn(static_cast<char*>(view.buf), static_cast<size_t>(view.len));
}
// `memoryview(value)[start:]` of an object with the buffer protocol.
inline py::object memoryview_from(py::handle value, size_t start) {
  py::object view = steal(PyMemoryView_FromObject(value.ptr()));
  if (start == 0) {
    return view;
  }
  return steal(PySequence_GetSlice(view.ptr(), static_cast<Py_ssize_t>(start), PY_SSIZE_T_MAX));
}

// What pickle's READONLY_BUFFER makes of `value`: `value` itself where it
// lends its bytes read-only, else a read-only memoryview of it. Raises the
// interpreter's TypeError for an object without the buffer protocol.
inline py::object readonly_buffer(py::handle value) {
  py::object view = steal(PyMemoryView_FromObject(value.ptr()));
  if (PyMemoryView_GET_BUFFER(view.ptr())->readonly) {
    return borrow(value.ptr());
  }
  static const Name toreadonly("toreadonly");
  return call_method(view, toreadonly);
}

// ---------------------------------------------------------------------------
// Containers

// `tuple(items)`.
inline py::object tuple_of(std::span<const py::object> items) {
  py::object t = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) {
    PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i), items[i].inc_ref().ptr());
  }
  return t;
}
// A new tuple of `n` items, each put in place by `tuple_put` before the
// tuple is used; nothing that may run the collector comes in between.
inline py::object new_tuple(size_t n) {
  return steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
}
// Puts `item` at `i` of a tuple made by `new_tuple` that holds nothing there.
inline void tuple_put(py::handle tuple, size_t i, py::object item) {
  PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
}
// `list(items)`.
inline py::object list_of(std::span<const py::object> items) {
  py::object l = steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), items[i].inc_ref().ptr());
  }
  return l;
}
// `list.extend(items)` of an exact list.
inline void list_extend(py::handle list, std::span<const py::object> items) {
  for (const py::object& item : items) {
    if (PyList_Append(list.ptr(), item.ptr()) < 0) {
      rethrow();
    }
  }
}
// `dict[key] = value` of an exact dict.
inline void dict_set(py::handle dict, py::handle key, py::handle value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) {
    rethrow();
  }
}
// `frozenset(items)`.
inline py::object frozenset_of(std::span<const py::object> items) {
  py::object s = steal(PyFrozenSet_New(nullptr));
  for (const py::object& item : items) {
    if (PySet_Add(s.ptr(), item.ptr()) < 0) {
      rethrow();
    }
  }
  return s;
}
// `set.add(item)` for each item, of an exact set.
inline void set_add_all(py::handle set, std::span<const py::object> items) {
  for (const py::object& item : items) {
    if (PySet_Add(set.ptr(), item.ptr()) < 0) {
      rethrow();
    }
  }
}
// The items of an exact tuple, borrowed from it (valid while it lives).
inline std::span<PyObject* const> tuple_items(py::handle tuple) {
  return {&PyTuple_GET_ITEM(tuple.ptr(), 0), static_cast<size_t>(PyTuple_GET_SIZE(tuple.ptr()))};
}
// The number of items of an exact list.
inline size_t list_size(py::handle list) {
  return static_cast<size_t>(PyList_GET_SIZE(list.ptr()));
}
// The items an exact list has room for before it grows.
inline size_t list_room(py::handle list) {
  return static_cast<size_t>(reinterpret_cast<PyListObject*>(list.ptr())->allocated);
}
// Item `i` of an exact list, owned.
inline py::object list_item(py::handle list, size_t i) {
  return borrow(PyList_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i)));
}

// `fn(*args)` for an exact tuple `args`.
inline py::object apply(py::handle fn, py::handle args) {
  return steal(PyObject_Call(fn.ptr(), args.ptr(), nullptr));
}

// ---------------------------------------------------------------------------
// Errors

// Runs the signal handlers due (after a system call was interrupted), as the
// interpreter's own I/O does: a handler's exception (KeyboardInterrupt) is
// thrown.
inline void check_signals() {
  if (PyErr_CheckSignals() < 0) {
    rethrow();
  }
}

// Whether the exception `e` is an instance of `type`.
inline bool error_is(const py::error_already_set& e, PyObject* type) {
  return e.matches(type);
}

}  // namespace orvane::rt
