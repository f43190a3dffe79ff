// Package entry: the served-module table, module paths, the package loader
// and the attribute guard.
#pragma once

#include <string>
#include <vector>

#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane::entry {

namespace py = pybind11;

enum class Kind { Top, Namespace, Package, Module };

struct Row {
  const char* base;  // the module's own dotted name; file paths come from it
  Kind kind;
  const ModuleBody* body;  // nullptr for the top package and namespace packages
  std::string served;      // the name served, the base name unless re-rooted
  bool is_package() const { return kind != Kind::Module; }
};

// The 18 rows, in table order.
std::vector<Row>& table();
// The row serving `name`, or -1.
int find_row(std::string_view name);
// Prefixes every served name with `prefix` (re-rooting under a package).
void reroot(const std::string& prefix, const std::string& leaf);

// The kept name: the package context the file was loaded under.
std::string& kept_name();

// The directory that holds the extension file, computed once per process.
const std::string& extension_dir();
// `<dir>/orvane/core/__init__.py` and so on; a package's directory.
std::string module_path(const Row& row);
std::string package_dir(const Row& row);

// A package loader bound to row `row` (-1: bound to none).
py::object make_loader(int row);
// Sets the served-module attributes on `module` and runs the row's body.
void run_row(int row, py::handle module);
// Installs the finder in sys.meta_path and the path hook in sys.path_hooks.
void register_finder();

// Guards the package's __file__ and __spec__ against the next assignment.
void arm_guard(py::handle package);

// True in the interpreter the process started with. The package is served
// there only: the table, the finder and the guard are process-wide, and a
// sub-interpreter must never take them over.
inline bool in_main_interpreter() {
  return PyInterpreterState_Get() == PyInterpreterState_Main();
}

}  // namespace orvane::entry
