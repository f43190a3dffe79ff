// Small helpers shared by the workflow module bodies: class-body expressions
// (annotations, field defaults, decorators) evaluated against the module's
// own names, and the framework's rule for lists of task ids.
#pragma once

#include <initializer_list>
#include <utility>

#include "runtime/builtins.hpp"

// The names every workflow module body works with.
namespace orvane::workflow::prelude {
namespace py = pybind11;
namespace wf = orvane::workflow;
using rt::Args;
using rt::FunctionSpec;
using rt::Name;
using rt::Param;
}  // namespace orvane::workflow::prelude

namespace orvane::workflow {

namespace py = pybind11;
// A module-level name as a class body or a decorator line sees it.
inline py::object name(py::handle module, const char* text) {
  return rt::global(rt::module_dict(module), text);
}

// `generic[arg]`, both looked up as module-level names (`Optional[str]`).
inline py::object subscript(py::handle module, const char* generic, const char* arg) {
  return name(module, generic)[name(module, arg)];
}

// `generic[arg1, arg2]` (`Dict[str, Any]`).
inline py::object subscript(py::handle module, const char* generic, py::handle arg1,
                            py::handle arg2) {
  return name(module, generic)[py::make_tuple(arg1, arg2)];
}

// `field(default_factory=factory)` through the module's `field`.
inline py::object default_factory(py::handle module, py::handle factory) {
  return name(module, "field")(py::arg("default_factory") = factory);
}

// `@dataclass` through the module's `dataclass`.
inline py::object make_dataclass(py::handle module, py::handle cls) {
  return name(module, "dataclass")(cls);
}

// `class <name>(Enum)` with a docstring and members given as (name, value
// text) pairs in declaration order, through the module's `Enum`.
inline py::object make_enum(py::handle module, const char* cls_name, const char* doc,
                            std::initializer_list<std::pair<const char*, const char*>> members) {
  rt::ClassBuilder b(module, cls_name, py::make_tuple(name(module, "Enum")));
  b.doc(doc);
  for (const auto& [member, value] : members) {
    b.attr(member, py::str(value));
  }
  return b.build();
}

// Where a list of task ids is expected, a text (`isinstance(value, str)`)
// is one id: it becomes a new one-element list, never one id per character.
// Anything else is returned unchanged (the same object).
inline py::object id_list(const rt::Scope& scope, py::object value) {
  if (rt::isinstance(scope, value, rt::builtins::str)) {
    py::list one;
    one.append(value);
    return one;
  }
  return value;
}

}  // namespace orvane::workflow
