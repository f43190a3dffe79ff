"""Shared fixtures: the stand-in packages on the path, fresh interpreters."""

import os
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(ROOT, "standins")

if STANDINS not in sys.path:
    sys.path.insert(0, STANDINS)


def _env(extra=None):
    env = dict(os.environ)
    parts = [STANDINS] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(parts)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    if extra:
        env.update(extra)
    return env


def run_python(code, *args, env=None, cwd=None, check=True, flags=()):
    """Run `code` in a fresh interpreter; return the CompletedProcess."""
    proc = subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        env=_env(env),
        cwd=cwd,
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
    try:
        import orvane.core.workflow as module
        from orvane.core.workflow import dag, engine, state_machine, transition  # noqa: F401
    except ImportError as exc:
        pytest.skip(f"workflow framework not available: {exc}")
    return module
