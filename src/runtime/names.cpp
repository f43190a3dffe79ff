// Module-level name lookup and attribute access, as Python code does them.
#include "runtime/runtime.hpp"

#include <vector>

namespace orvane::rt {

Name::Name(const char* text) : text_(text) {
  if (enlist() == Made::kNow) {
    // Made after the execution step: interned now. Transitional for the
    // function-local statics of older files; a failure leaves the name null
    // (and a lookup of it then fails), as names made this way always did.
    obj_ = PyUnicode_InternFromString(text);
    if (!obj_) {
      PyErr_Clear();
    }
  }
}

void Name::set_up() {
  if (!obj_) {
    // Interned names live for the whole process.
    obj_ = PyUnicode_InternFromString(text_);
    if (!obj_) {
      rethrow();
    }
  }
}

bool Name::find_module_namespace() const {
  module_namespace_ = obj_ && !_PyType_Lookup(&PyModule_Type, obj_) ? 1 : 0;
  return module_namespace_ == 1;
}

namespace {

PyObject* builtins_dict() {
  // The builtins of the running frame where there is one, else the
  // interpreter's builtins module.
  PyObject* b = PyEval_GetBuiltins();
  return b;
}

[[noreturn]] void name_error(PyObject* name) {
  py::str message = py::str("name '{}' is not defined").format(py::handle(name));
  py::dict kwargs;
  kwargs["name"] = py::handle(name);
  py::object exc = py::reinterpret_steal<py::object>(
      PyObject_Call(PyExc_NameError, py::make_tuple(message).ptr(), kwargs.ptr()));
  if (!exc) {
    rethrow();
  }
  PyErr_SetObject(PyExc_NameError, exc.ptr());
  throw py::error_already_set();
}

py::object lookup_builtin(py::handle globals, PyObject* key);

// The key of a module's builtins, interned once (no text made per lookup).
const Name builtins_key("__builtins__");

// Whether looking a text up in `dict` can run no code of the caller's: every
// key is an exact str (whose hash and comparison no caller can change).
// Small dictionaries only, so that the test stays cheap.
constexpr Py_ssize_t kMaxKeysWalked = 32;

bool plain_text_keys(PyObject* dict) {
  if (PyDict_GET_SIZE(dict) > kMaxKeysWalked) {
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) {
      return false;
    }
  }
  return true;
}

// dict[name] as PyDict_GetItemWithError gives it (borrowed; null with or
// without an exception), after the inline callers found nothing remembered.
// Where dictionaries carry a version, the answer is remembered for the
// name's next lookup; with `pure`, only where the lookup ran no caller code,
// so that answering from it skips nothing the caller could observe.
PyObject* dict_item(PyObject* dict, const Name& name, bool pure = false) {
  if (compat::kDictVersions && PyDict_CheckExact(dict)) {
    const uint64_t version = compat::dict_version(dict);
    PyObject* value = PyDict_GetItemWithError(dict, name.ptr());
    if (value && (!pure || plain_text_keys(dict))) {
      name.found() = {dict, version, value};
    }
    return value;
  }
  return PyDict_GetItemWithError(dict, name.ptr());
}

// The builtins dict a module's code resolves names in: its namespace's
// __builtins__ (a module stands for its dict), else the running frame's.
PyObject* builtins_of(PyObject* globals, bool& from_frame) {
  PyObject* builtins = PyDict_GetItemWithError(globals, builtins_key.ptr());
  if (!builtins && PyErr_Occurred()) {
    rethrow();
  }
  if (builtins && PyModule_Check(builtins)) {
    builtins = PyModule_GetDict(builtins);
  }
  from_frame = !builtins || !PyDict_Check(builtins);
  return from_frame ? builtins_dict() : builtins;
}

py::object lookup(py::handle globals, const Name& name) {
  const uint64_t globals_version =
      PyDict_CheckExact(globals.ptr()) ? compat::dict_version(globals.ptr()) : 0;
  PyObject* value = dict_item(globals.ptr(), name);
  if (value) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyErr_Occurred()) {
    rethrow();
  }
  bool from_frame = false;
  PyObject* builtins = builtins_of(globals.ptr(), from_frame);
  if (builtins) {
    const uint64_t builtins_version =
        PyDict_CheckExact(builtins) ? compat::dict_version(builtins) : 0;
    value = PyDict_GetItemWithError(builtins, name.ptr());
    if (value) {
      // Remembered only where neither dict changed while it was looked in.
      if (compat::kDictVersions && PyDict_CheckExact(globals.ptr()) &&
          PyDict_CheckExact(builtins) && compat::dict_version(globals.ptr()) == globals_version &&
          compat::dict_version(builtins) == builtins_version) {
        name.found_builtin() = {globals.ptr(),    globals_version, builtins,
                                builtins_version, from_frame,      value};
      }
      return py::reinterpret_borrow<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  name_error(name.ptr());
}

py::object lookup(py::handle globals, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(globals.ptr(), key);
  if (value) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyErr_Occurred()) {
    rethrow();
  }
  return lookup_builtin(globals, key);
}

py::object lookup_builtin(py::handle globals, PyObject* key) {
  PyObject* value = nullptr;
  // Builtins: the module's own __builtins__ where it has one, as the
  // interpreter resolves them for the module's code.
  bool from_frame = false;
  PyObject* builtins = builtins_of(globals.ptr(), from_frame);
  if (builtins) {
    value = PyDict_GetItemWithError(builtins, key);
    if (value) {
      return py::reinterpret_borrow<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  name_error(key);
}

}  // namespace

py::object global_lookup(py::handle globals, const Name& name) {
  return lookup(globals, name);
}

py::object global(py::handle globals, const char* name) {
  py::str key(name);
  return lookup(globals, key.ptr());
}

py::object builtin(const char* name) {
  py::module_ b = py::module_::import("builtins");
  return b.attr(name);
}

PyObject* text_key_lookup(PyObject* dict, const Name& name) {
  return dict_item(dict, name, /*pure=*/true);
}

namespace {

// The classes given to keep_instance_dicts, as weak references: a class
// (and its module, on a fresh import) is never kept alive by them.
std::vector<PyObject*>& dict_keeping_classes() {
  static std::vector<PyObject*> classes;
  return classes;
}

bool keeps_instance_dict(PyTypeObject* type) {
  for (PyObject* ref : dict_keeping_classes()) {
    PyObject* cls = PyWeakref_GetObject(ref);  // borrowed; None once the class is gone
    if (PyType_Check(cls) && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(cls))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void keep_instance_dicts(py::handle cls) {
  if (!PyType_Check(cls.ptr())) {
    throw py::type_error("keep_instance_dicts: a class is expected");
  }
  auto& classes = dict_keeping_classes();
  // The references of classes that are gone are dropped first.
  std::erase_if(classes, [](PyObject* ref) {
    if (PyWeakref_GetObject(ref) != Py_None) {
      return false;
    }
    Py_DECREF(ref);
    return true;
  });
  PyObject* ref = PyWeakref_NewRef(cls.ptr(), nullptr);
  if (!ref) {
    rethrow();
  }
  classes.push_back(ref);
}

// An instance's attribute of this name is its __dict__ entry, where it has
// one, when the class keeps its instances' attributes in a __dict__, uses the
// generic attribute access (no __getattribute__, __getattr__ or __setattr__
// of its own) and no class in its MRO defines the name, or defines it as a
// value of an unchangeable type that is no descriptor (a text, a number,
// None): the interpreter's own lookup then looks in the instance's
// dictionary first. The answer is remembered with the class's version, which
// the interpreter renews at every change of it or of a class in its MRO; a
// value whose type could gain __get__ or __set__ later is never relied on. A
// miss in the dictionary takes the full lookup (the class value, or the
// error).
void Name::remember_instance_class(PyTypeObject* type) const {
  instance_class_ = nullptr;
  if (!obj_) {
    return;
  }
  bool kept = type->tp_getattro == PyObject_GenericGetAttr &&
              type->tp_setattro == PyObject_GenericSetAttr && compat::has_instance_dict(type) &&
              keeps_instance_dict(type);
  // _PyType_Lookup (exported, no public equivalent) reads the classes' own
  // dictionaries along the MRO without calling anything, as the generic
  // attribute access does; it also gives the class its version where it
  // lacks one. Other classes are remembered as they are (where their
  // version is known), so that they are not worked out at every access.
  PyObject* on_class = kept ? _PyType_Lookup(type, obj_) : nullptr;
  if (on_class) {
    PyTypeObject* kind = Py_TYPE(on_class);
    if (!PyType_HasFeature(kind, Py_TPFLAGS_IMMUTABLETYPE) || kind->tp_descr_get ||
        kind->tp_descr_set) {
      kept = false;
    }
  }
  if (const unsigned int version = compat::type_version(type)) {
    instance_class_ = type;
    instance_version_ = version;
    instance_dict_kept_ = kept;
  }
}

// A method call looks `obj.name` up as _PyObject_GetMethod does: a function
// (a type with the method-descriptor flag) found on the class is returned
// unbound unless the instance's __dict__ has the name, whose entry is then
// the answer. For a class with the generic attribute access that either has
// no instance dictionary or keeps its instances' attributes in one (see
// keep_instance_dicts), the function found is remembered with the class's
// version; the instance's dictionary is still looked in at every call, unless
// it is the one last found without the name and is unchanged since (a
// dictionary seen twice in a row whose keys are all exact texts, so that
// skipping the lookup skips no caller code).
bool Name::known_method(PyObject* obj, py::object& found, bool& unbound) const {
  PyTypeObject* type = Py_TYPE(obj);
  if (type != method_class_ || compat::type_version(type) != method_version_ || !method_) {
    return false;
  }
  if (method_dict_first_) {
    PyObject** slot = compat::instance_dict_slot(obj);
    if (!slot) {
      return false;
    }
    if (PyObject* dict = *slot) {
      const bool absent = compat::kDictVersions && dict == method_absent_dict_ &&
                          PyDict_CheckExact(dict) &&
                          compat::dict_version(dict) == method_absent_version_;
      if (!absent) {
        Py_INCREF(dict);
        PyObject* entry = PyDict_GetItemWithError(dict, obj_);
        Py_XINCREF(entry);
        Py_DECREF(dict);
        if (entry) {
          found = py::reinterpret_steal<py::object>(entry);
          unbound = false;
          return true;
        }
        if (PyErr_Occurred()) {
          rethrow();
        }
        if (compat::kDictVersions && dict == method_last_dict_ && PyDict_CheckExact(dict) &&
            plain_text_keys(dict)) {
          method_absent_dict_ = dict;
          method_absent_version_ = compat::dict_version(dict);
        }
        method_last_dict_ = dict;
      }
    }
  }
  found = py::reinterpret_borrow<py::object>(method_);
  unbound = true;
  return true;
}

void Name::remember_method(PyObject* obj, PyObject* found) const {
  PyTypeObject* type = Py_TYPE(obj);
  const unsigned int version = compat::type_version(type);
  if (type == method_class_ && version == method_version_) {
    return;  // worked out already: the full lookup serves this class
  }
  method_class_ = nullptr;
  if (!obj_ || version == 0) {
    return;
  }
  const bool dict_first = compat::has_instance_dict(type);
  // Instances of other classes keep their attributes where the interpreter
  // put them: the full lookup serves them (remembered as such, so that it is
  // not worked out at every call).
  const bool known = type->tp_getattro == PyObject_GenericGetAttr &&
                     PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR) &&
                     (!dict_first || keeps_instance_dict(type)) &&
                     _PyType_Lookup(type, obj_) == found;
  method_class_ = type;
  method_version_ = version;
  method_ = known ? found : nullptr;
  method_dict_first_ = dict_first;
}

py::object getattr_lookup(py::handle obj, const Name& name) {
  // Everything but a plain module's own namespace entry (and a name that
  // namespace lacks) takes the full protocol.
  PyObject* dict = nullptr;
  if (PyModule_CheckExact(obj.ptr()) && name.left_to_module_namespace() &&
      (dict = PyModule_GetDict(obj.ptr())) != nullptr) {
    PyObject* value = dict_item(dict, name);
    if (value) {
      return py::reinterpret_borrow<py::object>(value);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (!value) {
    rethrow();
  }
  return py::reinterpret_steal<py::object>(value);
}

void setattr(py::handle obj, const Name& name, py::handle value) {
  if (PyObject* dict = name.instance_dict(obj.ptr())) {
    Py_INCREF(dict);
    const int failed = PyDict_SetItem(dict, name.ptr(), value.ptr());
    Py_DECREF(dict);
    if (failed < 0) {
      rethrow();
    }
    return;
  }
  // The type's own setter, as PyObject_SetAttr calls it (the name is an
  // interned text for the process's lifetime already).
  PyTypeObject* type = Py_TYPE(obj.ptr());
  const int failed = type->tp_setattro ? type->tp_setattro(obj.ptr(), name.ptr(), value.ptr())
                                       : PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr());
  if (failed < 0) {
    rethrow();
  }
}

bool hasattr(py::handle obj, const Name& name) {
  if (PyObject* dict = name.instance_dict(obj.ptr())) {
    if (PyObject* value = instance_entry(dict, name)) {
      Py_DECREF(value);
      return true;
    }
    if (PyErr_Occurred()) {
      // As the full lookup's error would be taken.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        rethrow();
      }
      PyErr_Clear();
      return false;
    }
  }
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (value) {
    Py_DECREF(value);
    return true;
  }
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return false;
  }
  rethrow();
}

void bind(py::handle module, const char* name, py::handle value) {
  if (PyObject_SetAttrString(module.ptr(), name, value.ptr()) < 0) {
    rethrow();
  }
}

py::dict module_dict(py::handle module) {
  PyObject* d = PyModule_GetDict(module.ptr());
  if (!d) {
    rethrow();
  }
  return py::reinterpret_borrow<py::dict>(d);
}

}  // namespace orvane::rt
