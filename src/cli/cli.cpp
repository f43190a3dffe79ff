// orvane.cli.cli: the command-line application.
#include "bodies.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

py::object typer_attr(const rt::Args& a, const char* name) {
  static const rt::Name typer("typer");
  return a.global(typer).attr(name);
}

void echo(const rt::Args& a, py::handle text) {
  typer_attr(a, "echo")(text);
}

py::str greeting(py::handle name) {
  return rt::concat({py::str("Hello "), rt::format(name), py::str("!")});
}

py::object hello(const rt::Args& a) {
  py::handle content = a[0];
  py::handle user = a[1];
  if (user.is_none()) {
    echo(a, greeting(content));
    return py::none();
  }
  PyObject* eq = PyObject_RichCompare(user.ptr(), py::str("exit").ptr(), Py_EQ);
  if (!eq) {
    rt::rethrow();
  }
  int truth = PyObject_IsTrue(eq);
  Py_DECREF(eq);
  if (truth < 0) {
    rt::rethrow();
  }
  if (truth) {
    echo(a, py::str("Will exit now!"));
    py::dict kw;
    kw["code"] = 1;
    rt::raise(typer_attr(a, "Exit")(**kw));
  }
  echo(a, greeting(user));
  return py::none();
}

py::object callback(const rt::Args& a) {
  if (a[0].attr("invoked_subcommand").is_none()) {
    echo(a, py::str("Welcome to Orvane!"));
  }
  return py::none();
}

py::object entry(const rt::Args& a) {
  static const rt::Name app("app");
  py::object fn = a.global(app);
  PyObject* r = PyObject_CallNoArgs(fn.ptr());
  if (!r) {
    rt::rethrow();
  }
  Py_DECREF(r);
  return py::none();
}

void run(py::handle m) {
  py::object typer = rt::import_module(m, "typer");
  rt::bind(m, "typer", typer);
  rt::bind(m, "Optional", rt::import_from(m, "typing", "Optional"));

  py::dict app_kw;
  app_kw["help"] = "Orvane - Kestrom Command Line Interface";
  py::object app = typer.attr("Typer")(**app_kw);
  rt::bind(m, "app", app);

  // As for a decorated def: the decorator expression first, then the
  // defaults, then the annotations.
  py::object command = app.attr("command")();
  py::object str_type =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
  py::dict arg_kw;
  arg_kw["help"] = "";
  py::dict opt_kw;
  opt_kw["help"] = "User name";
  py::object hello_fn = rt::make_function(
      m, {.name = "hello",
          .doc = "Start MCP service with HTTP transport",
          .params = {{"content", str_type, typer.attr("Argument")("World", **arg_kw)},
                     {"user", str_type, typer.attr("Option")("Orvane", "--user", **opt_kw)}},
          .body = hello});
  rt::bind(m, "hello", command(hello_fn));

  py::dict cb_kw;
  cb_kw["invoke_without_command"] = true;
  py::object register_callback = app.attr("callback")(**cb_kw);
  py::object callback_fn = rt::make_function(m, {.name = "main",
                                                 .doc = "Main entry point for Kestrom CLI",
                                                 .params = {{"ctx", typer.attr("Context")}},
                                                 .body = callback});
  rt::bind(m, "main", register_callback(callback_fn));

  rt::def(m, {.name = "main", .doc = "Entry point function for the application", .body = entry});
}

}  // namespace

const ModuleBody cli_cli_body = {nullptr, run};

}  // namespace orvane
