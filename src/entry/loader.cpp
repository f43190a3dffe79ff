// The package loader: finder in sys.meta_path, loader of every served
// module, and path hook over the served packages' directories.
#include "entry/entry.hpp"

namespace orvane::entry {

namespace {

// The package's version, as the project file states it (the build passes it
// on).
constexpr char kVersion[] = ORVANE_VERSION;

// The finder's place in sys.meta_path: after the interpreter's built-in and
// frozen-module importers, before the path finder.
constexpr Py_ssize_t kMetaPathSlot = 2;

const rt::Name builtins_key("__builtins__");

struct LoaderObject {
  PyObject_HEAD int row;
};

int row_of(PyObject* self) {
  return reinterpret_cast<LoaderObject*>(self)->row;
}

std::string text_arg(PyObject* obj, const char* what) {
  if (!PyUnicode_Check(obj)) {
    rt::raise(PyExc_TypeError, std::string(what) + " must be str");
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) {
    rt::rethrow();
  }
  return std::string(data, static_cast<size_t>(size));
}

// The row serving `name`, or -1 for any other object, a text that cannot be
// a served name (lone surrogates) included.
int served_row(PyObject* name) {
  if (!PyUnicode_Check(name)) {
    return -1;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name, &size);
  if (!data) {
    PyErr_Clear();
    return -1;
  }
  return find_row(std::string_view(data, static_cast<size_t>(size)));
}

py::object find_spec(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) {
  // find_spec(fullname, path=None, target=None)
  if (nargs < 1 || nargs > 3) {
    rt::raise(PyExc_TypeError, "find_spec() takes from 1 to 3 arguments");
  }
  int row = served_row(args[0]);
  if (row < 0) {
    return py::none();
  }
  const Row& r = table()[static_cast<size_t>(row)];
  // The import machinery's own class (importlib.machinery re-exports it):
  // taken from the frozen bootstrap, so finding a module imports no package.
  py::object spec_type = py::module_::import("_frozen_importlib").attr("ModuleSpec");
  py::dict kw;
  kw["origin"] = py::str(module_path(r));
  kw["is_package"] = py::bool_(r.is_package());
  return spec_type(py::str(r.served), make_loader(row), **kw);
}

py::object create_module(PyObject* /*self*/, PyObject* spec) {
  py::object name = py::reinterpret_borrow<py::object>(spec).attr("name");
  PyObject* m = PyModule_NewObject(name.ptr());
  if (!m) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(m);
}

py::object exec_module(PyObject* /*self*/, PyObject* module) {
  py::handle m(module);
  py::object name = m.attr("__name__");
  int row = find_row(text_arg(name.ptr(), "module name"));
  if (row < 0) {
    rt::raise(PyExc_ImportError, py::str("{!r} is not served by this package").format(name));
  }
  py::dict modules = py::module_::import("sys").attr("modules");
  modules[name] = m;
  run_row(row, m);
  PyObject* spec = PyObject_GetAttrString(module, "__spec__");
  if (spec) {
    py::object s = py::reinterpret_steal<py::object>(spec);
    if (!s.is_none() && PyObject_HasAttrString(s.ptr(), "_initializing")) {
      s.attr("_initializing") = py::bool_(false);
    }
  } else {
    PyErr_Clear();
  }
  return modules[name];
}

py::object is_package(PyObject* /*self*/, PyObject* name) {
  int row = served_row(name);
  if (row < 0) {
    return py::none();
  }
  return py::bool_(table()[static_cast<size_t>(row)].is_package());
}

py::object iter_modules(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  py::str prefix("");
  if (nargs > 1) {
    rt::raise(PyExc_TypeError, "iter_modules() takes at most 1 argument");
  }
  if (nargs == 1) {
    prefix = py::reinterpret_borrow<py::str>(args[0]);
  }
  py::list out;
  int own = row_of(self);
  if (own < 0) {
    return out;
  }
  const std::string parent = table()[static_cast<size_t>(own)].served + ".";
  for (const Row& r : table()) {
    if (!r.served.starts_with(parent)) {
      continue;
    }
    std::string rest = r.served.substr(parent.size());
    if (rest.find('.') != std::string::npos) {
      continue;
    }
    out.append(py::make_tuple(prefix + py::str(rest), py::bool_(r.is_package())));
  }
  return out;
}

py::object sys_path_hook(PyObject* /*self*/, PyObject* path) {
  py::object abspath = py::module_::import("os").attr("path").attr("abspath");
  py::object wanted = abspath(py::handle(path));
  const auto& rows = table();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].is_package()) {
      continue;
    }
    py::object dir = abspath(py::str(package_dir(rows[i])));
    if (dir.equal(wanted)) {
      return make_loader(static_cast<int>(i));
    }
  }
  rt::raise(PyExc_ImportError, "not a served package directory");
}

// A served module has neither source text nor a code object, as with the
// interpreter's own loader of extension modules: `python -m`, pkgutil and
// inspect then give their own messages.
py::object no_code(PyObject* /*self*/, PyObject* /*name*/) {
  return py::none();
}

template <py::object (*F)(PyObject*, PyObject*)>
PyObject* one(PyObject* self, PyObject* arg) {
  return rt::boundary([&] { return F(self, arg); });
}

template <py::object (*F)(PyObject*, PyObject* const*, Py_ssize_t)>
PyObject* fast(PyObject* self, PyObject* const* args, Py_ssize_t n) {
  return rt::boundary([&] { return F(self, args, n); });
}

PyObject* loader_repr(PyObject* self) {
  int row = row_of(self);
  if (row < 0) {
    return PyUnicode_FromString("<orvane package loader>");
  }
  return PyUnicode_FromFormat("<orvane package loader for '%s'>",
                              table()[static_cast<size_t>(row)].served.c_str());
}

// A METH_FASTCALL method as the method table stores it.
template <py::object (*F)(PyObject*, PyObject* const*, Py_ssize_t)>
PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast<F>));
}

PyMethodDef loader_methods[] = {
    {.ml_name = "find_spec", .ml_meth = fastcall<find_spec>(), .ml_flags = METH_FASTCALL},
    {.ml_name = "create_module", .ml_meth = one<create_module>, .ml_flags = METH_O},
    {.ml_name = "exec_module", .ml_meth = one<exec_module>, .ml_flags = METH_O},
    {.ml_name = "is_package", .ml_meth = one<is_package>, .ml_flags = METH_O},
    {.ml_name = "iter_modules", .ml_meth = fastcall<iter_modules>(), .ml_flags = METH_FASTCALL},
    {.ml_name = "sys_path_hook", .ml_meth = one<sys_path_hook>, .ml_flags = METH_O},
    {.ml_name = "get_code", .ml_meth = one<no_code>, .ml_flags = METH_O},
    {.ml_name = "get_source", .ml_meth = one<no_code>, .ml_flags = METH_O},
    {},
};

void loader_dealloc(PyObject* self) {
  PyObject_Free(self);
}

const rt::StaticType loader_type({
    .tp_name = "orvane.PackageLoader",
    .tp_basicsize = sizeof(LoaderObject),
    .tp_dealloc = loader_dealloc,
    .tp_repr = loader_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = loader_methods,
});

// A path finder that never finds anything, so the path is never recomputed.
py::object find_nothing(py::handle /*args*/) {
  return py::none();
}

py::object namespace_path(const Row& row) {
  py::object ns_path = py::module_::import("_frozen_importlib_external").attr("_NamespacePath");
  py::list entries;
  entries.append(py::str(package_dir(row)));
  return ns_path(py::str(row.served), entries,
                 rt::make_internal("namespace_path_finder", find_nothing));
}

}  // namespace

py::object make_loader(int row) {
  LoaderObject* o = PyObject_New(LoaderObject, loader_type.get());
  if (!o) {
    rt::rethrow();
  }
  o->row = row;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(o));
}

void run_row(int index, py::handle m) {
  const Row& row = table()[static_cast<size_t>(index)];
  const bool ns = row.kind == Kind::Namespace;
  const std::string& name = row.served;
  std::string package = name;
  if (!row.is_package()) {
    size_t dot = name.rfind('.');
    package = dot == std::string::npos ? std::string() : name.substr(0, dot);
  }
  rt::bind(m, "__package__", py::str(package));
  py::object loader = make_loader(index);
  rt::bind(m, "__loader__", loader);
  py::object spec = m.attr("__spec__");
  if (!spec.is_none()) {
    spec.attr("_initializing") = py::bool_(true);
    if (row.kind == Kind::Top) {
      spec.attr("loader") = loader;
    }
  }
  rt::bind(m, "__spec__", spec);
  const char* doc = row.body ? row.body->doc : nullptr;
  rt::bind(m, "__doc__", doc ? py::object(py::str(doc)) : py::object(py::none()));
  if (ns) {
    rt::bind(m, "__path__", namespace_path(row));
    return;
  }
  py::str file(module_path(row));
  rt::bind(m, "__file__", file);
  py::object path;
  if (row.is_package()) {
    py::list p;
    p.append(py::str(package_dir(row)));
    path = p;
    rt::bind(m, "__path__", path);
  }
  if (!spec.is_none()) {
    spec.attr("origin") = file;
    spec.attr("has_location") = py::bool_(true);
    if (path) {
      spec.attr("submodule_search_locations") = path;
    }
  }
  rt::bind(m, "__cached__", py::none());
  // The built-ins the module's code resolves names in, entered into its
  // namespace as running a module's code enters them: the interpreter's
  // built-ins where the namespace has none yet.
  py::dict names = rt::module_dict(m);
  if (PyDict_SetDefault(names.ptr(), builtins_key.ptr(), PyEval_GetBuiltins()) == nullptr) {
    rt::rethrow();
  }
  if (row.kind == Kind::Top) {
    rt::bind(m, "__version__", py::str(kVersion));
  } else if (row.body && row.body->run) {
    row.body->run(m);
  }
}

void register_finder() {
  py::module_ sys = py::module_::import("sys");
  py::object finder = make_loader(-1);
  py::list meta_path = sys.attr("meta_path");
  if (PyList_Size(meta_path.ptr()) < kMetaPathSlot) {
    meta_path.append(finder);
  } else {
    meta_path.insert(kMetaPathSlot, finder);
  }
  py::list hooks = sys.attr("path_hooks");
  hooks.append(finder.attr("sys_path_hook"));
}

}  // namespace orvane::entry
