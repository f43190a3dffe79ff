"""Shared fixtures: the stand-in packages on the path, fresh interpreters."""

import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings as hypothesis_settings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(ROOT, "standins")
# Plain-Python references and records, shared with the benchmarks.
REFERENCE = os.path.join(ROOT, "reference")

if STANDINS not in sys.path:
    sys.path.insert(0, STANDINS)

# Under CI (the CI variable set, as .ci/run sets it) the property tests draw the
# same cases on every run, so that a run passes or fails for the code alone,
# whichever hypothesis is installed; elsewhere they draw new cases each run.
# Loaded before any test module builds its settings, which take it as parent.
IN_CI = os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")
hypothesis_settings.register_profile("orvane-ci", derandomize=True)
if IN_CI:
    hypothesis_settings.load_profile("orvane-ci")


def _env(extra=None):
    env = dict(os.environ)
    parts = [STANDINS] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(parts)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    if extra:
        env.update(extra)
    return env


def run_python(code, *args, env=None, cwd=None, check=True, flags=(), timeout=None):
    """Run `code` in a fresh interpreter; return the CompletedProcess. Past
    `timeout` seconds the interpreter is killed and TimeoutExpired raised."""
    proc = subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        env=_env(env),
        cwd=cwd,
        timeout=timeout,
    )
    if check and proc.returncode != 0:
        raise AssertionError(
            f"subprocess failed ({proc.returncode}):\nstdout:\n{proc.stdout}\nstderr:\n{proc.stderr}"
        )
    return proc


@pytest.fixture
def fresh():
    """Runs code in a fresh interpreter: fresh(code) -> CompletedProcess."""
    return run_python


@pytest.fixture(scope="module")
def workflow():
    """orvane.core.workflow with all its modules imported."""
    import orvane.core.workflow as module
    from orvane.core.workflow import dag, engine, state_machine, transition  # noqa: F401

    return module


def python_error(source, *args, namespace=None, **kwargs):
    """The exception that the equivalent plain-Python def raises.

    `source` defines one function (its last `def`), which runs in `namespace`
    (a new dict unless given) with `args` and `kwargs`. Expected CPython error
    texts are taken from here at test time, never written into a test."""
    ns = {} if namespace is None else namespace
    code = textwrap.dedent(source)
    exec(code, ns)
    name = code[code.rindex("def ") + 4 :].split("(", 1)[0].strip()
    try:
        ns[name](*args, **kwargs)
    except BaseException as exc:  # noqa: BLE001 - handed to the caller
        return exc
    raise AssertionError(f"{name}{args} raised nothing")


def load_reference(name):
    """reference/<name>.py, loaded by path as a new module on every call."""
    import importlib.util

    spec = importlib.util.spec_from_file_location("_reference_" + name, os.path.join(REFERENCE, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
