// The attribute guard: keeps the package's __file__ and __spec__ as its body
// left them through the next assignment made to the package object. Only
// the package itself is watched; other modules' assignments pass untouched.
#include "entry/entry.hpp"

namespace orvane::entry {

namespace {

setattrofunc original_setattro = nullptr;
PyObject* guarded = nullptr;          // borrowed: the package object
PyObject* remembered_file = nullptr;  // owned

int guarded_setattro(PyObject* obj, PyObject* name, PyObject* value) {
  setattrofunc original = original_setattro;
  if (obj != guarded) {
    return original(obj, name, value);
  }
  // Remove the guard first, then restore __file__.
  PyModule_Type.tp_setattro = original;
  original_setattro = nullptr;
  guarded = nullptr;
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
  if (original_setattro) {
    return;
  }
  PyObject* file = PyObject_GetAttrString(package.ptr(), "__file__");
  if (!file) {
    rt::rethrow();
  }
  remembered_file = file;
  guarded = package.ptr();
  original_setattro = PyModule_Type.tp_setattro;
  PyModule_Type.tp_setattro = guarded_setattro;
}

}  // namespace orvane::entry
