// get_pkl_content: loads one stored record from a pickle file and reports on
// standard output. The load runs no code named by the file: its unpickler
// resolves only the exact (module, name) pairs a record is built from, and
// refuses every other global with the reader's failure line. The file's bytes
// are checked (pickle_check.cpp) before the unpickler is given any of them
// (pickle_stream.cpp).
#include <memory>
#include <string>
#include <string_view>

#include "analysis/utils/pickle_check.hpp"
#include "analysis/utils/pickle_stream.hpp"
#include "analysis/utils/texts.hpp"
#include "analysis/utils/utils.hpp"
#include "runtime/builtins.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

const rt::Name os_name("os");
const rt::Name path_name("path");
const rt::Name abspath_name("abspath");
const rt::Name exists_name("exists");
const rt::Name basename_name("basename");
const rt::Name open_name("open");
const rt::Name print_name("print");
const rt::Name pickle_name("pickle");
const rt::Name unpickler_name("Unpickler");
const rt::Name unpickling_error_name("UnpicklingError");
const rt::Name load_name("load");
const rt::Name name_key("__name__");
const rt::Name read_binary("rb");

const Allowed* allowed(py::handle module, py::handle name) {
  std::string_view m;
  std::string_view n;
  if (!rt::utf8_view(module, m) || !rt::utf8_view(name, n)) {
    return nullptr;
  }
  return allowed_global(m, n);
}

// The find_class of the reader's unpickler: an allowed global is imported and
// returned; any other raises `error` (the UnpicklingError of the pickle
// module in use) naming it. The callable binds to no instance: the unpickler
// calls it with the module and the name alone.
py::object make_finder(py::object error) {
  return rt::make_internal(
      "find_class",
      [](py::handle args, py::handle error) -> py::object {
        auto [module, name] = rt::unpack2(args);
        const Allowed* entry = allowed(module, name);
        if (!entry) {
          rt::raise(rt::call(error, py::str("global '{}.{}' is forbidden").format(module, name)));
        }
        rt::audit("pickle.find_class", module, name);
        return rt::getattr(rt::import_by_name(entry->real_module), name);
      },
      std::move(error));
}

// The reader's unpickler class, made for one base, and that base.
struct Restricted {
  py::object base;
  py::object cls;
};

// class _RecordUnpickler(base) with the reader's find_class, made as a class
// statement makes it, through the base's metaclass.
py::object restricted_class(const rt::Args& a, py::handle pickle, py::handle base) {
  py::dict ns;
  ns["__module__"] = a.global(name_key);
  ns["__qualname__"] = py::str("_RecordUnpickler");
  ns["find_class"] = make_finder(rt::getattr(pickle, unpickling_error_name));
  py::object meta = rt::borrow(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
  return rt::call(meta, py::str("_RecordUnpickler"), py::make_tuple(base), ns);
}

// pickle.load(file), through the module's `pickle` at this call, with the
// reader's find_class, on the file's bytes as they are checked. The class
// made for the last base is kept.
py::object load(const rt::Args& a, Restricted& made, py::handle file) {
  py::object pickle = a.global(pickle_name);
  py::object base = rt::getattr(pickle, unpickler_name);
  if (!made.cls || !made.base.is(base)) {
    made.cls = restricted_class(a, pickle, base);
    made.base = base;
  }
  py::object cls = made.cls;
  py::object stream = checked_stream(file, rt::getattr(pickle, unpickling_error_name));
  py::object loaded;
  try {
    loaded = rt::call_method(rt::call(cls, stream), load_name);
  } catch (py::error_already_set& e) {
    // The stream's own error is raised as it was raised, whatever the
    // unpickler made of it; a failure of the unpickler's own gives way to a
    // refusal of the rest of the stream, as when the whole stream is checked
    // before it is read.
    py::object raised = stream_raised(stream);
    if (!raised && e.matches(PyExc_Exception)) {
      try {
        finish_check(stream);
      } catch (...) {
        close_stream(stream);
        throw;
      }
    }
    close_stream(stream);
    if (raised) {
      rt::raise(raised);
    }
    throw;
  } catch (...) {
    close_stream(stream);
    throw;
  }
  close_stream(stream);
  return loaded;
}

py::object os_path(const rt::Args& a) {
  return rt::getattr(a.global(os_name), path_name);
}

// The guarded part: open, load, report the keys.
py::object read(const rt::Args& a, Restricted& made, py::handle path) {
  py::object file = rt::call(a.global(open_name), path, read_binary.handle());
  py::object data = rt::with(file, [&](py::handle f) { return load(a, made, f); });
  if (!data) {
    // The manager swallowed the load's exception: nothing was loaded, and
    // the loaded object is read as an unbound local is.
    rt::raise(PyExc_UnboundLocalError, compat::unbound_local_text());
  }
  py::object print = a.global(print_name);
  py::object keys = rt::list_keys(a.scope(), data);
  rt::call(print, py::str(text::kPklReadOk), keys);
  return data;
}

// get_pkl_content(pkl_file_path): the reader's unpickler class is kept in
// the function's data.
py::object get_pkl_content(const rt::Args& a) {
  Restricted& made = rt::owned<Restricted>(a.data());
  py::object abs = rt::call(rt::getattr(os_path(a), abspath_name), a[0]);
  if (!rt::truth(rt::call(rt::getattr(os_path(a), exists_name), abs))) {
    rt::print(a.globals(), rt::concat({py::str(text::kPklMissing), rt::format(abs)}));
    return py::none();
  }
  py::object base = rt::call(rt::getattr(os_path(a), basename_name), abs);
  rt::print(a.globals(), rt::concat({py::str(text::kPklReading), rt::format(base)}));
  PyObject* loaded = rt::boundary([&] { return read(a, made, abs); });
  if (loaded) {
    return rt::steal(loaded);
  }
  py::error_already_set failure;
  if (!failure.matches(PyExc_Exception)) {
    throw failure;
  }
  py::str message(failure.value());
  rt::print(a.globals(), rt::concat({py::str(text::kPklReadFailed), message}));
  return py::none();
}

}  // namespace

void define_pickle_reader(py::handle module) {
  rt::def(module, {.name = "get_pkl_content",
                   .doc = text::kDocGetPkl,
                   .params = {"pkl_file_path"},
                   .body = get_pkl_content,
                   .data = rt::own(std::make_unique<Restricted>())});
}

}  // namespace orvane::utils
