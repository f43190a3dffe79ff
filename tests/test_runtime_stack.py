"""Native calls on any stack where Python runs: a call answers on a small thread or a
small main stack wherever its plain-Python twin answers, and a deep cycle of native calls
ends in RecursionError, never in a crash, also where the stack's bounds cannot be read
(no /proc, no free descriptor) or its limit is lowered after the first call. Each case
runs in a fresh interpreter, with a time bound."""

import json
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import REFERENCE, _env

# One call of each family, and its plain-Python twin where the project has one, each
# answered as its result or the name of what it raised; `run` makes them all on the
# stack that the case sets up.
FAMILIES = """
import ctypes, io, json, os, pickle, sys, tempfile, threading, contextlib
sys.path.insert(0, {reference!r})
import numpy as np
import records, converters as ref_converters, reference_update as ref_update
import orvane.analysis.format as fmt, orvane.analysis.update as upd, orvane.analysis.utils as utils
import orvane.core.workflow.dag as dag, orvane.core.workflow.engine as engine
import orvane.core.workflow.task as task
import wfref.core.workflow.dag as ref_dag, wfref.core.workflow.engine as ref_engine
import wfref.core.workflow.task as ref_task
from orvane.cli import cli

FOLDER = tempfile.mkdtemp()
PATH = os.path.join(FOLDER, "r.pkl")
with open(PATH, "wb") as f:
    pickle.dump({{"a": np.arange(3.0), "b": [1, "x"]}}, f)
RECORD = records.record_for("spectrum_convert")
IMAGE = {{"image": {{"Q1": None}}}}
ANSWER = {{"results": [{{"status": "success", "peaks": [[0.5]], "confs": [[0.9]]}}]}}

def workflow(dag, engine, task):
    class Task(task.BaseTask):
        def __init__(self, task_id, config=None):
            super().__init__(config)
            self.task_id = task_id
        def execute(self, context):
            return task.TaskResult(success=True)
    d = dag.DAG(); d.add_node("a"); d.add_node("b", ["a"])
    e = engine.WorkflowEngine(Task)
    e.load_strategy({{"tasks": {{"a": {{}}, "b": {{"dependencies": ["a"]}}, "c": {{}}}}}})
    e.run()
    m = e.get_results()
    return [dag.DAG().is_complete(), d.get_ready_tasks(), m["completed"], m["failed"]]

def command_line():
    out = io.StringIO()
    argv, sys.argv = sys.argv, ["orvane", "hello", "there"]
    try:
        with contextlib.redirect_stdout(out):
            cli.main()
    except SystemExit as exit:
        return [exit.code, out.getvalue()]
    finally:
        sys.argv = argv

def pickle_content():
    with contextlib.redirect_stdout(io.StringIO()) as out:
        got = utils.get_pkl_content(PATH)
    return [sorted(got), out.getvalue()]

CALLS = {{
    "workflow": lambda: workflow(dag, engine, task),
    "workflow twin": lambda: workflow(ref_dag, ref_engine, ref_task),
    "converter": lambda: repr(fmt.spectrum_convert(RECORD)),
    "converter twin": lambda: repr(ref_converters.spectrum_convert(RECORD)),
    "updater": lambda: upd.rabi_update(IMAGE, ANSWER),
    "updater twin": lambda: ref_update.rabi_update(IMAGE, ANSWER),
    "pickle": pickle_content,
    "command line": command_line,
}}

def answers():
    out = {{}}
    for name, call in CALLS.items():
        try:
            out[name] = repr(call())
        except BaseException as exc:
            out[name] = type(exc).__name__
    return out

def at_depth(n):
    # (the calls of the command line itself stay within the interpreter's limit)
    sys.setrecursionlimit(2000)
    return at_depth(n - 1) if n else answers()

def on_thread(size):
    threading.stack_size(size)
    got = []
    t = threading.Thread(target=lambda: got.append(answers()))
    t.start(); t.join()
    return got[0]

def on_c_thread(size):
    # A thread that C code makes, running Python through a ctypes callback.
    libc = ctypes.CDLL(None)
    got = []
    @ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
    def start(arg):
        got.append(answers())
        return None
    attr = ctypes.create_string_buffer(256)
    tid = ctypes.c_ulong()
    assert libc.pthread_attr_init(attr) == 0
    assert libc.pthread_attr_setstacksize(attr, ctypes.c_size_t(size)) == 0
    assert libc.pthread_create(ctypes.byref(tid), attr, start, None) == 0
    assert libc.pthread_join(tid, None) == 0
    return got[0]

print(json.dumps({run}))
"""

STACKS = {
    "thread of 256 KiB": ("on_thread(256 * 1024)", None),
    "thread of 256 KiB made by C code": ("on_c_thread(256 * 1024)", None),
    "main thread under ulimit -s 512": ("answers()", 512),
    "900 calls deep under ulimit -s 768": ("at_depth(900)", 768),
}


def run_fresh(code, ulimit_kib=None, unshare=False, timeout=300):
    """`code` in a fresh interpreter, under `ulimit -s` where given, in a mount
    namespace of its own without /proc where asked."""
    python = [sys.executable, "-c", textwrap.dedent(code)]
    prefix = f"ulimit -s {ulimit_kib} && " if ulimit_kib else ""
    if unshare:
        prefix = "mount -t tmpfs none /proc && " + prefix
        argv = ["unshare", "-m", "sh", "-c", prefix + 'exec "$@"', "sh", *python]
    else:
        argv = ["sh", "-c", prefix + 'exec "$@"', "sh", *python]
    return subprocess.run(argv, capture_output=True, text=True, env=_env(), timeout=timeout)


@pytest.fixture(scope="module")
def on_a_full_stack():
    proc = run_fresh(FAMILIES.format(reference=REFERENCE, run="answers()"))
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()[-1]


@pytest.mark.parametrize("stack", STACKS, ids=list(STACKS))
def test_every_family_answers_on_a_small_stack(on_a_full_stack, stack):
    run, ulimit_kib = STACKS[stack]
    proc = run_fresh(FAMILIES.format(reference=REFERENCE, run=run), ulimit_kib)
    assert proc.returncode == 0, proc.stderr
    got, full = json.loads(proc.stdout.splitlines()[-1]), json.loads(on_a_full_stack)
    assert got == full
    # The twins answer here too, and the same.
    assert got["workflow"] == got["workflow twin"] == repr([True, ["a"], 3, 0])
    assert got["converter"] == got["converter twin"]
    assert got["updater"] == got["updater twin"]
    assert got["pickle"].startswith("[['a', 'b'], ")
    assert got["command line"].startswith("[0, ")


# A cycle of native calls: the updater's answer check is the updater itself.
CYCLE = """
import orvane.analysis.update as U
U.validate_result = U.rabi_update
try:
    U.rabi_update({}, {})
except RecursionError:
    print("RecursionError")
"""

# The main thread's first call comes while no descriptor is free, so that its stack's
# bounds cannot be read then; the deep cycle comes after.
NO_DESCRIPTOR_FIRST = """
import os, resource, sys
import orvane.analysis.update as U
from orvane.core.workflow.dag import DAG
sys.setrecursionlimit(20000)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))
held = []
try:
    while True:
        held.append(os.open(os.devnull, os.O_RDONLY))
except OSError:
    pass
DAG().is_complete()
for fd in held:
    os.close(fd)
""" + CYCLE

LIMIT_LOWERED = """
import resource, sys
from orvane.core.workflow.dag import DAG
DAG().is_complete()
soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, hard))
sys.setrecursionlimit(20000)
""" + CYCLE


@pytest.mark.parametrize(
    "code, expected",
    [(NO_DESCRIPTOR_FIRST, ["RecursionError"]),
     (LIMIT_LOWERED, ["RecursionError"])],
    ids=["first call with no descriptor free", "stack limit lowered after the first call"],
)  # fmt: skip
def test_deep_native_cycles_end_in_recursion_error(code, expected):
    proc = run_fresh(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == expected


# Tasks that each run a workflow of their own, one inside the other, under a raised
# limit: 5,000 deep, which the plain-Python workflow completes on an 8 MiB stack (on
# 3.10 too, where each of its calls takes C stack); its answer in the same process.
NESTED_ENGINES = """
import sys
sys.path.insert(0, {reference!r})
sys.setrecursionlimit(1000000)
import orvane.core.workflow.engine as engine, orvane.core.workflow.task as task
import wfref.core.workflow.engine as ref_engine, wfref.core.workflow.task as ref_task

def nested(engine, task, depth):
    left = [depth]
    class Task(task.BaseTask):
        def __init__(self, task_id, config=None):
            super().__init__(config)
            self.task_id = task_id
        def execute(self, context):
            if left[0]:
                left[0] -= 1
                if run() != 1:
                    raise RuntimeError("the inner workflow failed")
            return task.TaskResult(success=True)
    def run():
        e = engine.WorkflowEngine(Task)
        e.load_strategy({{"tasks": {{"t": {{}}}}}})
        e.run()
        return e.get_results()["completed"]
    return run()

for depth in (50, {depth}):
    print(nested(ref_engine, ref_task, depth), nested(engine, task, depth))
"""


def can_hide_proc():
    if not shutil.which("unshare"):
        return False
    probe = run_fresh("import os; print(os.path.exists('/proc/self/maps'))", unshare=True)
    return probe.returncode == 0 and probe.stdout.strip() == "False"


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux mount namespaces")
def test_without_proc():
    if not can_hide_proc():
        # (no mount namespace of our own here, or a sanitizer runtime that needs /proc)
        pytest.skip("no interpreter starts here with /proc hidden")
    # The main thread's bounds cannot be read: an estimate stands in.
    proc = run_fresh(CYCLE, ulimit_kib=1024, unshare=True)
    assert (proc.returncode, proc.stdout.strip()) == (0, "RecursionError"), proc.stderr
    proc = run_fresh(NESTED_ENGINES.format(reference=REFERENCE, depth=5000), ulimit_kib=8192, unshare=True)
    assert proc.returncode == 0, proc.stderr
    lines = [line.split() for line in proc.stdout.splitlines()]
    # Where the plain-Python workflow completes, so does the package's, or its
    # deepest task fails with RecursionError; never a crash.
    assert lines[0] == ["1", "1"]
    assert lines[1][0] == "1" and lines[1][1] in ("0", "1")
