"""Build orvane for every CPython 3.10, 3.11 and 3.12 found and run the tests."""

import glob
import os
import re
import shutil
import subprocess

import nox

WANTED = ("3.10", "3.11", "3.12")


def _release(bindir):
    """The release numbers of a pyenv version folder, compared as numbers
    (3.11.10 comes after 3.11.7); a folder with other text sorts first."""
    name = os.path.basename(os.path.dirname(bindir))
    try:
        return (1, tuple(int(part) for part in name.split(".")))
    except ValueError:
        return (0, ())


def _find_interpreters():
    """Interpreters found on this machine, by version; pyenv's are preferred."""
    found = {}
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    try:
        root = subprocess.run(
            ["pyenv", "root"], capture_output=True, text=True, check=True
        ).stdout.strip() or root
    except (OSError, subprocess.CalledProcessError):
        pass
    for version in WANTED:
        candidates = sorted(
            glob.glob(os.path.join(root, "versions", version + ".*", "bin")), key=_release
        )
        for bindir in reversed(candidates):
            exe = os.path.join(bindir, "python" + version)
            if os.access(exe, os.X_OK):
                found[version] = bindir
                break
        else:
            exe = shutil.which("python" + version)
            if exe:
                try:
                    subprocess.run([exe, "-c", "pass"], check=True, capture_output=True)
                    found[version] = os.path.dirname(exe)
                except (OSError, subprocess.CalledProcessError):
                    pass
    return found


FOUND = _find_interpreters()
# Put each interpreter's own directory first so nox resolves pythonX.Y to it
# rather than to a shim.
os.environ["PATH"] = os.pathsep.join(list(FOUND.values()) + [os.environ.get("PATH", "")])

# Under CI every wanted interpreter has its session, so that a missing one
# fails the run (error_on_missing_interpreters) instead of the run passing
# with fewer interpreters.
IN_CI = os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")
MISSING = [version for version in WANTED if version not in FOUND]
TEST_PYTHONS = list(WANTED) if IN_CI else (list(FOUND) or ["3.11"])

nox.options.sessions = ["lint", "tests"]
nox.options.error_on_missing_interpreters = True

BUILD_ENV = {"ORVANE_WERROR": "ON"}


@nox.session(python=TEST_PYTHONS)
def tests(session):
    """Build and install the extension, then run the whole test suite."""
    session.log(f"interpreters found: {', '.join(FOUND) or 'none'}")
    if MISSING and not IN_CI:
        session.warn(f"not tested here (not found): CPython {', '.join(MISSING)}")
    session.install("pip>=23")
    session.run("python", "-m", "pip", "install", ".[test]", env=BUILD_ENV)
    session.run("python", "-m", "pytest", *session.posargs)


# One interpreter runs the suite once more against numpy 1 (the newest 1.x),
# whose module layout (numpy.core) differs from numpy 2's (numpy._core).
NUMPY1_PYTHON = "3.11"


@nox.session(python=NUMPY1_PYTHON)
def numpy1(session):
    """Build and install the extension with numpy 1, then run the whole test suite."""
    session.install("pip>=23")
    session.run("python", "-m", "pip", "install", ".[test]", "numpy<2", env=BUILD_ENV)
    session.run(
        "python",
        "-c",
        "import sys, numpy; print('numpy', numpy.__version__); "
        "sys.exit(numpy.__version__.split('.')[0] != '1')",
    )
    session.run("python", "-m", "pytest", *session.posargs)


# Module bodies reach the interpreter only through the runtime's toolkit
# (src/runtime/) or the entry point (src/entry/): no C API call and no
# reference counted by hand. The folders and files held to that rule: all of
# src/ but those two.
TOOLKIT_ONLY = ["src/analysis", "src/core", "src/cli", "src/bodies.hpp"]
# Paths under TOOLKIT_ONLY excused from the rule, each with its reason.
TOOLKIT_ONLY_EXCUSED = {}
RAW_CALL = re.compile(r"Py[A-Z]\w*_\w*\(|Py_[A-Z]\w*\(|Py_INCREF|Py_DECREF|\.release\(\)")


def raw_calls(paths):
    """(path, line number, line) of every raw C API call or hand-counted reference."""
    found = []
    for top in paths:
        files = [top] if os.path.isfile(top) else glob.glob(f"{top}/**/*.[ch]pp", recursive=True)
        for path in sorted(files):
            if path in TOOLKIT_ONLY_EXCUSED:
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if RAW_CALL.search(line):
                        found.append((path, number, line.strip()))
    return found


@nox.session(python=list(FOUND)[-1:] or ["3.11"])
def lint(session):
    """The C++ sources follow .clang-format; module bodies use the toolkit."""
    calls = raw_calls(TOOLKIT_ONLY)
    for path, number, line in calls:
        session.log(f"{path}:{number}: raw C API call outside the toolkit: {line}")
    if calls:
        session.error(f"{len(calls)} raw C API calls outside src/runtime and src/entry")
    session.install("clang-format==23.1.5")
    sources = sorted(glob.glob("src/**/*.[ch]pp", recursive=True))
    session.run("clang-format", "--dry-run", "-Werror", *sources)


@nox.session(python=False)
def sanitize(session):
    """The whole suite against an AddressSanitizer/UBSan build (one interpreter)."""
    session.run("bash", ".ci/sanitize", external=True)


@nox.session(python=list(FOUND)[-1:] or ["3.11"])
def bench(session):
    """Benchmarks: ratios against plain Python, side by side."""
    session.run("python", "-m", "pip", "install", ".", env=BUILD_ENV)
    session.run("python", "bench/run.py", *session.posargs)
