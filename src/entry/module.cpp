// PyInit_orvane and the execution step.
#include <cstring>

#include "entry/entry.hpp"

namespace orvane::entry {

namespace {

int exec_package(PyObject* module) {
  static bool first_load = true;
  return rt::boundary_status([&] {
    py::handle m(module);
    try {
      // The interned names, keyword tables and native types of the process.
      rt::set_up_process();
      if (first_load) {
        const std::string& kept = kept_name();
        size_t dot = kept.rfind('.');
        if (dot != std::string::npos) {
          reroot(kept.substr(0, dot + 1), kept.substr(dot + 1));
        }
        register_finder();
        first_load = false;
      }
      int row = find_row(kept_name());
      if (row < 0) {
        row = 0;
      }
      run_row(row, m);
    } catch (...) {
      // A failed top package leaves no entry behind.
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      py::object name = py::reinterpret_steal<py::object>(PyModule_GetNameObject(module));
      PyErr_Clear();
      if (name) {
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemWithError(modules, name.ptr())) {
          PyDict_DelItem(modules, name.ptr());
        }
        PyErr_Clear();
      }
      PyErr_Restore(type, value, tb);
      throw;
    }
    arm_guard(m);
  });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_package)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "orvane",  // m_name, replaced by the kept name
    nullptr,   // no documentation text
    0,         // no per-module state
    nullptr,   // no methods
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace orvane::entry

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_orvane(void) {
  using namespace orvane::entry;
  // Refused before anything process-wide is read or written, so that a
  // sub-interpreter leaves the main interpreter's package as it was.
  if (!in_main_interpreter()) {
    PyErr_SetString(PyExc_ImportError,
                    "orvane can be imported only in the main interpreter, "
                    "not in a sub-interpreter");
    return nullptr;
  }
  const char* context = orvane::compat::package_context();
  if (context && kept_name() != context) {
    kept_name() = context;
  }
  definition.m_name = kept_name().c_str();
  return PyModuleDef_Init(&definition);
}
