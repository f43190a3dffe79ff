"""Repeated calls keep memory flat and leave the reference counts of their inputs alone."""

import contextlib
import gc
import inspect
import os
import sys

import pytest

from conftest import load_reference, run_python

# Under the sanitizer run, the allocator keeps freed blocks in quarantine, so the
# resident size says nothing; reference counts and live objects still do.
SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))


def rss_bytes():
    """The resident set size of this process now."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, IndexError):
        import resource

        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def tracked(inputs):
    """The objects under `inputs` whose reference counts a leak would move: the
    inputs themselves and, walked recursively, the containers and arrays under them
    and the texts held in lists (qubit names). Texts used as mapping keys or values
    are left out: literals are interned and shared with the rest of the process."""
    seen, out, stack = set(), [], [(obj, True) for obj in inputs]
    while stack:
        obj, keep_text = stack.pop()
        if id(obj) in seen or obj is None or isinstance(obj, (bool, int, float)):
            continue
        if isinstance(obj, str) and not keep_text:
            continue
        seen.add(id(obj))
        out.append(obj)
        if isinstance(obj, dict):
            stack.extend((value, False) for value in obj.values())
        elif isinstance(obj, (list, tuple)):
            stack.extend((item, True) for item in obj)
    return out


def assert_flat(call, inputs=(), n=20000, per_call=16, slack=1 << 20, objects=200, warmup=None,
                windows=1):
    """Calls `call()` n times (after a warm-up) and checks that the resident size
    grows by at most `slack` + `per_call` bytes a call, that the number of live
    gc-tracked objects grows by at most `objects`, and that every object under
    `inputs` keeps its reference count.

    With `windows` > 1 the n calls are repeated that many times and the resident
    size is judged on the window that grew least: a leak grows every window, while
    the allocator taking a new arena (a step of a few hundred KB that later windows
    reuse) grows only one."""
    if SANITIZED:
        n = max(n // 10, 200)
    if warmup is None:
        warmup = min(max(n // 20, 50), 1000)
    for _ in range(warmup):
        call()
    watched = tracked(inputs)
    gc.collect()
    before = [sys.getrefcount(o) for o in watched]
    live = len(gc.get_objects())
    growths = []
    for _ in range(windows):
        rss = rss_bytes()
        for _ in range(n):
            call()
        gc.collect()
        growths.append(rss_bytes() - rss)
    grown = min(growths)
    live_grown = len(gc.get_objects()) - live
    after = [sys.getrefcount(o) for o in watched]
    moved = [(type(o).__name__, repr(o)[:60], b, a) for o, b, a in zip(watched, before, after) if a != b]
    assert not moved, f"reference counts moved: {moved}"
    assert live_grown <= objects, f"{live_grown} more live objects after {n * windows} calls"
    if not SANITIZED:
        assert grown <= slack + per_call * n, (
            f"resident size grew by {grown} bytes over {n} calls (windows: {growths})"
        )


def swallow(fn, *exc):
    """A callable that calls fn() and swallows the expected exceptions."""

    def call():
        try:
            fn()
        except exc:
            pass

    return call


@pytest.fixture
def quiet():
    """stdout pointed at the null device (typer.echo writes there)."""
    with open(os.devnull, "w") as null, contextlib.redirect_stdout(null):
        yield


# --- the helper itself catches what it is meant to catch --------------------------


def test_helper_sees_a_reference_leak():
    box = []
    item = ["x"]
    with pytest.raises(AssertionError, match="reference counts moved"):
        assert_flat(lambda: box.append(item), [item], n=100)


GROWING_MEMORY = """
import sys
sys.path.insert(0, {tests!r})
from test_hardening_leaks import assert_flat
box = []
for windows in (1, 3):
    try:
        assert_flat(lambda: box.append(bytearray(4096)), n=2000, objects=10**9, windows=windows)
    except AssertionError as exc:
        print("caught:", exc)
"""


@pytest.mark.skipif(SANITIZED, reason="resident size is not checked under the sanitizer")
def test_helper_sees_growing_memory():
    # In a fresh interpreter: memory that earlier tests freed stays resident
    # and would absorb the growth.
    tests = os.path.dirname(os.path.abspath(__file__))
    proc = run_python(GROWING_MEMORY.format(tests=tests))
    assert proc.stdout.count("caught: resident size grew") == 2, proc.stdout


# --- command line and the native function type --------------------------------------


@pytest.fixture
def cli():
    import orvane.cli.cli as module

    return module


def test_hello_calls_stay_flat(cli, quiet):
    name = "".join(["Gr", "ace"])
    user = "".join(["Ad", "a"])
    assert_flat(lambda: cli.hello(name, user), [name, user])
    assert_flat(lambda: cli.hello(content=name, user=None), [name])


def test_hello_exit_path_stays_flat(cli, quiet):
    import typer

    user = "".join(["ex", "it"])
    assert_flat(swallow(lambda: cli.hello("World", user), typer.Exit), [user])


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("a", "b", "c"), {}),  # too many
        ((), {"nobody": 1}),  # unknown keyword
        (("a",), {"content": "b"}),  # given twice
    ],
)
def test_refused_calls_stay_flat(cli, quiet, args, kwargs):
    args = tuple("".join([a, "!"]) for a in args)
    assert_flat(swallow(lambda: cli.hello(*args, **kwargs), TypeError), [args, kwargs])


def test_function_introspection_stays_flat(cli):
    fn = cli.hello

    def look():
        inspect.signature(fn)
        fn.__defaults__, fn.__annotations__, fn.__globals__, fn.__dict__
        fn.__get__(object(), object)

    assert_flat(look, [fn], n=5000)


def test_main_entry_stays_flat(cli, quiet, monkeypatch):
    import typer

    monkeypatch.setattr(sys, "argv", ["orvane", "hello", "--user", "Ada"])
    assert_flat(swallow(cli.main, SystemExit, typer.Exit), n=500, per_call=64)


# --- imports -------------------------------------------------------------------------

IMPORT_LOOP = """
import gc, importlib, json, os, sys, typing
sys.path.insert(0, {tests!r})
from test_hardening_leaks import assert_flat
names = {names!r}
for name in names:
    importlib.import_module(name)

def again():
    for name in names:
        for key in [k for k in sys.modules if k == name or k.startswith(name + ".")]:
            del sys.modules[key]
        importlib.import_module(name)
    # typing keeps the latest parameterized aliases (Dict[str, TaskResult], ...)
    # in bounded caches; they would hold the previous classes for a while.
    for clear in typing._cleanups:
        clear()

assert_flat(again, n={n}, per_call=2048, objects=2000, warmup={n}, windows=3)
print("ok")
"""


@pytest.mark.parametrize(
    "names",
    [
        ["orvane"],
        ["orvane.cli.cli"],
        ["orvane.core"],
        ["orvane.analysis.format"],
        ["orvane.core.workflow.engine", "orvane.core.workflow.state_machine"],
    ],
    ids=lambda names: names[0],
)
def test_repeated_imports_stay_flat(names):
    tests = os.path.dirname(os.path.abspath(__file__))
    proc = run_python(IMPORT_LOOP.format(tests=tests, names=names, n=300))
    assert proc.stdout.strip().endswith("ok")


# --- converters ----------------------------------------------------------------------


records = load_reference("records")


@pytest.fixture(scope="module")
def fmt():
    import orvane.analysis.format as module

    return module


def converter(fmt, name, rec):
    fn = getattr(fmt, name)
    fn(rec)
    return fn


@pytest.mark.parametrize("name", records.CONVERTERS)
def test_converter_calls_stay_flat(fmt, name):
    rec = records.record_for(name, qubits=3, points=21)
    fn = converter(fmt, name, rec)
    assert_flat(lambda: fn(rec), [rec], n=10000)


def _broken_records(name):
    """Records the converter refuses: a missing data keyword (the message lists the
    keys present), a blank qubit name, and a non-text qubit name."""
    base = records.record_for(name, qubits=2, points=9)
    no_key = {"meta": base["meta"], "data": {"".join(["other", "_key"]): 1}}
    blank = {"meta": {**base["meta"], "other": {**base["meta"]["other"], "qubits": ["Q1", "  "]}},
             "data": base["data"]}
    number = {"meta": {**base["meta"], "other": {**base["meta"]["other"], "qubits": [7, "Q2"]}},
              "data": base["data"]}
    return [no_key, blank, number]


@pytest.mark.parametrize("name", records.CONVERTERS)
def test_refused_records_stay_flat(fmt, name):
    broken = _broken_records(name)
    converter(fmt, name, records.record_for(name))

    def call():
        for rec in broken:
            try:
                getattr(fmt, name)(rec)
            except Exception:  # noqa: BLE001 - each converter refuses in its own words
                pass

    assert_flat(call, broken, n=2000, per_call=48)


# --- the workflow engine -----------------------------------------------------------


def test_engine_runs_stay_flat(workflow, monkeypatch):
    import logging

    # pytest keeps every captured record; the failure lines would pile up there.
    monkeypatch.setattr(logging.getLogger("orvane.core.workflow.engine"), "disabled", True)
    TaskResult, BaseTask = workflow.TaskResult, workflow.BaseTask

    class Task(BaseTask):
        def __init__(self, task_id):
            super().__init__()
            self.task_id = task_id

        def execute(self, context):
            if self.task_id == "bad":
                raise RuntimeError("".join(["bo", "om"]))
            context.set(self.task_id, self.task_id)
            return TaskResult(success=True, metrics={"score": 0.5})

    strategy = {
        "tasks": {
            "a": {},
            "b": {"dependencies": ["a"]},
            "c": {"dependencies": ["a"]},
            "bad": {"dependencies": ["b"]},
            "after": {"dependencies": ["bad"]},
        },
        "transitions": [
            {"from": "c", "to": "d", "type": "condition", "condition": "gte",
             "metric_key": "score", "threshold": 0.1},
            {"from": "a", "to": "a", "type": "loop", "max_iterations": 2},
        ],
    }
    initial = {"qubits": ["Q1"]}

    def run():
        engine = workflow.WorkflowEngine(Task)
        engine.load_strategy(strategy)
        engine.run(initial)
        engine.get_results()

    assert_flat(run, [strategy, initial], n=2000, per_call=64)


# --- updaters and the pickle reader -------------------------------------------------


@pytest.fixture(scope="module")
def update():
    import orvane.analysis.update as module

    return module


@pytest.fixture
def no_log():
    """Logging switched off for the loop: pytest keeps every captured record."""
    import logging

    logging.disable(logging.CRITICAL)
    yield
    logging.disable(logging.NOTSET)


def _q(i):
    return "".join(["Q", str(i)])


def _updater_calls():
    """(name, args, kwargs) per updater: an answer every qubit of which is accepted,
    and one that each refuses along its own paths (short lists, low confidences,
    NaN values, a failed status)."""
    image = {"image": {_q(1): (), _q(2): ()}}
    nan = float("nan")

    def answer(**fields):
        return {"results": [{"status": "".join(["succ", "ess"]), **fields}]}

    good = {
        "optpipulse_update": answer(params=[[2.1, 2.0], [2.2]], confs=[[0.9, 0.8], [0.95]]),
        "drag_update": answer(intersections_list=[[[0.2, 0.5]], [[0.3, 0.5]]],
                              intersections_confs_list=[[0.9], [0.8]]),
        "s21_update": answer(peaks=[[3], [4]], confs=[[0.9], [0.8]], freqs_list=[[1e5], [2e5]]),
        "spectrum_update": answer(peaks_list=[[4.1e9], [4.2e9]], confidences_list=[[0.9], [0.8]]),
        "ramsey_update": answer(params_list=[[1, 2, 3, 1.5e7], [1, 2, 3, 1.3e7]], r2_list=[0.9, 0.95]),
        "singleshot_update": answer(threshold_list=[0.1, 0.2], sep_score_list=[0.9, 0.8],
                                    phi_list=[0.5, 0.6]),
        "s21multi_update": answer(peaks=[[1, 2]], confs=[[0.9, 0.85]], freqs_list=[[6.5e9, 5.5e9]]),
        "powershift_update": answer(q_list=[_q(1), _q(2)], confs=[0.9, 0.8],
                                    keypoints_list=[[[1, 0.2], [2, 0.3], [3, 0.5]], [[1, 0.4], [2, 0.5]]]),
        "rabi_update": answer(peaks=[[0.42], [0.4]], confs=[[0.9], [0.8]]),
        "delta_update": answer(params=[[0.13], [0.14]], confs=[[0.9], [0.8]]),
    }  # fmt: skip
    refused = {
        "optpipulse_update": answer(params=[[nan], [2.2]], confs=[[0.9], [0.1]]),
        "drag_update": answer(intersections_list=[[[nan]], []], intersections_confs_list=[[0.9], []]),
        "s21_update": answer(peaks=[[3]], confs=[[0.9], [0.1]], freqs_list=[[nan], [2e5]]),
        "spectrum_update": answer(peaks_list=[[nan], [4.2e9]], confidences_list=[[0.9], [nan]]),
        "ramsey_update": answer(params_list=[[1, 2], [1, 2, 3, -1.0]], r2_list=[0.9, 0.95]),
        "singleshot_update": answer(threshold_list=[nan], sep_score_list=[nan, 0.01], phi_list=[0.5, 0.6]),
        "s21multi_update": answer(peaks=[[1, 2]], confs=[[0.9, nan]], freqs_list=[[9.5e9, 5.5e9]]),
        "powershift_update": answer(q_list=[_q(1), _q(2)], confs=[0.1, 0.8], keypoints_list=[[], [[1, -1.0]]]),
        "rabi_update": {"results": [{"status": "".join(["fai", "led"])}]},
        "delta_update": answer(params=[(0.13,), [0.14, 0.2]], confs=[[0.9], [0.8]]),
    }  # fmt: skip
    for name in good:
        lead = () if name == "s21multi_update" else (image,)
        yield name, "good", lead + (good[name],)
        yield name, "refused", lead + (refused[name],)


@pytest.mark.parametrize("name, case, args", list(_updater_calls()), ids=lambda v: v if isinstance(v, str) else "")
def test_updater_calls_stay_flat(update, no_log, name, case, args):
    fn = getattr(update, name)
    out = fn(*args)
    assert bool(out) == (case == "good"), out
    assert_flat(lambda: fn(*args), args, n=20000)


@pytest.fixture(scope="module")
def utils():
    import orvane.analysis.utils as module

    return module


def test_pickle_reader_calls_stay_flat(utils, quiet, tmp_path):
    import pickle

    import numpy as np

    good = tmp_path / "record.pkl"
    with open(good, "wb") as fh:
        pickle.dump({"meta": {"other": {"qubits": ["Q1"]}}, "data": {"iq_avg": np.ones((4, 1))}}, fh)
    refused = tmp_path / "refused.pkl"
    with open(refused, "wb") as fh:
        pickle.dump({"call": os.getcwd}, fh)  # a global outside the record allow-list
    listed = tmp_path / "list.pkl"
    with open(listed, "wb") as fh:
        pickle.dump([1, 2], fh)  # no keys: refused after loading
    paths = [str(good), str(refused), str(listed), str(tmp_path / "missing.pkl")]
    assert utils.get_pkl_content(paths[0]) is not None
    assert [utils.get_pkl_content(p) for p in paths[1:]] == [None, None, None]
    for path in paths:
        assert_flat(lambda: utils.get_pkl_content(path), [path], n=20000, per_call=32)
