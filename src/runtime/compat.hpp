// Every difference between the interpreters the package supports (3.10, 3.11,
// 3.12), in one place: the rest of the code calls these and tests no
// PY_VERSION_HEX of its own. Public C API first; where a private call or a
// field is used, the comment says why.
#pragma once

#include <Python.h>

namespace orvane::compat {

// `obj.name` where it exists: 1 with `*result` set (new reference), 0 where
// the lookup raised AttributeError (cleared), -1 with any other error set.
// What the builtin hasattr uses, without making the AttributeError that it
// would only clear; private (_PyObject_LookupAttr) before 3.13's
// PyObject_GetOptionalAttr, exported.
inline int lookup_attr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX < 0x030D0000
  return _PyObject_LookupAttr(obj, name, result);
#else
  return PyObject_GetOptionalAttr(obj, name, result);
#endif
}

// Makes a text's characters readable (PyUnicode_READY); from 3.12 on every
// text is ready. Returns -1 with an exception set on failure.
inline int text_ready(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_READY(text);
#else
  (void)text;
  return 0;
#endif
}

// Whether a text's characters are readable as they stand (always from 3.12).
inline bool text_is_ready(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_IS_READY(text);
#else
  (void)text;
  return true;
#endif
}

// `obj.name` looked up as a method call looks it up: a plain method comes
// back unbound (`*unbound` true; call it with obj first), sparing the bound
// method object; anything else comes back as the attribute. The interpreter
// exposes this step only privately (_PyObject_GetMethod, what its own
// method calls use); PyObject_VectorcallMethod does the same but also makes
// the call, which would come before the arguments are evaluated. New
// reference, or null with the exception set.
inline PyObject* get_method(PyObject* obj, PyObject* name, bool* unbound) {
#if PY_VERSION_HEX < 0x030D0000
  PyObject* found = nullptr;
  *unbound = _PyObject_GetMethod(obj, name, &found) == 1;
  return found;
#else
  *unbound = false;
  return PyObject_GetAttr(obj, name);
#endif
}

// The exception being handled (sys.exception()), new reference or null for
// none; and setting it for the current frame's slot (null clears it). 3.11 added
// calls for the single exception; 3.10 keeps type, value and traceback.
inline PyObject* handled_exception() {
#if PY_VERSION_HEX >= 0x030B0000
  return PyErr_GetHandledException();
#else
  PyObject *type, *value, *traceback;
  PyErr_GetExcInfo(&type, &value, &traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  if (value == Py_None) {
    Py_DECREF(value);
    return nullptr;
  }
  return value;
#endif
}

inline void set_handled_exception(PyObject* exc) {
#if PY_VERSION_HEX >= 0x030B0000
  PyErr_SetHandledException(exc);
#else
  if (exc == nullptr || exc == Py_None) {
    PyErr_SetExcInfo(nullptr, nullptr, nullptr);
    return;
  }
  // PyErr_SetExcInfo takes over the three references.
  Py_INCREF(Py_TYPE(exc));
  Py_INCREF(exc);
  PyErr_SetExcInfo(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc, PyException_GetTraceback(exc));
#endif
}

// The dotted name the extension file is being imported under, where the
// interpreter still announces it to PyInit (_Py_PackageContext, private; up
// to 3.11); null from 3.12 on, where the module definition's name is
// replaced by the name of the import's ModuleSpec.
inline const char* package_context() {
#if PY_VERSION_HEX < 0x030C0000
  return _Py_PackageContext;
#else
  return nullptr;
#endif
}

// Sets the error of a with statement on `manager`, whose type lacks the
// special method `name` (`exit`: __exit__, __enter__ being there): TypeError
// from 3.11 on, AttributeError naming the missing method before.
inline void without_context_method(PyObject* manager, PyObject* name, bool exit) {
#if PY_VERSION_HEX >= 0x030B0000
  (void)name;
  PyErr_Format(PyExc_TypeError,
               exit ? "'%.200s' object does not support the context manager protocol "
                      "(missed __exit__ method)"
                    : "'%.200s' object does not support the context manager protocol",
               Py_TYPE(manager)->tp_name);
#else
  (void)manager;
  (void)exit;
  PyErr_SetObject(PyExc_AttributeError, name);
#endif
}

// The interpreter's text for reading a local variable that is not bound.
inline const char* unbound_local_text() {
#if PY_VERSION_HEX >= 0x030B0000
  return "cannot access local variable 'data' where it is not associated with a value";
#else
  return "local variable 'data' referenced before assignment";
#endif
}

// The pickle module's text for a persistent id met by an unpickler without
// persistent_load.
inline const char* no_persistent_load_text() {
#if PY_VERSION_HEX >= 0x030C0000
  return "A load persistent id instruction was encountered, but no persistent_load function was "
         "specified.";
#else
  return "A load persistent id instruction was encountered,\n"
         "but no persistent_load function was specified.";
#endif
}

}  // namespace orvane::compat
