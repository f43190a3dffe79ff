// The attribute guard: keeps the package's __file__ and __spec__ as its body
// left them through an assignment made to the package right after its
// execution step. The guard goes at the first assignment of an attribute to
// any module object; it alters that assignment only when its target is the
// package, and passes every other module's assignment through untouched.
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

void disarm() {
  armed = false;
  if (PyModule_Type.tp_setattro != original_setattro) {
    PyModule_Type.tp_setattro = original_setattro;
  }
  Py_CLEAR(guarded);
  Py_CLEAR(remembered_file);
}

int guarded_setattro(PyObject* obj, PyObject* name, PyObject* value) {
  setattrofunc original = original_setattro;
  // The module type is shared by every interpreter of the process; the
  // guard belongs to the main one, and a sub-interpreter never touches it.
  if (!in_main_interpreter() || !armed) {
    return original(obj, name, value);
  }
  const bool is_package = guarded && PyWeakref_GetObject(guarded) == obj;
  PyObject* file = is_package ? Py_NewRef(remembered_file) : nullptr;
  // Remove the guard first: whatever follows is an ordinary assignment.
  disarm();
  if (!is_package) {
    return original(obj, name, value);
  }
  PyObject* key = PyUnicode_InternFromString("__file__");
  int rc = key ? original(obj, key, file) : -1;
  Py_XDECREF(key);
  Py_DECREF(file);
  if (rc < 0) {
    return -1;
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
