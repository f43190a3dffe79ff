"""orvane.core.workflow.context: the record shared by one workflow run."""

import dataclasses
import datetime
import inspect
import typing
from collections import OrderedDict

import pytest

from orvane.core.workflow import context as context_mod
from orvane.core.workflow.context import WorkflowContext
from orvane.core.workflow.task import TaskResult


def test_module_names_and_record_shape():
    own = [k for k in vars(context_mod) if not k.startswith("__")]
    assert own == ["dataclass", "field", "Any", "Dict", "List", "Optional", "datetime",
                   "WorkflowContext"]
    assert context_mod.__doc__ == "Workflow execution context."
    assert context_mod.datetime is datetime.datetime
    assert not hasattr(context_mod, "logger")
    assert dataclasses.is_dataclass(WorkflowContext)
    assert WorkflowContext.__doc__ == "Workflow execution context - shares data between tasks."
    assert WorkflowContext.__hash__ is None
    assert [f.name for f in dataclasses.fields(WorkflowContext)] == [
        "data", "task_history", "retry_counts", "start_time", "config"]
    T = typing
    assert WorkflowContext.__annotations__ == {
        "data": T.Dict[str, T.Any], "task_history": T.List[T.Dict[str, T.Any]],
        "retry_counts": T.Dict[str, int], "start_time": datetime.datetime,
        "config": T.Dict[str, T.Any]}


def test_methods_signatures_and_docs():
    expected = {
        "set": ("(self, key: str, value: Any) -> None", "Set global data."),
        "get": ("(self, key: str, default: Any = None) -> Any", "Get global data."),
        "get_qubits": ("(self) -> List[str]", "Get qubit list from context."),
        "add_task_history": ("(self, task_id: str, result: Any) -> None",
                             "Record task execution history."),
        "get_task_retry": ("(self, task_id: str) -> int", "Get task retry count."),
        "increment_task_retry": ("(self, task_id: str) -> None", "Increment task retry count."),
        "get_metrics": ("(self, task_id: Optional[str] = None) -> Dict[str, Any]",
                        "Get evaluation metrics."),
    }
    for name, (signature, doc) in expected.items():
        method = getattr(WorkflowContext, name)
        assert str(inspect.signature(method)) == signature, name
        assert method.__doc__ == doc
        assert method.__qualname__ == "WorkflowContext." + name


def test_fresh_contexts_are_independent():
    before = datetime.datetime.now()
    a = WorkflowContext()
    b = WorkflowContext()
    after = datetime.datetime.now()
    for x, y in [(a.data, b.data), (a.task_history, b.task_history),
                 (a.retry_counts, b.retry_counts), (a.config, b.config)]:
        assert x == y and x is not y
    assert before <= a.start_time <= b.start_time <= after
    assert a.start_time.tzinfo is None
    assert repr(a).startswith("WorkflowContext(data={}, task_history=[], retry_counts={}, "
                              "start_time=datetime.datetime(")
    stamp = datetime.datetime(2020, 1, 1)
    assert WorkflowContext(start_time=stamp) == WorkflowContext({}, [], {}, stamp, {})
    assert WorkflowContext(start_time=stamp) != WorkflowContext(start_time=stamp, config={"a": 1})


def test_data_store():
    ctx = WorkflowContext()
    assert ctx.set("k", 1) is None
    ctx.set("k", 2)
    assert ctx.get("k") == 2 and ctx.get("missing") is None and ctx.get("missing", 5) == 5
    ctx.set("none", None)
    assert ctx.get("none", 5) is None
    first, second = ctx.get_qubits(), ctx.get_qubits()
    assert first == [] and first is not second and "qubit_ids" not in ctx.data
    qubits = ["q1", "q2"]
    ctx.set("qubit_ids", qubits)
    assert ctx.get_qubits() is qubits
    with pytest.raises(TypeError):
        ctx.set(["unhashable"], 1)


def test_retry_counts():
    ctx = WorkflowContext()
    assert ctx.get_task_retry("a") == 0
    assert ctx.increment_task_retry("a") is None
    ctx.increment_task_retry("a")
    assert ctx.get_task_retry("a") == 2 and ctx.retry_counts == {"a": 2}
    ctx.retry_counts["b"] = "x"
    with pytest.raises(TypeError):
        ctx.increment_task_retry("b")


def test_history_entries():
    ctx = WorkflowContext()
    result = TaskResult(True)
    before = datetime.datetime.now()
    assert ctx.add_task_history("a", result) is None
    entry = ctx.task_history[0]
    assert list(entry) == ["task_id", "result", "timestamp"]
    assert entry["task_id"] == "a" and entry["result"] is result
    assert before <= entry["timestamp"] <= datetime.datetime.now()
    assert entry["timestamp"].tzinfo is None


def test_get_metrics_newest_entry_wins():
    ctx = WorkflowContext()
    assert ctx.get_metrics() == {}
    older, newer = TaskResult(True, metrics={"m": 1}), TaskResult(True, metrics={"m": 2})
    ctx.add_task_history("a", older)
    ctx.add_task_history("a", newer)
    assert ctx.get_metrics("a") is newer.metrics
    assert ctx.get_metrics() == {"a": {"m": 2}}
    ctx.get_metrics("a")["m"] = 3
    assert newer.metrics == {"m": 3}


def test_get_metrics_unknown_or_falsy_id_gives_all():
    ctx = WorkflowContext()
    ctx.add_task_history("b", TaskResult(True, metrics={"x": 1}))
    ctx.add_task_history("a", TaskResult(True, metrics={"y": 2}))
    ctx.add_task_history("b", TaskResult(True, metrics={"x": 3}))
    for task_id in ("c", None, ""):
        everything = ctx.get_metrics(task_id)
        assert list(everything.items()) == [("b", {"x": 3}), ("a", {"y": 2})]


@pytest.mark.parametrize("recorded, metrics", [
    ({"metrics": {"k": 1}}, {"k": 1}),
    ({"other": 1}, {}),
    (OrderedDict(metrics={"k": 2}), {"k": 2}),
    ("text", {}),
    (42, {}),
    (None, {}),
    (TaskResult(True, metrics=None), None),
])
def test_get_metrics_kinds_of_results(recorded, metrics):
    ctx = WorkflowContext()
    ctx.add_task_history("t", recorded)
    assert ctx.get_metrics("t") == metrics
    assert ctx.get_metrics() == {"t": metrics}


def test_get_metrics_object_with_metrics_attribute_and_missing_result():
    class Probe:
        metrics = ("not", "a", "mapping")

    ctx = WorkflowContext()
    ctx.add_task_history("p", Probe())
    ctx.task_history.append({"task_id": "bare"})
    assert ctx.get_metrics("p") == ("not", "a", "mapping")
    assert ctx.get_metrics("bare") == {}


def test_get_metrics_entry_without_task_id():
    ctx = WorkflowContext()
    ctx.task_history.append({"result": None})
    with pytest.raises(KeyError, match="task_id"):
        ctx.get_metrics()
    with pytest.raises(KeyError, match="task_id"):
        ctx.get_metrics("a")


def test_get_metrics_compares_with_the_entry_on_the_left():
    seen = []

    class Id(str):
        def __eq__(self, other):
            seen.append(("entry", other))
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    ctx = WorkflowContext()
    ctx.add_task_history(Id("a"), TaskResult(True, metrics={"v": 1}))
    assert ctx.get_metrics("a") == {"v": 1}
    assert seen == [("entry", "a")]


def test_subclass_and_monkeypatched_clock(monkeypatch):
    class Mine(WorkflowContext):
        pass

    stamp = datetime.datetime(2001, 2, 3)

    class Clock:
        @staticmethod
        def now():
            return stamp

    ctx = Mine(config={"x": 1})
    monkeypatch.setattr(context_mod, "datetime", Clock)
    ctx.add_task_history("a", None)
    assert ctx.task_history[0]["timestamp"] is stamp
    assert ctx.config == {"x": 1} and ctx.start_time != stamp
