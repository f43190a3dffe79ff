// The boundary between C++ and the interpreter's exceptions.
#include <new>
#include <stdexcept>

#include "runtime/runtime.hpp"

namespace orvane::rt {

void raise(PyObject* type, std::string_view message) {
  py::str text(message.data(), message.size());
  PyErr_SetObject(type, text.ptr());
  throw py::error_already_set();
}

void raise(PyObject* type, py::handle message) {
  PyErr_SetObject(type, message.ptr());
  throw py::error_already_set();
}

void raise(py::handle exception) {
  PyObject* e = exception.ptr();
  if (PyExceptionInstance_Check(e)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e)), e);
  } else if (PyExceptionClass_Check(e)) {
    PyErr_SetNone(e);
  } else {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  throw py::error_already_set();
}

void rethrow() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
  }
  throw py::error_already_set();
}

void assertion_failed(py::handle message) {
  PyErr_SetObject(PyExc_AssertionError, message.ptr());
  throw py::error_already_set();
}

namespace {

void translate_current() noexcept {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (std::out_of_range& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown internal error");
  }
}

}  // namespace

PyObject* boundary(const std::function<py::object()>& fn) noexcept {
  try {
    py::object result = fn();
    if (!result) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "native body returned no value");
      }
      return nullptr;
    }
    return result.release().ptr();
  } catch (...) {
    translate_current();
    return nullptr;
  }
}

int boundary_status(const std::function<void()>& fn) noexcept {
  try {
    fn();
    return 0;
  } catch (...) {
    translate_current();
    return -1;
  }
}

}  // namespace orvane::rt
