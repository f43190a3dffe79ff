"""The package entry: one file serving the whole package."""

import json
import os
import shutil
import sys

import pytest

from conftest import run_python


def probe(code, *args, **kw):
    return json.loads(run_python(code, *args, **kw).stdout.strip().splitlines()[-1])


def test_import_alone_sets_package_attributes():
    r = probe(
        """
        import json, os, sys, orvane
        print(json.dumps({
            "version": orvane.__version__,
            "doc": orvane.__doc__,
            "cached": orvane.__cached__,
            "file": orvane.__file__,
            "path": orvane.__path__,
            "origin": orvane.__spec__.origin,
            "spec_path": orvane.__spec__.submodule_search_locations,
            "so": orvane.__loader__ is orvane.__spec__.loader,
            "sub": sorted(m for m in sys.modules if m.startswith("orvane.")),
            "package": orvane.__package__,
        }))
        """
    )
    assert r["version"] == "0.0.1"
    assert r["doc"] is None and r["cached"] is None
    assert r["file"].endswith(os.path.join("orvane", "__init__.py"))
    assert os.path.isabs(r["file"])
    assert r["path"][0] == os.path.dirname(r["file"])
    assert r["origin"] == r["file"]
    assert r["spec_path"] == r["path"]
    assert r["so"] is True
    assert r["sub"] == []
    assert r["package"] == "orvane"


def test_find_spec_before_import():
    r = probe(
        """
        import importlib.util, json, sys
        cli = importlib.util.find_spec("orvane.cli.cli")
        core = importlib.util.find_spec("orvane.core")
        print(json.dumps({
            "origin": cli.origin,
            "cli_locations": cli.submodule_search_locations,
            "core_locations": core.submodule_search_locations,
            "unknown": importlib.util.find_spec("orvane.nothing_here") is None,
            "loaded": "orvane.cli.cli" in sys.modules,
            "is_pkg": [cli.loader.is_package("orvane.cli.cli"),
                       cli.loader.is_package("orvane.core"),
                       cli.loader.is_package("elsewhere")],
        }))
        """
    )
    assert r["origin"].endswith(os.path.join("orvane", "cli", "cli.py"))
    assert r["cli_locations"] is None
    assert r["core_locations"] is not None
    assert r["unknown"] is True
    assert r["loaded"] is False
    assert r["is_pkg"] == [False, True, None]


def test_submodule_paths_and_attributes():
    r = probe(
        """
        import json, os, orvane.core.workflow.task as t, orvane.core as c
        print(json.dumps({
            "file": t.__file__, "package": t.__package__, "cached": t.__cached__,
            "origin": t.__spec__.origin, "init": t.__spec__._initializing,
            "loader_ok": t.__loader__.is_package("orvane.core.workflow.task"),
            "core_file": c.__file__, "core_path": c.__path__,
            "core_spec_path": c.__spec__.submodule_search_locations,
            "dir": os.path.dirname(__import__("orvane").__file__),
        }))
        """
    )
    d = r["dir"]
    assert r["file"] == os.path.join(d, "core", "workflow", "task.py")
    assert r["origin"] == r["file"]
    assert r["package"] == "orvane.core.workflow"
    assert r["cached"] is None and r["init"] is False
    assert r["loader_ok"] is False
    assert r["core_file"] == os.path.join(d, "core", "__init__.py")
    assert r["core_path"] == [os.path.join(d, "core")] == r["core_spec_path"]


def test_namespace_packages():
    r = probe(
        """
        import json, orvane.analysis as a, orvane.cli as c
        print(json.dumps({
            "files": [hasattr(a, "__file__"), hasattr(c, "__file__")],
            "types": [type(a.__path__).__name__, type(c.__path__).__name__],
            "paths": [list(a.__path__), list(c.__path__)],
            "docs": [a.__doc__, c.__doc__],
            "names": sorted(n for n in vars(a) if not n.startswith("__")),
        }))
        """
    )
    assert r["files"] == [False, False]
    assert r["types"] == ["_NamespacePath", "_NamespacePath"]
    base = os.path.dirname(r["paths"][0][0])
    assert r["paths"] == [[os.path.join(base, "analysis")], [os.path.join(base, "cli")]]
    assert r["docs"] == [None, None]
    assert r["names"] == []


def test_iter_modules_without_directories():
    r = probe(
        """
        import json, os, pkgutil, orvane, orvane.core.workflow as w
        assert not os.path.exists(orvane.__path__[0])
        print(json.dumps({
            "top": [(m.name, m.ispkg) for m in pkgutil.iter_modules(orvane.__path__)],
            "wf": [(m.name, m.ispkg) for m in pkgutil.iter_modules(w.__path__, "x.")],
        }))
        """
    )
    assert r["top"] == [["analysis", True], ["cli", True], ["core", True]]
    assert r["wf"] == [
        ["x." + n, False]
        for n in ("context", "dag", "engine", "state_machine", "task", "transition")
    ]


def test_finder_and_path_hook_registration():
    r = probe(
        """
        import json, sys
        before = len(sys.meta_path)
        import orvane
        hooks = sys.path_hooks
        try:
            hooks[-1]("/no/such/dir")
            bad = "no error"
        except ImportError:
            bad = "ImportError"
        print(json.dumps({
            "index": [type(f).__name__ for f in sys.meta_path].index("PackageLoader"),
            "grew": len(sys.meta_path) - before,
            "hook": hooks[-1].__name__,
            "bad": bad,
            "good": repr(hooks[-1](orvane.__path__[0] + "/core/../core")),
        }))
        """
    )
    assert r["grew"] == 1
    assert r["hook"] == "sys_path_hook"
    assert r["bad"] == "ImportError"
    assert "orvane.core" in r["good"]
    assert r["index"] == 2 or r["index"] == r["grew"] - 1


GUARD_PROBE = """
import json, sys, types, orvane
file, spec = orvane.__file__, orvane.__spec__
{first}
orvane.__spec__ = None
first = orvane.__spec__ is None
orvane.__spec__ = None
other = types.ModuleType("other")
other.__spec__ = "kept"
print(json.dumps({{"first": first, "second": orvane.__spec__ is None,
                  "file": orvane.__file__ == file, "other": other.__spec__}}))
"""


@pytest.mark.parametrize(
    "first, dropped",
    [
        ("", True),  # the package's own first assignment: __spec__ kept
        ("types.ModuleType('m').x = 1", False),  # another module first: the guard is gone
        ("other = types.ModuleType('o'); other.__spec__ = 'kept'; assert other.__spec__ == 'kept'", False),
    ],
    ids=["package-first", "other-module-first", "other-spec-first"],
)
def test_attribute_guard_goes_at_the_first_module_assignment(first, dropped):
    r = probe(GUARD_PROBE.format(first=first))
    assert r == {"first": not dropped, "second": True, "file": True, "other": "kept"}


SUBINTERPRETER = """
import ast, json, sys, types
import _testcapi
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

OUT = sys.argv[1]
SUB = '''
import sys, types
seen = {{}}
for name in ("orvane", "orvane.core"):
    try:
        __import__(name)
        seen[name] = "imported"
    except ImportError as exc:
        seen[name] = (type(exc).__name__, str(exc))
seen["modules"] = sorted(m for m in sys.modules if m.split(".")[0] == "orvane")
types.ModuleType("m").x = 1
with open(%r, "w") as f:
    f.write(repr(seen))
''' % OUT


def in_subinterpreter():
    if "{how}" == "testcapi":           # a shared-GIL sub-interpreter, every version
        assert _testcapi.run_in_subinterp(SUB) == 0
    else:                               # the default one (its own GIL from 3.12)
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, SUB)
        finally:
            interpreters.destroy(interp)
    with open(OUT) as f:
        return ast.literal_eval(f.read())


r = {{}}
if {main_first}:
    import orvane
    spec = orvane.__spec__
r["sub"] = in_subinterpreter()
if {main_first}:
    orvane.__spec__ = None              # still guarded: the sub-interpreter left it armed
    r["guarded"] = orvane.__spec__ is spec
import orvane.core, orvane.core.workflow.task
r["core"] = orvane.core.WorkflowEngine.__module__
r["file"] = orvane.core.__file__.endswith("__init__.py")
print(json.dumps(r))
"""


@pytest.mark.parametrize("main_first", [False, True], ids=["sub-first", "main-first"])
@pytest.mark.parametrize("how", ["testcapi", "interpreters"])
def test_sub_interpreters_are_refused_and_leave_the_main_one_alone(tmp_path, how, main_first):
    r = probe(SUBINTERPRETER.format(how=how, main_first=main_first), str(tmp_path / "sub.txt"))
    sub = r["sub"]
    for name in ("orvane", "orvane.core"):
        kind, text = sub[name]
        assert kind == "ImportError"
        assert text == "orvane can be imported only in the main interpreter, not in a sub-interpreter"
    assert sub["modules"] == []
    assert r["core"] == "orvane.core.workflow.engine" and r["file"] is True
    if main_first:
        assert r["guarded"] is True


def test_attribute_guard_forgets_a_dropped_package():
    # Once the package object is gone, a new module that takes its place in
    # memory is an ordinary module.
    r = probe(
        """
        import gc, json, sys, types, orvane
        del sys.modules["orvane"], orvane
        gc.collect()
        modules = [types.ModuleType(f"m{i}") for i in range(1000)]
        for m in modules:
            m.__spec__ = "kept"
        print(json.dumps(all(m.__spec__ == "kept" and not hasattr(m, "__file__")
                             for m in modules)))
        """
    )
    assert r is True


def test_module_types_made_while_the_guard_is_armed():
    # A module subtype made through the C API copies the module type's setter
    # as it finds it, so it still calls the guard's setter after the guard is
    # gone: that must keep working.
    proc = run_python(
        """
        import ctypes, types, orvane

        class Slot(ctypes.Structure):
            _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]

        class Spec(ctypes.Structure):
            _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int),
                        ("itemsize", ctypes.c_int), ("flags", ctypes.c_uint),
                        ("slots", ctypes.POINTER(Slot))]

        slots = (Slot * 1)()
        spec = Spec(b"probe.Module", 0, 0, (1 << 18) | (1 << 10), slots)
        make = ctypes.pythonapi.PyType_FromSpecWithBases
        make.restype = ctypes.py_object
        make.argtypes = [ctypes.POINTER(Spec), ctypes.py_object]
        Sub = make(ctypes.byref(spec), (types.ModuleType,))
        orvane.anything = 1                 # the guard goes
        m = Sub("m")
        m.value = 2
        m.__spec__ = "kept"
        print(m.value, m.__spec__)
        """,
        check=False,
    )
    assert (proc.returncode, proc.stdout) == (0, "2 kept\n"), proc.stderr


FAILING_BODY = """
import sys, orvane.analysis
import orvane.{mod} as m
"""


def test_unknown_submodule_is_not_found(tmp_path):
    proc = run_python("import orvane.nothing", check=False)
    # What a plain-Python package of the same name says.
    (tmp_path / "orvane").mkdir()
    (tmp_path / "orvane" / "__init__.py").write_text("")
    twin = run_python("import sys; sys.path.insert(0, sys.argv[1]); import orvane.nothing",
                      str(tmp_path), check=False)
    expected = twin.stderr.strip().splitlines()[-1]
    assert expected.startswith("ModuleNotFoundError") and proc.returncode == 1
    assert proc.stderr.strip().splitlines()[-1] == expected


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 hands extensions no package context")
def test_reroot_under_dotted_package(tmp_path):
    import orvane

    ext_dir = os.path.dirname(os.path.dirname(orvane.__file__))
    ext = [f for f in os.listdir(ext_dir) if f.startswith("orvane.") and f.endswith(".so")]
    assert ext, ext_dir
    lab = tmp_path / "lab"
    lab.mkdir()
    (lab / "__init__.py").write_text("")
    shutil.copy(os.path.join(ext_dir, ext[0]), lab / ext[0])
    r = probe(
        """
        import json, sys
        sys.path.insert(0, sys.argv[1])
        import lab.orvane as o, lab.orvane.core.workflow.task as t, lab.orvane.analysis as a
        print(json.dumps({
            "name": o.__name__, "t": t.__name__, "tfile": t.__file__,
            "afile": list(a.__path__), "ofile": o.__file__,
            "bare": sorted(m for m in sys.modules if m == "orvane" or m.startswith("orvane.")),
            "pkg": t.__package__,
        }))
        """,
        str(tmp_path),
        env={"PYTHONPATH": ""},
    )
    d = str(lab)
    assert r["name"] == "lab.orvane"
    assert r["t"] == "lab.orvane.core.workflow.task"
    assert r["pkg"] == "lab.orvane.core.workflow"
    assert r["tfile"] == os.path.join(d, "orvane", "core", "workflow", "task.py")
    assert r["ofile"] == os.path.join(d, "orvane", "__init__.py")
    assert r["afile"] == [os.path.join(d, "orvane", "analysis")]
    assert r["bare"] == []


def test_names_that_cannot_be_served():
    import importlib
    import orvane

    finder = orvane.__loader__
    for name in ("orvane.\udc80", "\udc80", b"orvane.core", 3):
        assert finder.find_spec(name) is None
        assert finder.is_package(name) is None
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("orvane.\udc80")


def test_only_the_entry_is_exported():
    # nm comes with the binutils that build the extension.
    import subprocess

    import orvane

    ext_dir = os.path.dirname(os.path.dirname(orvane.__file__))
    ext = [f for f in os.listdir(ext_dir) if f.startswith("orvane.") and f.endswith(".so")]
    out = subprocess.run(
        ["nm", "-D", "--defined-only", os.path.join(ext_dir, ext[0])],
        capture_output=True, text=True, check=True,
    ).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit_orvane"]



@pytest.mark.parametrize("name", ["orvane.cli.cli", "orvane.core.workflow.task"])
def test_run_as_main_gives_the_interpreters_own_message(name):
    # A served module has no code object, as an extension module of the
    # interpreter's own has none: `python -m` says so in its own words.
    # (Everything after `-m name` is the module's argv.)
    proc = run_python("", flags=("-m", name), check=False)
    twin = run_python("", flags=("-m", "_testcapi"), check=False)
    assert twin.stderr.strip() == f"{sys.executable}: No code object available for _testcapi"
    assert proc.returncode == twin.returncode == 1
    assert proc.stderr.strip().splitlines()[-1] == f"{sys.executable}: No code object available for {name}"
    assert "Traceback" not in proc.stderr and "AttributeError" not in proc.stderr


def test_no_source_and_no_code_for_served_modules():
    import inspect

    import orvane.cli.cli as cli

    loader = cli.__loader__
    assert [loader.get_code("orvane.cli.cli"), loader.get_source("orvane.cli.cli")] == [None, None]
    assert [loader.get_code("elsewhere"), loader.get_source(3)] == [None, None]
    with pytest.raises(OSError, match="could not get source code"):
        inspect.getsource(cli)
    with pytest.raises(TypeError):
        loader.get_code()
