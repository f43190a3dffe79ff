// orvane.cli.cli: the command-line application.
#include "bodies.hpp"
#include "runtime/builtins.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

const rt::Name typer_name("typer");
const rt::Name echo_name("echo");
const rt::Name exit_class_name("Exit");
const rt::Name invoked_subcommand_name("invoked_subcommand");
const rt::Name app_name("app");
const rt::Name exit_text("exit");
const rt::Keywords code_keyword{"code"};

// Looks up the module-level `typer` on every call, so the echo goes through whichever `typer` the
// module has bound when the command runs.
void echo(const rt::Args& a, py::handle text) {
  rt::call(rt::getattr(a.global(typer_name), echo_name), text);
}

py::str greeting(py::handle name) {
  return rt::concat({py::str("Hello "), rt::format(name), py::str("!")});
}

// In the usual case this greets the option value, not the argument. With the defaults it echoes
// "Hello Orvane!". The `content` argument is used only when `user` is None.
py::object hello(const rt::Args& a) {
  py::handle content = a[0];
  py::handle user = a[1];
  if (user.is_none()) {
    echo(a, greeting(content));
    return py::none();
  }
  // A user of "exit" echoes a notice and then raises `typer.Exit(code=1)`, so the command ends
  // with exit status 1 and the final echo is not reached.
  if (rt::equals(user, exit_text.handle())) {
    echo(a, py::str("Will exit now!"));
    py::object exit_class = rt::getattr(a.global(typer_name), exit_class_name);
    py::object one = py::int_(1);
    rt::raise(rt::call_keywords<1>(exit_class, code_keyword, {one}));
  }
  echo(a, greeting(user));
  return py::none();
}

py::object callback(const rt::Args& a) {
  // Typer sets `invoked_subcommand` to None when no subcommand was given. Only then is the welcome
  // shown, which is why the callback is registered with `invoke_without_command`.
  if (rt::getattr(a[0], invoked_subcommand_name).is_none()) {
    echo(a, py::str("Welcome to Orvane!"));
  }
  return py::none();
}

// Reads the module's `app` at call time rather than capturing it, then runs it with no arguments.
py::object entry(const rt::Args& a) {
  rt::call(a.global(app_name));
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
  py::dict arg_kw;
  arg_kw["help"] = "";
  py::dict opt_kw;
  opt_kw["help"] = "User name";
  py::object content_default = typer.attr("Argument")("World", **arg_kw);
  py::object user_default = typer.attr("Option")("Orvane", "--user", **opt_kw);
  // The annotation `str`, a name of the module's code, for each parameter.
  py::dict g = rt::module_dict(m);
  py::object content_type = rt::builtins::str.in(g);
  py::object user_type = rt::builtins::str.in(g);
  py::object hello_fn = rt::make_function(
      m, {.name = "hello",
          .doc = "Start MCP service with HTTP transport",
          .params = {rt::Param{.name = "content",
                               .annotation = content_type,
                               .default_value = content_default},
                     rt::Param{
                         .name = "user", .annotation = user_type, .default_value = user_default}},
          .body = hello});
  rt::bind(m, "hello", command(hello_fn));

  py::dict cb_kw;
  cb_kw["invoke_without_command"] = true;
  py::object register_callback = app.attr("callback")(**cb_kw);
  py::object callback_fn = rt::make_function(
      m, {.name = "main",
          .doc = "Main entry point for Kestrom CLI",
          .params = {rt::Param{.name = "ctx", .annotation = typer.attr("Context")}},
          .body = callback});
  rt::bind(m, "main", register_callback(callback_fn));

  // Rebinds the module name `main` to the entry point. The callback registered on `app` just above
  // stays registered, because only the module attribute changes.
  rt::def(m, {.name = "main", .doc = "Entry point function for the application", .body = entry});
}

}  // namespace

const ModuleBody cli_cli_body = {.doc = nullptr, .run = run};

}  // namespace orvane
