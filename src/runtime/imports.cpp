// The import statements of a module body.
#include "runtime/builtins.hpp"

namespace orvane::rt {

namespace {

const Name import_key("__import__");

// The namespace an import statement of a module body runs in.
py::dict importing_namespace(py::handle module) {
  if (PyDict_Check(module.ptr())) {
    return py::reinterpret_borrow<py::dict>(module);
  }
  return module_dict(module);
}

// The import statement's own step, as the interpreter takes it: `__import__`
// from the built-ins alone (never the namespace), ImportError where they lack
// it; the interpreter's own imports directly, a replaced one is called with
// the name, the globals, the locals (the namespace for a module body, None
// in a function), the names imported and the level.
py::object import_level(const Scope& scope, py::handle locals, const char* name,
                        py::handle fromlist, int level) {
  py::object builtins = scope.builtins ? borrow(scope.builtins.ptr()) : builtins_for(scope.globals);
  PyObject* found = nullptr;
  if (PyDict_Check(builtins.ptr())) {
    found = Py_XNewRef(PyDict_GetItemWithError(builtins.ptr(), import_key.ptr()));
  } else {
    found = PyObject_GetItem(builtins.ptr(), import_key.ptr());
    if (!found && PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
    }
  }
  if (!found) {
    if (PyErr_Occurred()) {
      rethrow();
    }
    raise(PyExc_ImportError, "__import__ not found");
  }
  py::object import_fn = steal(found);
  py::str n(name);
  if (builtins::dunder_import.is_own(import_fn)) {
    return steal(PyImport_ImportModuleLevelObject(n.ptr(), scope.globals.ptr(), locals.ptr(),
                                                  fromlist.ptr(), level));
  }
  return call(import_fn, n, scope.globals, locals, fromlist, new_int(level));
}

py::object import_level(py::handle module, const char* name, py::handle fromlist, int level) {
  py::dict g = importing_namespace(module);
  return import_level(Scope(g), g, name, fromlist, level);
}

bool spec_is_initializing(py::handle spec) {
  if (!spec || spec.is_none()) {
    return false;
  }
  PyObject* flag = PyObject_GetAttrString(spec.ptr(), "_initializing");
  if (!flag) {
    PyErr_Clear();
    return false;
  }
  int truth = PyObject_IsTrue(flag);
  Py_DECREF(flag);
  if (truth < 0) {
    PyErr_Clear();
    return false;
  }
  return truth == 1;
}

}  // namespace

py::object import_module(py::handle module, const char* name) {
  py::object top = import_level(module, name, py::none(), 0);
  // `import a.b.c as x` binds a.b.c: walk down from the top package.
  std::string_view rest(name);
  size_t dot = rest.find('.');
  py::object current = top;
  while (dot != std::string_view::npos) {
    rest = rest.substr(dot + 1);
    dot = rest.find('.');
    std::string part(rest.substr(0, dot));
    current = from_module(current, part.c_str());
  }
  return current;
}

py::object from_module(py::handle imported, const char* attr) {
  // The interpreter's IMPORT_FROM: the attribute, else the sub-module in
  // sys.modules, else ImportError with its text.
  py::str name(attr);
  PyObject* value = PyObject_GetAttr(imported.ptr(), name.ptr());
  if (value) {
    return py::reinterpret_steal<py::object>(value);
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
    rethrow();
  }
  PyErr_Clear();
  PyObject* pkgname = PyObject_GetAttrString(imported.ptr(), "__name__");
  if (pkgname && !PyUnicode_Check(pkgname)) {
    Py_CLEAR(pkgname);
  }
  PyErr_Clear();
  py::object pkg = py::reinterpret_steal<py::object>(pkgname);
  if (pkg) {
    py::str full = py::str("{}.{}").format(pkg, name);
    PyObject* m = PyImport_GetModule(full.ptr());
    if (m) {
      return py::reinterpret_steal<py::object>(m);
    }
    if (PyErr_Occurred()) {
      rethrow();
    }
  }
  py::object shown = pkg ? pkg : py::object(py::str("<unknown module name>"));
  PyObject* path =
      PyModule_Check(imported.ptr()) ? PyModule_GetFilenameObject(imported.ptr()) : nullptr;
  py::object pkgpath = py::reinterpret_steal<py::object>(path);
  PyObject* message = nullptr;
  if (!pkgpath || !PyUnicode_Check(pkgpath.ptr())) {
    PyErr_Clear();
    message = PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name.ptr(),
                                   shown.ptr());
    if (message) {
      PyErr_SetImportError(message, pkg ? pkg.ptr() : nullptr, nullptr);
    }
  } else {
    PyObject* spec = PyObject_GetAttrString(imported.ptr(), "__spec__");
    if (!spec) {
      PyErr_Clear();
    }
    py::object spec_obj = py::reinterpret_steal<py::object>(spec);
    const char* fmt = spec_is_initializing(spec_obj)
                          ? "cannot import name %R from partially initialized module %R "
                            "(most likely due to a circular import) (%S)"
                          : "cannot import name %R from %R (%S)";
    message = PyUnicode_FromFormat(fmt, name.ptr(), shown.ptr(), pkgpath.ptr());
    if (message) {
      PyErr_SetImportError(message, pkg ? pkg.ptr() : nullptr, pkgpath.ptr());
    }
  }
  Py_XDECREF(message);
  rethrow();
}

py::object import_from(py::handle module, const char* name, const char* attr, int level) {
  py::tuple fromlist = py::make_tuple(py::str(attr));
  py::object imported = import_level(module, name, fromlist, level);
  return from_module(imported, attr);
}

py::object import_from(const Scope& scope, const char* name, const char* attr) {
  py::tuple fromlist = py::make_tuple(py::str(attr));
  return from_module(import_level(scope, py::none(), name, fromlist, 0), attr);
}

void from_import(py::handle module, const char* name, std::initializer_list<const char*> attrs,
                 int level) {
  for (const char* attr : attrs) {
    bind(module, attr, import_from(module, name, attr, level));
  }
}

}  // namespace orvane::rt
