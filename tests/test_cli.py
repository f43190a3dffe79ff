"""The command-line application, run as real processes and from code."""

import inspect
import os
import shutil
import subprocess
import sys

import pytest
import typer

from conftest import _env, python_error

ENTRY = "import sys; from orvane.cli.cli import main; sys.argv[0] = 'orvane'; main()"


def _script():
    """The installed console script, where the package was installed."""
    exe = os.path.join(os.path.dirname(sys.executable), "orvane")
    return [exe] if os.path.exists(exe) else None


def _installed():
    """True where orvane was installed as a distribution (pip install .), which
    must bring its console script; a development build on the path has none."""
    import importlib.metadata

    try:
        importlib.metadata.distribution("orvane")
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


def run_cli(*args, script=False):
    cmd = (_script() if script else None) or [sys.executable, "-c", ENTRY]
    return subprocess.run(
        [*cmd, *args], capture_output=True, text=True, env=_env({"COLUMNS": "100"})
    )


@pytest.mark.parametrize(
    "args, out, status",
    [
        ((), "Welcome to Orvane!\n", 0),
        (("hello",), "Hello Orvane!\n", 0),
        (("hello", "Grace"), "Hello Orvane!\n", 0),
        (("hello", "--user", "Ada"), "Hello Ada!\n", 0),
        (("hello", "--user", "exit"), "Will exit now!\n", 1),
        (("hello", "--user", "Exit"), "Hello Exit!\n", 0),
    ],
)
def test_command_line_table(args, out, status):
    proc = run_cli(*args)
    assert (proc.stdout, proc.returncode) == (out, status), proc.stderr


def test_help_page():
    proc = run_cli("--help")
    assert proc.returncode == 0
    assert "Orvane - Kestrom Command Line Interface" in proc.stdout
    assert "hello" in proc.stdout
    assert "Start MCP service with HTTP transport" in proc.stdout


@pytest.mark.skipif(not _installed(), reason="a development build on the path: no console script")
def test_console_script():
    assert _script() is not None, "the installed distribution brought no console script"
    proc = run_cli("hello", "--user", "Ada", script=True)
    assert (proc.stdout, proc.returncode) == ("Hello Ada!\n", 0)


def test_hello_from_code(capsys):
    from orvane.cli import cli

    assert cli.hello(user=None) is None
    default = inspect.signature(cli.hello).parameters["content"].default
    assert capsys.readouterr().out == f"Hello {default}!\n"
    assert cli.hello("World", user=None) is None
    assert capsys.readouterr().out == "Hello World!\n"
    with pytest.raises(typer.Exit) as info:
        cli.hello(user="exit")
    assert info.value.exit_code == 1
    assert capsys.readouterr().out == "Will exit now!\n"


def test_module_shape():
    from orvane.cli import cli

    assert cli.__doc__ is None
    own = [n for n in vars(cli) if not n.startswith("__")]
    assert own == ["typer", "Optional", "app", "hello", "main"]
    sig = inspect.signature(cli.hello)
    assert list(sig.parameters) == ["content", "user"]
    assert all(p.annotation is str for p in sig.parameters.values())
    assert sig.parameters["content"].default.default == "World"
    assert sig.parameters["content"].default.help == ""
    user = sig.parameters["user"].default
    assert (user.default, user.param_decls, user.help) == ("Orvane", ("--user",), "User name")
    assert cli.hello.__doc__ == "Start MCP service with HTTP transport"
    assert inspect.signature(cli.main).parameters == {}
    assert cli.main.__doc__ == "Entry point function for the application"
    callback = cli.app.registered_callback.callback
    assert callback is not cli.main
    assert callback.__name__ == "main"
    assert callback.__doc__ == "Main entry point for Kestrom CLI"
    assert inspect.signature(callback).parameters["ctx"].annotation is typer.Context
    assert cli.app.registered_callback.invoke_without_command is True
    assert cli.app.info.help == "Orvane - Kestrom Command Line Interface"
    assert cli.app.registered_commands[0].callback is cli.hello


def test_main_looks_up_app_at_call_time(fresh):
    proc = fresh(
        """
        from orvane.cli import cli
        del cli.app
        try:
            cli.main()
        except NameError as e:
            print(type(e).__name__, e.name, e)
        """
    )
    expected = python_error("def main():\n    app()")
    assert proc.stdout.strip() == f"NameError app {expected}"


def test_missing_typer_leaves_module_unregistered(fresh):
    proc = fresh(
        """
        import sys
        sys.modules["typer"] = None
        try:
            import orvane.cli.cli
        except ImportError as e:
            print(type(e).__name__, e)
        print("orvane.cli.cli" in sys.modules, "orvane.cli" in sys.modules)
        del sys.modules["typer"]
        import orvane.cli.cli as again   # the body runs again and now completes
        print(again.app is not None, sys.modules["orvane.cli.cli"] is again)
        """
    )
    lines = proc.stdout.strip().splitlines()
    assert lines[0].startswith("ModuleNotFoundError") or lines[0].startswith("ImportError")
    assert lines[1:] == ["False True", "True True"]


def test_body_calls_typer_in_statement_order(fresh):
    # A recording typer: the decorator expression of each def runs before its
    # defaults and annotations, as the interpreter evaluates a decorated def.
    proc = fresh(
        """
        import sys, types
        calls = []
        fake = types.ModuleType("typer")

        def record(name, result=None):
            def call(*args, **kwargs):
                calls.append((name, args, kwargs))
                return result
            return call

        class Typer:
            def __init__(self, **kwargs):
                calls.append(("Typer", (), kwargs))
            def command(self, *args, **kwargs):
                calls.append(("command", args, kwargs))
                return lambda f: calls.append(("register", (f.__name__,), {})) or f
            def callback(self, *args, **kwargs):
                calls.append(("callback", args, kwargs))
                return lambda f: calls.append(("register", (f.__name__,), {})) or f

        fake.Typer = Typer
        fake.Argument = record("Argument", "arg")
        fake.Option = record("Option", "opt")
        fake.__getattr__ = lambda name: calls.append(("get", (name,), {})) or object
        sys.modules["typer"] = fake
        import orvane.cli.cli
        for c in calls:
            print(c)
        """
    )
    assert proc.stdout.splitlines() == [
        "('Typer', (), {'help': 'Orvane - Kestrom Command Line Interface'})",
        "('command', (), {})",
        "('Argument', ('World',), {'help': ''})",
        "('Option', ('Orvane', '--user'), {'help': 'User name'})",
        "('register', ('hello',), {})",
        "('callback', (), {'invoke_without_command': True})",
        "('get', ('Context',), {})",
        "('register', ('main',), {})",
    ]


def test_annotations_are_the_modules_name_str(fresh):
    proc = fresh(
        """
        import importlib
        import orvane.cli.cli as cli
        cli.str = "S"
        importlib.reload(cli)
        print(cli.hello.__annotations__)
        del cli.str
        importlib.reload(cli)
        print(cli.hello.__annotations__ == {"content": str, "user": str})
        """
    )
    assert proc.stdout.splitlines() == ["{'content': 'S', 'user': 'S'}", "True"], proc.stderr


def test_hello_for_a_caller_without_builtins(capsys):
    from orvane.cli import cli

    assert eval("cli.hello('Ada', None)", {"__builtins__": {}, "cli": cli}) is None
    assert capsys.readouterr().out == "Hello Ada!\n"
