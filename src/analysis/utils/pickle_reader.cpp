// get_pkl_content: loads one stored record from a pickle file and reports on
// standard output. The load runs no code named by the file: the reader's own
// machine (pickle_vm.cpp) builds only the objects a record is made of, and
// refuses every other global with the reader's failure line.
#include "analysis/utils/pickle_vm.hpp"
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
const rt::Name unpickling_error_name("UnpicklingError");
const rt::Name read_binary("rb");

// pickle.load(file), read by the reader's own machine: its refusals are
// UnpicklingErrors of the module's `pickle` at this call.
py::object load(const rt::Args& a, py::handle file) {
  py::object pickle = a.global(pickle_name);
  py::object error = rt::getattr(pickle, unpickling_error_name);
  return load_record(file, error);
}

py::object os_path(const rt::Args& a) {
  return rt::getattr(a.global(os_name), path_name);
}

// The guarded part: open, load, report the keys.
py::object read(const rt::Args& a, py::handle path) {
  py::object file = rt::call(a.global(open_name), path, read_binary.handle());
  py::object data = rt::with(file, [&](py::handle f) { return load(a, f); });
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

// get_pkl_content(pkl_file_path).
py::object get_pkl_content(const rt::Args& a) {
  py::object abs = rt::call(rt::getattr(os_path(a), abspath_name), a[0]);
  if (!rt::truth(rt::call(rt::getattr(os_path(a), exists_name), abs))) {
    rt::print(a.scope(), rt::concat({py::str(text::kPklMissing), rt::format(abs)}));
    return py::none();
  }
  py::object base = rt::call(rt::getattr(os_path(a), basename_name), abs);
  rt::print(a.scope(), rt::concat({py::str(text::kPklReading), rt::format(base)}));
  PyObject* loaded = rt::boundary([&] { return read(a, abs); });
  if (loaded) {
    return rt::steal(loaded);
  }
  py::error_already_set failure;
  if (!failure.matches(PyExc_Exception)) {
    throw failure;
  }
  py::str message(failure.value());
  rt::print(a.scope(), rt::concat({py::str(text::kPklReadFailed), message}));
  return py::none();
}

}  // namespace

void define_pickle_reader(py::handle module) {
  rt::def(module, {.name = "get_pkl_content",
                   .doc = text::kDocGetPkl,
                   .params = {"pkl_file_path"},
                   .body = get_pkl_content});
}

}  // namespace orvane::utils
