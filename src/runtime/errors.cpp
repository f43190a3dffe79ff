// The boundary between C++ and the interpreter's exceptions.
#include <new>
#include <stdexcept>
#include <string_view>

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
    if (PyErr_Occurred()) {
      // pybind11 reports a failed C API call (a list or tuple it could not
      // make, say) as a C++ error, leaving the call's own exception set:
      // that exception is the one the interpreter's own code would give.
      return;
    }
    // pybind11 reports an exception it could not take over because memory
    // ran out while it did so by this text: still a MemoryError.
    if (std::string_view(e.what()).find("MemoryError") != std::string_view::npos) {
      PyErr_NoMemory();
      return;
    }
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown internal error");
  }
}

HandledException::HandledException(py::handle exc) : saved_(compat::handled_exception()) {
  compat::set_handled_exception(exc.ptr());
}

HandledException::~HandledException() {
  // The public calls read the nearest exception being handled, this frame's
  // or one further up. Emptying this frame's slot first tells them apart:
  // where the nearest one then is the saved one, the slot was empty (or held
  // that same exception) and stays empty; otherwise it gets its own back.
  compat::set_handled_exception(nullptr);
  PyObject* outer = compat::handled_exception();
  if (outer != saved_) {
    compat::set_handled_exception(saved_);
  }
  Py_XDECREF(outer);
  Py_XDECREF(saved_);
}

}  // namespace orvane::rt
