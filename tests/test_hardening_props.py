"""Malformed input thrown at the converters and the workflow classes: each call either
gives its specified result or raises an ordinary Python exception; nothing crashes and
nothing is left corrupted."""

import logging
import math
import os

import numpy as np
import pytest
import scipy  # noqa: F401 (the converters need it: a missing scipy fails here)
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from conftest import load_reference

pytestmark = [
    pytest.mark.filterwarnings("ignore:Casting complex values:Warning"),
    pytest.mark.filterwarnings("ignore::RuntimeWarning"),
]

SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))


# A longer hunt: ORVANE_PROPS_SCALE=20 runs twenty times the examples.
SCALE = float(os.environ.get("ORVANE_PROPS_SCALE", "1"))


def _examples(n):
    n = max(int(n * SCALE), 1)
    return max(n // 3, 10) if SANITIZED else n


def bounded(n):
    return settings(
        max_examples=_examples(n),
        deadline=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much,
                               HealthCheck.data_too_large],
        database=None,
    )


records = load_reference("records")
CONVERTERS = records.CONVERTERS


@pytest.fixture(scope="module")
def fmt():
    import orvane.analysis.format as module

    return module


class Boom(Exception):
    """What the hostile objects raise."""


def outcome(fn, *args):
    """The result of fn(*args), or the exception it raised. A SystemError means the
    native side broke the C-API contract (an error without an exception, or a result
    with one set) and fails the test; BaseExceptions other than Exception go through."""
    try:
        return fn(*args)
    except SystemError:
        raise
    except Exception as exc:  # noqa: BLE001 - any ordinary exception is acceptable
        return exc


def check_converted(out, qubits=None):
    """A converter's specified result: {"image": {name: tuple/list of arrays}}. (Which
    names become keys is each converter's own rule, tested with the converter.)"""
    if isinstance(out, Exception):
        return
    assert type(out) is dict and list(out) == ["image"]
    assert type(out["image"]) is dict
    for name, entry in out["image"].items():
        assert isinstance(entry, (tuple, list))
        for item in entry:
            # rb_convert's entry is the cycle array and a list of two arrays
            parts = item if isinstance(item, list) else [item]
            assert parts and all(isinstance(part, np.ndarray) for part in parts), entry


# --- hostile objects -------------------------------------------------------------------


class RaisingGetitem(dict):
    def __getitem__(self, key):
        raise Boom("getitem")


class RaisingContains(dict):
    def __contains__(self, key):
        raise Boom("contains")


class RaisingKeys(dict):
    def keys(self):
        raise Boom("keys")


class PlainMapping:
    """A mapping that is not a dict: item access only."""

    def __init__(self, inner):
        self._inner = inner

    def __getitem__(self, key):
        return self._inner[key]

    def __contains__(self, key):
        return key in self._inner

    def keys(self):
        return self._inner.keys()

    def get(self, key, default=None):
        return self._inner.get(key, default)

    def __iter__(self):
        return iter(self._inner)

    def __len__(self):
        return len(self._inner)


class EqRaises:
    """Hashes like a data keyword, so a mapping lookup compares with it."""

    def __init__(self, like):
        self._like = like

    def __hash__(self):
        return hash(self._like)

    def __eq__(self, other):
        raise Boom("eq")


class StripRaises(str):
    def strip(self, *args):
        raise Boom("strip")


class StripGivesNumber(str):
    def strip(self, *args):
        return 5


class FormatRaises(str):
    """A text that refuses to be rendered (into a log line, say)."""

    def strip(self, *args):
        return self

    def __format__(self, spec):
        raise Boom("format")

    def __str__(self):
        raise Boom("str")


class ArrayRaises:
    def __array__(self, *args, **kwargs):
        raise Boom("array")

    def __len__(self):
        raise Boom("len")


class LenRaises(list):
    def __len__(self):
        raise Boom("len")

    def __iter__(self):
        raise Boom("iter")


class RaisingIter:
    def __iter__(self):
        raise Boom("iter")


HOSTILE_NAMES = st.sampled_from(
    [StripRaises("Q1"), StripGivesNumber("Q1"), FormatRaises("Q1"), b"Q1", 7, None, 1.5, "",
     "   ", "Q1", " Q2 ", "量子", "Q\x00", "\ud800", ArrayRaises()]
)  # fmt: skip

DTYPES = st.sampled_from(
    [np.float64, np.float32, np.complex64, np.complex128, np.int8, np.int64, np.uint8,
     np.bool_, np.float16, np.dtype("U3"), np.dtype("O"), np.dtype("M8[s]")]
)  # fmt: skip


def _array_of(dtype):
    shapes = hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=4)
    if dtype == np.dtype("O"):
        elements = st.one_of(st.floats(allow_nan=True), st.none(), st.text(max_size=2))
        return hnp.arrays(dtype, shapes, elements=elements)
    if dtype.kind in "fc":
        return hnp.arrays(dtype, shapes, elements=st.sampled_from([0.0, 1.0, -2.5, math.nan, math.inf, -math.inf]))
    return hnp.arrays(dtype, shapes)


ARRAYS = DTYPES.map(np.dtype).flatmap(_array_of)
ODD_VALUES = st.one_of(
    ARRAYS,
    st.lists(st.floats(allow_nan=True), max_size=5),
    st.lists(st.lists(st.integers(-3, 3), max_size=3), max_size=3),  # ragged
    st.sampled_from([None, 1, 2.5, 1 + 2j, "abc", b"x", (), [], {}, ArrayRaises(), LenRaises([1.0]),
                     RaisingIter(), np.float64(math.nan), np.array(1.0), np.empty((0,))]),
)  # fmt: skip
AXIS_NAMES = st.sampled_from(["delay", "amp", "drive_amp", "freq", "bias", "read_bias", "lamb", "cycle", "other"])
DATA_KEYS = st.sampled_from(["population", "iq_avg", "iq", "IQ", "other"])


def wrap_mapping(kind, inner):
    if kind == "dict":
        return inner
    if kind == "getitem":
        return RaisingGetitem(inner)
    if kind == "contains":
        return RaisingContains(inner)
    if kind == "keys":
        return RaisingKeys(inner)
    return PlainMapping(inner)


MAPPING_KINDS = st.sampled_from(["dict", "dict", "dict", "getitem", "contains", "keys", "plain"])


@st.composite
def malformed_records(draw, name):
    """A well-formed record of `name`, then a few of its parts replaced by odd values."""
    rec = records.record_for(name, qubits=draw(st.integers(0, 3)), points=draw(st.integers(0, 6)),
                             rows=draw(st.integers(1, 4)), shots=draw(st.integers(1, 5)))
    meta, other, data = rec["meta"], rec["meta"]["other"], rec["data"]
    axis = meta.get("axis", {})
    eq_key = False
    for _ in range(draw(st.integers(0, 4))):
        what = draw(st.sampled_from(["name", "names", "axis", "axis-def", "data", "data-key",
                                     "drop", "eq-key", "signal"]))
        if what == "name" and type(other.get("qubits")) is list and other["qubits"]:
            other["qubits"][draw(st.integers(0, len(other["qubits"]) - 1))] = draw(HOSTILE_NAMES)
        elif what == "names":
            other["qubits"] = draw(st.sampled_from([None, "Q1", LenRaises(["Q1"]), RaisingIter(),
                                                    ("Q1", "Q2"), 3, {"Q1": 1}]))
        elif what == "axis":
            axis[draw(AXIS_NAMES)] = draw(st.sampled_from([{"def": [1.0]}, {}, None, [1, 2], "def"]))
        elif what == "axis-def" and axis:
            axis[draw(st.sampled_from(sorted(axis)))] = {"def": draw(ODD_VALUES)}
        elif what == "data":
            data[draw(DATA_KEYS)] = draw(ODD_VALUES)
        elif what == "data-key":
            for key in list(data):
                if draw(st.booleans()):
                    del data[key]
        elif what == "drop":
            target, key = draw(st.sampled_from([(rec, "meta"), (rec, "data"), (meta, "other"),
                                                (meta, "axis"), (other, "qubits")]))
            target.pop(key, None)
        elif what == "eq-key":
            eq_key = True
        elif what == "signal":
            other["signal"] = draw(st.sampled_from([None, 5, "IQ", "Population", StripRaises("x")]))
    absent = [k for k in ("population", "iq_avg", "iq") if k not in data]
    if eq_key and absent:  # a lookup of that keyword then compares with this key
        data[EqRaises(draw(st.sampled_from(absent)))] = 1.0
    if "meta" in rec and "axis" in rec["meta"]:
        rec["meta"]["axis"] = wrap_mapping(draw(MAPPING_KINDS), axis)
    if "data" in rec:
        rec["data"] = wrap_mapping(draw(MAPPING_KINDS), data)
    if "meta" in rec:
        rec["meta"] = wrap_mapping(draw(MAPPING_KINDS), rec["meta"])
    return wrap_mapping(draw(MAPPING_KINDS), rec)


@pytest.mark.parametrize("name", CONVERTERS)
def test_converters_take_malformed_records(fmt, name):
    converter = getattr(fmt, name)

    @bounded(60)
    @given(malformed_records(name))
    def run(rec):
        check_converted(outcome(converter, rec))

    run()


@pytest.mark.parametrize("name", CONVERTERS)
def test_converters_take_odd_arrays(fmt, name):
    """Well-formed records whose data and axis values are odd arrays (any dtype, 0-d,
    empty, NaN/inf, up to four dimensions)."""
    converter = getattr(fmt, name)
    base = records.record_for(name, qubits=2, points=3)

    @bounded(60)
    @given(st.data())
    def run(data):
        rec = {"meta": {"other": dict(base["meta"]["other"])}, "data": {}}
        if "axis" in base["meta"]:
            rec["meta"]["axis"] = {
                k: {"def": data.draw(st.one_of(st.just(v["def"]), ARRAYS), label=k)}
                for k, v in base["meta"]["axis"].items()
            }
        for key in base["data"]:
            rec["data"][key] = data.draw(ARRAYS, label=key)
        check_converted(outcome(converter, rec))

    run()


class FailingNumpy:
    """Stands in for the module-level `np`: forwards to numpy, but the `fail_at`-th
    use of one of its functions raises (or returns a hostile value)."""

    def __init__(self, fail_at, mode):
        self._count = 0
        self._fail_at = fail_at
        self._mode = mode

    def __getattr__(self, name):
        value = getattr(np, name)
        if not callable(value) or isinstance(value, type) and issubclass(value, np.generic):
            if self._mode == "attr":
                self._count += 1
                if self._count == self._fail_at:
                    raise Boom(f"np.{name}")
            return value

        def call(*args, **kwargs):
            self._count += 1
            if self._count == self._fail_at:
                if self._mode == "raise":
                    raise Boom(f"np.{name}")
                return ArrayRaises() if self._mode == "hostile" else None
            return value(*args, **kwargs)

        return call


@pytest.mark.parametrize("name", CONVERTERS)
def test_converters_survive_a_failing_numpy(fmt, name, monkeypatch):
    converter = getattr(fmt, name)
    rec = records.record_for(name, qubits=2, points=4)
    want = converter(rec)

    @bounded(40)
    @given(st.integers(1, 40), st.sampled_from(["raise", "hostile", "none", "attr"]))
    def run(fail_at, mode):
        monkeypatch.setattr(fmt, "np", FailingNumpy(fail_at, mode))
        try:
            check_converted(outcome(converter, rec))
        finally:
            monkeypatch.setattr(fmt, "np", np)

    run()
    again = converter(rec)
    assert list(again["image"]) == list(want["image"])


# --- logging handlers and rebound names mid-call ----------------------------------------


class RaisingHandler(logging.Handler):
    def handle(self, record):
        raise Boom("handler")


class RaisingFilter(logging.Filter):
    def filter(self, record):
        raise Boom("filter")


@pytest.mark.parametrize("name", CONVERTERS)
@pytest.mark.parametrize("how", ["handler", "filter", "logging-name", "info-name", "np-name", "scipy-name"])
def test_converters_under_hostile_logging_and_names(fmt, name, how, monkeypatch):
    converter = getattr(fmt, name)
    rec = records.record_for(name, qubits=2, points=4)
    want = converter(rec)
    root = logging.getLogger()
    if how == "handler":
        monkeypatch.setattr(root, "level", logging.INFO)
        handler = RaisingHandler()
        root.addHandler(handler)
    elif how == "filter":
        monkeypatch.setattr(root, "level", logging.INFO)
        flt = RaisingFilter()
        root.addFilter(flt)
    elif how == "logging-name":
        monkeypatch.setattr(fmt, "logging", 42)
    elif how == "info-name":
        monkeypatch.setattr(fmt, "logging", type("L", (), {"info": staticmethod(lambda *a: (_ for _ in ()).throw(Boom("info")))})())
    elif how == "np-name":
        monkeypatch.setattr(fmt, "np", RaisingGetitem())
    else:
        monkeypatch.setattr(fmt, "scipy", None)
    try:
        got = outcome(converter, rec)
    finally:
        if how == "handler":
            root.removeHandler(handler)
        elif how == "filter":
            root.removeFilter(flt)
        monkeypatch.undo()
    check_converted(got)
    # Nothing corrupted: the record is intact and the next call gives the same result.
    again = converter(rec)
    assert list(again["image"]) == list(want["image"])
    for q, entry in want["image"].items():
        for a, b in zip(entry, again["image"][q]):
            np.testing.assert_array_equal(a, b)


class restored_namespace:
    """Puts a module's namespace back exactly as it was, the order of its names
    included (a deleted and re-added name would otherwise move to the end)."""

    def __init__(self, module):
        self.namespace = module.__dict__
        self.saved = dict(self.namespace)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.namespace.clear()
        self.namespace.update(self.saved)


class Rebinding(logging.Handler):
    """On its first record, rebinds (or deletes) a name of the converter's module."""

    def __init__(self, module, name, value):
        super().__init__(logging.DEBUG)
        self.args_ = (module, name, value)
        self.fired = False

    def emit(self, record):
        if not self.fired:
            self.fired = True
            module, name, value = self.args_
            if value is DELETE:
                delattr(module, name)
            else:
                setattr(module, name, value)


DELETE = object()


@pytest.mark.parametrize("name", CONVERTERS)
@pytest.mark.parametrize(
    "target, value",
    [("np", DELETE), ("np", RaisingGetitem()), ("np", None), ("logging", DELETE),
     ("logging", 3), ("scipy", DELETE), ("t1fit_convert", DELETE)],
)  # fmt: skip
def test_converters_when_a_name_is_rebound_mid_call(fmt, name, target, value, monkeypatch):
    """A log handler rebinds a module name while the converter runs (between its
    qubits): the converter raises an ordinary exception or finishes; once the name is
    back, the next call gives the same result as before."""
    converter = getattr(fmt, name)
    rec = records.record_for(name, qubits=3, points=4)
    want = converter(rec)
    root = logging.getLogger()
    monkeypatch.setattr(root, "level", logging.INFO)
    handler = Rebinding(fmt, target, value)
    root.addHandler(handler)
    with restored_namespace(fmt):
        try:
            got = outcome(converter, rec)
        finally:
            root.removeHandler(handler)
            monkeypatch.undo()
    check_converted(got)
    again = converter(rec)
    assert list(again["image"]) == list(want["image"])


# --- workflow classes -------------------------------------------------------------------


IDS = st.one_of(
    st.sampled_from(["a", "b", "c", "d", "A", ""]),
    st.text(max_size=3),
    st.integers(-2, 2),
    st.none(),
    st.tuples(st.integers(0, 1)),
)
ODD = st.one_of(
    st.none(), st.booleans(), st.integers(-(2**70), 2**70), st.floats(allow_nan=True),
    st.text(max_size=4), st.lists(st.integers(0, 3), max_size=2), st.just({}), st.just(ArrayRaises()),
)  # fmt: skip
TYPES = st.one_of(
    st.sampled_from(["success", "FAILURE", "Condition", "loop", "LOOP", "jump", ""]),
    st.integers(0, 3), st.none(), st.just(StripRaises("success")),
)  # fmt: skip
CONDITIONS = st.one_of(st.sampled_from(["gte", "lt", "gt", "lte", "eq", "GTE", "ne"]), ODD)
METRICS = st.dictionaries(st.sampled_from(["score", "fidelity", "x"]), ODD, max_size=3)


@st.composite
def strategies(draw):
    tasks = {}
    for tid in draw(st.lists(IDS, max_size=6)):
        try:
            hash(tid)
        except TypeError:
            continue
        settings_ = draw(st.one_of(
            st.just({}),
            st.fixed_dictionaries({"dependencies": st.one_of(st.lists(IDS, max_size=3), ODD)}),
            st.sampled_from([None, 5, "deps", RaisingGetitem()]),
        ))  # fmt: skip
        tasks[tid] = settings_
    transitions = []
    for _ in range(draw(st.integers(0, 4))):
        rule = {}
        for key, values in (("from", IDS), ("to", IDS), ("type", TYPES), ("condition", CONDITIONS),
                            ("metric_key", st.one_of(st.sampled_from(["score", "fidelity"]), ODD)),
                            ("threshold", ODD), ("max_iterations", ODD)):
            if draw(st.integers(0, 5)):
                rule[key] = draw(values)
        transitions.append(rule)
    strategy = {}
    if draw(st.integers(0, 5)):
        strategy["tasks"] = tasks
    if draw(st.integers(0, 5)):
        strategy["transitions"] = draw(st.sampled_from([transitions, transitions, tuple(transitions), None, 3]))
    return strategy


BEHAVIOURS = st.sampled_from(["ok", "fail", "raise", "none", "dict", "metrics", "next", "updates"])


def make_task_class(workflow, behaviours, metrics):
    class Task(workflow.BaseTask):
        def __init__(self, task_id):
            super().__init__()
            self.task_id = task_id

        def execute(self, context):
            kind = behaviours.get(self.task_id, "ok")
            if kind == "raise":
                raise Boom(f"task {self.task_id!r}")
            if kind == "none":
                return None
            if kind == "dict":
                return {"success": True}
            if kind == "fail":
                return workflow.TaskResult(success=False, error="bad")
            if kind == "next":
                return workflow.TaskResult(success=True, next_tasks=["a", "zz", "zz"])
            if kind == "updates":
                return workflow.TaskResult(success=True, updates={"k": 1})
            return workflow.TaskResult(success=True, metrics=metrics)

    return Task


@bounded(150)
@given(strategies(), st.dictionaries(IDS.filter(lambda v: not isinstance(v, list)), BEHAVIOURS, max_size=6),
       METRICS, st.one_of(st.none(), st.just({}), st.just({"qubit_ids": ["Q1"]}), ODD))
def test_engine_takes_random_strategies(workflow, strategy, behaviours, metrics, initial):
    logging.getLogger("orvane.core.workflow.engine").disabled = True
    try:
        engine = workflow.WorkflowEngine(make_task_class(workflow, behaviours, metrics))
        loaded = outcome(engine.load_strategy, strategy)
        if isinstance(loaded, Exception):
            return
        context = outcome(engine.run, initial)
        if isinstance(context, Exception):
            return
        assert context is engine.context
        summary = engine.get_results()
        assert summary["total_tasks"] == len(engine.dag.nodes)
        assert summary["completed"] + summary["failed"] + summary["skipped"] <= summary["total_tasks"]
        assert summary["history"] is context.task_history
        for entry in context.task_history:
            assert list(entry) == ["task_id", "result", "timestamp"]
    finally:
        logging.getLogger("orvane.core.workflow.engine").disabled = False


@bounded(150)
@given(st.one_of(TYPES, ODD), st.one_of(IDS, ODD), st.one_of(IDS, ODD), CONDITIONS,
       st.one_of(st.sampled_from(["score", "fidelity"]), ODD), ODD, ODD, st.one_of(st.booleans(), ODD),
       METRICS)
def test_rules_and_evaluators_take_odd_fields(workflow, kind, src, dst, condition, metric_key, threshold,
                                              max_iterations, success, metrics):
    from orvane.core.workflow import transition

    member = outcome(transition.TransitionType, kind)
    rule = outcome(
        transition.TransitionRule, src, dst, member, condition, metric_key, threshold, max_iterations
    )
    if isinstance(rule, Exception):
        return
    result = outcome(lambda: workflow.TaskResult(success=success, metrics=metrics))
    if isinstance(result, Exception):
        return
    context = workflow.WorkflowContext()
    verdict = outcome(transition.ConditionEvaluator().evaluate, rule, result, context)
    assert isinstance(verdict, (bool, Exception)), verdict
    machine = workflow.StateMachine() if hasattr(workflow, "StateMachine") else None
    if machine is None:
        return
    machine.register_evaluator(transition.TransitionType.CONDITION, transition.ConditionEvaluator())
    for tid in (src, dst):
        outcome(machine.add_task, tid)
    outcome(machine.add_transition, rule)
    proposed = outcome(machine.get_next_tasks, src, result, context)
    assert isinstance(proposed, (list, Exception)), proposed


@bounded(150)
@given(st.lists(st.tuples(IDS, st.one_of(st.lists(IDS, max_size=3), ODD)), max_size=6),
       st.lists(st.tuples(st.sampled_from(["ready", "running", "done", "fail", "skip", "status"]),
                          IDS, ODD), max_size=8),
       st.one_of(st.sampled_from(["pending", "ready", "running", "completed", "failed", "skipped"]), ODD))
def test_graph_takes_odd_ids_and_statuses(workflow, nodes, steps, status):
    from orvane.core.workflow.dag import DAG

    graph = DAG()
    for tid, deps in nodes:
        outcome(graph.add_node, tid, deps)
    for step, tid, value in steps:
        if step == "ready":
            got = outcome(graph.get_ready_tasks)
            assert isinstance(got, (list, Exception))
        elif step == "running":
            outcome(graph.mark_running, tid)
        elif step == "done":
            outcome(graph.mark_completed, tid, value)
        elif step == "fail":
            outcome(graph.mark_completed, tid, False)
        elif step == "skip":
            outcome(graph.mark_skipped, tid)
        else:
            node = graph.nodes.get(tid) if isinstance(graph.nodes, dict) and _hashable(tid) else None
            if node is not None:
                node.status = status
    for call in (graph.is_complete, graph.get_ready_tasks, graph.visualize):
        outcome(call)
    for tid, _ in nodes:
        outcome(graph.get_task_status, tid)


def _hashable(value):
    try:
        hash(value)
    except TypeError:
        return False
    return True


@bounded(150)
@given(st.one_of(st.sampled_from(["pending", "running", "success", "failed", "skipped", "PENDING"]), ODD),
       st.lists(st.tuples(st.sampled_from(["set", "get", "history", "retry", "inc", "metrics", "qubits"]),
                          st.one_of(IDS, ODD), ODD), max_size=8))
def test_statuses_and_context_take_odd_values(workflow, value, steps):
    outcome(workflow.TaskStatus, value)
    context = workflow.WorkflowContext()
    for step, key, value in steps:
        if step == "set":
            outcome(context.set, key, value)
        elif step == "get":
            outcome(context.get, key, value)
        elif step == "history":
            outcome(context.add_task_history, key, value)
        elif step == "retry":
            outcome(context.get_task_retry, key)
        elif step == "inc":
            outcome(context.increment_task_retry, key)
        elif step == "metrics":
            outcome(context.get_metrics, key)
        else:
            outcome(context.get_qubits)
    task = outcome(lambda: type("T", (workflow.BaseTask,), {"execute": lambda self, c: None})(value))
    if not isinstance(task, Exception):
        result = workflow.TaskResult(success=bool(steps))
        outcome(task.evaluate, result, context)
        outcome(lambda: task.is_complete)


# --- the engine under a raising handler and rebound names --------------------------------


@pytest.mark.parametrize("how", ["handler", "logger-name", "taskresult-name", "dag-name", "datetime-name"])
def test_engine_under_hostile_logging_and_names(workflow, how, monkeypatch):
    from orvane.core.workflow import context as context_module
    from orvane.core.workflow import engine as engine_module

    class Task(workflow.BaseTask):
        def __init__(self, task_id):
            super().__init__()
            self.task_id = task_id

        def execute(self, context):
            if self.task_id == "bad":
                raise Boom("bad")
            return workflow.TaskResult(success=True)

    strategy = {"tasks": {"a": {}, "bad": {"dependencies": ["a"]}, "c": {"dependencies": ["a"]}},
                "transitions": [{"from": "a", "to": "d", "type": "success"}]}
    logger = logging.getLogger("orvane.core.workflow.engine")
    handler = RaisingHandler()
    if how == "handler":
        monkeypatch.setattr(logger, "level", logging.INFO)
        monkeypatch.setattr(logger, "disabled", False)
        logger.addHandler(handler)
    elif how == "logger-name":
        monkeypatch.setattr(engine_module, "logger", object())
    elif how == "taskresult-name":
        monkeypatch.setattr(engine_module, "TaskResult", None)
    elif how == "dag-name":
        monkeypatch.setattr(engine_module, "DAG", RaisingGetitem)
    else:
        monkeypatch.setattr(context_module, "datetime", None)
    try:
        engine = workflow.WorkflowEngine(Task)
        got = outcome(engine.load_strategy, strategy)
        if not isinstance(got, Exception):
            got = outcome(engine.run, None)
    finally:
        logger.removeHandler(handler)
        monkeypatch.undo()
    assert got is None or isinstance(got, (Exception, workflow.WorkflowContext))
    # Nothing corrupted: a fresh engine runs the same strategy normally.
    logger.disabled = True
    try:
        engine = workflow.WorkflowEngine(Task)
        engine.load_strategy(strategy)
        engine.run()
        summary = engine.get_results()
    finally:
        logger.disabled = False
    assert (summary["total_tasks"], summary["completed"], summary["failed"]) == (4, 3, 1)
    assert strategy["tasks"]["bad"] == {"dependencies": ["a"]}


@pytest.mark.parametrize(
    "module_name, target, value",
    [("engine", "logger", None), ("engine", "logger", DELETE), ("engine", "TaskResult", None),
     ("engine", "TaskResult", DELETE), ("engine", "DAG", DELETE), ("context", "datetime", None),
     ("state_machine", "TransitionType", None), ("transition", "TransitionType", DELETE)],
)  # fmt: skip
def test_engine_when_a_name_is_rebound_mid_run(workflow, module_name, target, value, monkeypatch):
    """The first task rebinds a workflow module's name while the engine runs; the run
    ends with an ordinary exception or a context, and afterwards all is as before."""
    import importlib

    module = importlib.import_module(f"orvane.core.workflow.{module_name}")

    class Task(workflow.BaseTask):
        def __init__(self, task_id):
            super().__init__()
            self.task_id = task_id

        def execute(self, context):
            if self.task_id == "a":
                if value is DELETE:
                    delattr(module, target)
                else:
                    setattr(module, target, value)
            if self.task_id == "bad":
                raise Boom("bad")
            return workflow.TaskResult(success=True)

    strategy = {"tasks": {"a": {}, "bad": {"dependencies": ["a"]}, "c": {"dependencies": ["a"]}},
                "transitions": [{"from": "c", "to": "d", "type": "success"}]}
    logger = logging.getLogger("orvane.core.workflow.engine")
    monkeypatch.setattr(logger, "disabled", True)
    engine = workflow.WorkflowEngine(Task)
    engine.load_strategy(strategy)
    with restored_namespace(module):
        got = outcome(engine.run)
    monkeypatch.undo()
    assert isinstance(got, (Exception, workflow.WorkflowContext))
    logger.disabled = True
    try:
        engine = workflow.WorkflowEngine(Task)
        engine.load_strategy(strategy)
        monkeypatch.setattr(Task, "execute", lambda self, context: (
            (_ for _ in ()).throw(Boom("bad")) if self.task_id == "bad" else workflow.TaskResult(success=True)))
        engine.run()
        summary = engine.get_results()
    finally:
        logger.disabled = False
    assert (summary["total_tasks"], summary["completed"], summary["failed"]) == (4, 3, 1)
