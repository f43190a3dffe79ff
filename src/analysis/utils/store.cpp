// Access to the measurement framework's parameter store: `s` of morvik.app,
// imported at every call, so that the package imports without the framework.
#include "analysis/utils/texts.hpp"
#include "analysis/utils/utils.hpp"
#include "runtime/builtins.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

const rt::Name update_name("update");
const rt::Name query_name("query");

// `from morvik.app import s`, in the function's module, with its built-ins.
py::object store(const rt::Args& a) {
  return rt::import_from(a.scope(), "morvik.app", "s");
}

py::object update_param(const rt::Args& a) {
  rt::call_method(store(a), update_name, a[0], a[1]);
  return py::none();
}

py::object query_param(const rt::Args& a) {
  return rt::call_method(store(a), query_name, a[0]);
}

}  // namespace

void define_store_access(py::handle module) {
  // `key: str`, the annotation looked up as each def evaluates it.
  py::dict g = rt::module_dict(module);
  rt::def(module,
          {.name = "update_param",
           .doc = text::kDocUpdateParam,
           .params = {rt::Param{.name = "key", .annotation = rt::builtins::str.in(g)}, "value"},
           .body = update_param});
  rt::def(module, {.name = "query_param",
                   .doc = text::kDocQueryParam,
                   .params = {rt::Param{.name = "key", .annotation = rt::builtins::str.in(g)}},
                   .body = query_param});
}

}  // namespace orvane::utils
