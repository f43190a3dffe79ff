// Module paths: the extension file's directory, the platform separator and
// the interpreter's source suffix.
#include <dlfcn.h>

#include "entry/entry.hpp"

// Declared here so that dladdr can find the shared object that holds this symbol.
extern "C" PyObject* PyInit_orvane(void);

namespace orvane::entry {

namespace {

// Worked out once, in the package's execution step.
class PathParts : public rt::ProcessObject {
 public:
  // Enlisting registers the object, so set_up fills dir, sep and suffix when the process objects
  // are set up.
  PathParts() { enlist(); }
  std::string dir;
  std::string sep;
  std::string suffix;

 private:
  void set_up() override {
    Dl_info info{};
    const char* file = nullptr;
    // If dladdr fails, "." is used, and dir becomes the parent of the current directory: for a
    // working directory /home/x, dir is /home.
    if (dladdr(reinterpret_cast<void*>(&PyInit_orvane), &info) != 0 && info.dli_fname) {
      file = info.dli_fname;
    }
    py::module_ os = py::module_::import("os");
    py::object ospath = os.attr("path");
    // Absolute, long form, symlinks left as they are.
    py::object absolute = ospath.attr("abspath")(py::str(file ? file : "."));
    dir = py::str(ospath.attr("dirname")(absolute));
    sep = py::str(os.attr("sep"));
    py::list suffixes = py::module_::import("_frozen_importlib_external").attr("SOURCE_SUFFIXES");
    // The first source suffix is used, and ".py" is the fallback if the interpreter lists none.
    suffix = suffixes.empty() ? std::string(".py") : std::string(py::str(suffixes[0]));
  }
};

PathParts path_parts;

const PathParts& parts() {
  return path_parts;
}

// Builds the path from the row's base and not its served name, so rerooting never moves paths.
// With dir "/site", sep "/" and base "orvane.core.workflow", the result is
// "/site/orvane/core/workflow".
std::string joined(const Row& row) {
  std::string out = parts().dir;
  size_t start = 0;
  const std::string base = row.base;
  while (true) {
    size_t dot = base.find('.', start);
    out += parts().sep;
    out += base.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return out;
}

}  // namespace

const std::string& extension_dir() {
  return parts().dir;
}

std::string package_dir(const Row& row) {
  return joined(row);
}

// "orvane.core" gives "/site/orvane/core/__init__.py" and "orvane.cli.cli" gives
// "/site/orvane/cli/cli.py".
std::string module_path(const Row& row) {
  std::string path = joined(row);
  if (row.is_package()) {
    path += parts().sep + "__init__";
  }
  return path + parts().suffix;
}

}  // namespace orvane::entry
