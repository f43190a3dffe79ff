// The attribute guard: keeps the package's __file__ and __spec__ as its body
// left them through the next assignment made to the package object. Only
// the package itself is watched; other modules' assignments pass untouched.
#include "entry/entry.hpp"

namespace orvane::entry {

namespace {

// The module type's own setter, kept for good once seen: module types made
// while the guard is in place may have copied the guard's setter, and still
// call it after the guard is gone.
setattrofunc original_setattro = nullptr;
bool armed = false;
PyObject* guarded = nullptr;          // owned weak reference to the package
PyObject* remembered_file = nullptr;  // owned

bool is_guarded(PyObject* obj) {
  return armed && guarded && PyWeakref_GetObject(guarded) == obj;
}

void disarm() {
  armed = false;
  if (PyModule_Type.tp_setattro != original_setattro) {
    PyModule_Type.tp_setattro = original_setattro;
  }
  Py_CLEAR(guarded);
}

int guarded_setattro(PyObject* obj, PyObject* name, PyObject* value) {
  setattrofunc original = original_setattro;
  if (!is_guarded(obj)) {
    return original(obj, name, value);
  }
  // Remove the guard first, then restore __file__.
  disarm();
  PyObject* file = remembered_file;
  remembered_file = nullptr;
  if (file) {
    PyObject* key = PyUnicode_InternFromString("__file__");
    int rc = key ? original(obj, key, file) : -1;
    Py_XDECREF(key);
    Py_DECREF(file);
    if (rc < 0) {
      return -1;
    }
  }
  if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__spec__") == 0) {
    return 0;
  }
  return original(obj, name, value);
}

}  // namespace

void arm_guard(py::handle package) {
  // A package loaded again takes the guard over from the earlier one.
  PyObject* file = PyObject_GetAttrString(package.ptr(), "__file__");
  if (!file) {
    rt::rethrow();
  }
  PyObject* ref = PyWeakref_NewRef(package.ptr(), nullptr);
  if (!ref) {
    Py_DECREF(file);
    rt::rethrow();
  }
  Py_XSETREF(remembered_file, file);
  Py_XSETREF(guarded, ref);
  if (!original_setattro) {
    original_setattro = PyModule_Type.tp_setattro;
  }
  PyModule_Type.tp_setattro = guarded_setattro;
  armed = true;
}

}  // namespace orvane::entry
