"""orvane.core.workflow.task: task states, results and the default decision."""

import dataclasses
import enum
import inspect
import typing

import pytest

from orvane.core.workflow import task as task_mod
from orvane.core.workflow.task import BaseTask, TaskResult, TaskStatus


class WorkflowContext:
    """Just the retry bookkeeping that the default decision needs."""

    def __init__(self, retry_counts=None):
        self.retry_counts = {} if retry_counts is None else retry_counts

    def get_task_retry(self, task_id):
        return self.retry_counts.get(task_id, 0)

    def increment_task_retry(self, task_id):
        self.retry_counts[task_id] = self.get_task_retry(task_id) + 1


class Task(BaseTask):
    task_id = "t"

    def execute(self, context):
        return TaskResult(True, data=context)


def test_module_names_in_binding_order():
    own = [k for k in vars(task_mod) if not k.startswith("__")]
    assert own == ["ABC", "abstractmethod", "dataclass", "field", "Any", "Optional", "Enum",
                   "logging", "logger", "TaskStatus", "TaskResult", "BaseTask"]
    assert task_mod.__doc__ == "Base task classes for workflow framework."
    assert task_mod.logger.name == "orvane.core.workflow.task"
    assert task_mod.Optional is typing.Optional and task_mod.field is dataclasses.field


def test_task_status_members():
    assert issubclass(TaskStatus, enum.Enum) and not issubclass(TaskStatus, str)
    assert [(m.name, m.value) for m in TaskStatus] == [
        ("PENDING", "pending"), ("RUNNING", "running"), ("SUCCESS", "success"),
        ("FAILED", "failed"), ("SKIPPED", "skipped")]
    assert TaskStatus("failed") is TaskStatus.FAILED
    assert TaskStatus["SKIPPED"] is TaskStatus.SKIPPED
    assert TaskStatus.SUCCESS != "success" and "success" != TaskStatus.SUCCESS
    assert TaskStatus.__doc__ == "Task status enumeration."
    assert TaskStatus.__module__ == "orvane.core.workflow.task"
    assert repr(TaskStatus.FAILED) == "<TaskStatus.FAILED: 'failed'>"


def test_task_result_is_a_dataclass():
    assert dataclasses.is_dataclass(TaskResult)
    assert TaskResult.__doc__ == "Task execution result."
    assert TaskResult.__hash__ is None
    fields = dataclasses.fields(TaskResult)
    assert [f.name for f in fields] == ["success", "data", "metrics", "error", "next_tasks",
                                        "updates"]
    assert TaskResult.__annotations__ == {
        "success": bool, "data": typing.Any, "metrics": dict, "error": typing.Optional[str],
        "next_tasks": list[str], "updates": dict}
    assert repr(TaskResult(True)) == (
        "TaskResult(success=True, data=None, metrics={}, error=None, next_tasks=[], updates={})")
    assert str(inspect.signature(TaskResult)) == (
        "(success: bool, data: Any = None, metrics: dict = <factory>, error: Optional[str] = None,"
        " next_tasks: list[str] = <factory>, updates: dict = <factory>) -> None")
    with pytest.raises(TypeError):
        TaskResult()
    with pytest.raises(TypeError):
        hash(TaskResult(True))
    with pytest.raises(TypeError):
        TaskResult(True) < TaskResult(False)


def test_task_result_defaults_equality_and_none():
    a, b = TaskResult(True), TaskResult(True)
    assert a == b and a is not b
    assert a.metrics is not b.metrics and a.next_tasks is not b.next_tasks
    assert a.updates is not b.updates
    assert TaskResult(True, metrics={"x": 1}) != TaskResult(True)
    assert TaskResult(True) != TaskResult(1.0, data=0) and TaskResult(True) == TaskResult(1)
    r = TaskResult(True, None, None, None, None, None)
    assert r.next_tasks == [] and r.updates == {} and r.metrics is None
    nxt, upd, met = ["a"], {"k": 1}, {"m": 2}
    r = TaskResult(success=False, metrics=met, next_tasks=nxt, updates=upd, error="e")
    assert r.next_tasks is nxt and r.updates is upd and r.metrics is met and r.error == "e"
    # post-init runs on every construction, not only the first
    assert TaskResult(True, next_tasks=None).next_tasks == []


def test_base_task_is_abstract_and_subclassable():
    with pytest.raises(TypeError):
        BaseTask()

    class NoExecute(BaseTask):
        pass

    with pytest.raises(TypeError):
        NoExecute()

    class Calls(BaseTask):
        def execute(self, context):
            return super().execute(context)

    assert Calls().execute(None) is None
    t = Task()
    assert t.execute("ctx") == TaskResult(True, data="ctx")
    assert t.config == {} and t.status is TaskStatus.PENDING and t._result is None
    assert BaseTask.task_id == "" and BaseTask.__doc__ == "Base task class - domain agnostic."
    assert BaseTask.__annotations__ == {"task_id": str, "dependencies": list[str]}
    assert isinstance(BaseTask.dependencies, dataclasses.Field)
    assert BaseTask.dependencies.default_factory is list
    assert not dataclasses.is_dataclass(BaseTask)
    assert BaseTask.execute.__isabstractmethod__ is True
    assert BaseTask.__abstractmethods__ == frozenset({"execute"})


def test_base_task_signatures_and_docs():
    assert str(inspect.signature(BaseTask.__init__)) == "(self, config: dict = None)"
    assert str(inspect.signature(BaseTask.execute)) == (
        "(self, context: 'WorkflowContext') -> orvane.core.workflow.task.TaskResult")
    assert str(inspect.signature(BaseTask.evaluate)) == (
        "(self, result: orvane.core.workflow.task.TaskResult, context: 'WorkflowContext')"
        " -> orvane.core.workflow.task.TaskResult")
    assert isinstance(BaseTask.is_complete, property)
    assert BaseTask.is_complete.fget.__annotations__ == {"return": bool}
    assert BaseTask.is_complete.__doc__ is None
    assert BaseTask.execute.__doc__ == (
        "\n        Execute task logic.\n\n        Args:\n"
        "            context: Workflow context containing global state and data.\n\n"
        "        Returns:\n            TaskResult: Task execution result.\n        ")
    assert BaseTask.evaluate.__doc__ == (
        "\n        Evaluate task result and decide next steps.\n\n"
        "        Default implementation: decides flow based on success field.\n"
        "        Subclasses can override for more complex decision logic.\n\n"
        "        Args:\n            result: Result returned by execute().\n"
        "            context: Workflow context.\n\n"
        "        Returns:\n            Evaluated TaskResult with next_tasks.\n        ")
    assert BaseTask.__init__.__doc__ is None


def test_config_kept_by_reference_or_replaced():
    cfg = {"a": 1}
    assert Task(cfg).config is cfg
    empty = {}
    t = Task(empty)
    assert t.config == {} and t.config is not empty
    assert Task(config=None).config == {}


@pytest.mark.parametrize("status, done", [
    (TaskStatus.PENDING, False), (TaskStatus.RUNNING, False), (TaskStatus.SUCCESS, True),
    (TaskStatus.FAILED, True), (TaskStatus.SKIPPED, True), ("success", False), (None, False)])
def test_is_complete(status, done):
    t = Task()
    t.status = status
    assert t.is_complete is done


@pytest.mark.parametrize("config, success, retries_before, expected, retries_after", [
    ({"on_success": "b"}, True, {}, ["b"], {}),
    ({"on_success": ["b", "c"]}, True, {}, ["b", "c"], {}),
    ({}, True, {}, [], {}),
    ({"on_success": ("b",)}, True, {}, ("b",), {}),
    ({"max_retries": 2}, False, {}, ["t"], {"t": 1}),
    ({"max_retries": 2}, False, {"t": 1}, ["t"], {"t": 2}),
    ({"max_retries": 2, "on_failure": "f"}, False, {"t": 2}, ["f"], {"t": 2}),
    ({"max_retries": 2}, False, {"t": 2}, [], {"t": 2}),
    ({}, False, {}, [], {}),
    ({"max_retries": 0, "on_failure": ["f", "g"]}, False, {}, ["f", "g"], {}),
    ({"on_failure": "fail-task"}, False, {}, ["fail-task"], {}),
])
def test_evaluate_table(config, success, retries_before, expected, retries_after):
    ctx = WorkflowContext(retry_counts=dict(retries_before))
    result = TaskResult(success, next_tasks=["stale"])
    assert Task(config).evaluate(result, ctx) is result
    assert result.next_tasks == expected
    assert ctx.retry_counts == retries_after


def test_evaluate_keeps_configured_list_and_wraps_text_freshly():
    ids = ["b", "c"]
    t = Task({"on_success": ids, "on_failure": "x"})
    assert t.evaluate(TaskResult(True), WorkflowContext()).next_tasks is ids
    first = t.evaluate(TaskResult(False), WorkflowContext()).next_tasks
    second = t.evaluate(TaskResult(False), WorkflowContext()).next_tasks
    assert first == second == ["x"] and first is not second


def test_evaluate_retries_count_in_the_context():
    t = Task({"max_retries": 2, "on_failure": ["f"]})
    ctx = WorkflowContext()
    seen = [(t.evaluate(TaskResult(False), ctx).next_tasks, ctx.get_task_retry("t"))
            for _ in range(3)]
    assert seen == [(["t"], 1), (["t"], 2), (["f"], 2)]
    assert t.evaluate(TaskResult(False), WorkflowContext()).next_tasks == ["t"]


def test_evaluate_without_task_id_uses_empty_id():
    class Anonymous(BaseTask):
        def execute(self, context):
            return None

    ctx = WorkflowContext()
    assert Anonymous({"max_retries": 1}).evaluate(TaskResult(False), ctx).next_tasks == [""]
    assert ctx.retry_counts == {"": 1}


def test_evaluate_call_order_on_the_context():
    calls = []

    class Ctx:
        def get_task_retry(self, task_id):
            calls.append(("get", task_id))
            return 0

        def increment_task_retry(self, task_id):
            calls.append(("inc", task_id))

    result = TaskResult(False)
    Task({"max_retries": 1}).evaluate(result, Ctx())
    assert calls == [("get", "t"), ("inc", "t")]
    # a successful result never touches the context
    Task().evaluate(TaskResult(True), None)


@pytest.mark.parametrize("config, result, ctx, error", [
    ({"max_retries": None}, TaskResult(False), WorkflowContext(), TypeError),
    ({"max_retries": "2"}, TaskResult(False), WorkflowContext(), TypeError),
    ({}, object(), WorkflowContext(), AttributeError),
    ({}, TaskResult(False), None, AttributeError),
])
def test_evaluate_errors(config, result, ctx, error):
    with pytest.raises(error):
        Task(config).evaluate(result, ctx)


def test_evaluate_config_without_get():
    t = Task()
    t.config = ["not", "a", "mapping"]
    with pytest.raises(AttributeError):
        t.evaluate(TaskResult(True), WorkflowContext())


def test_monkeypatched_status_name_is_seen(monkeypatch):
    class Other(enum.Enum):
        PENDING = 1
        SUCCESS = 2
        FAILED = 3
        SKIPPED = 4

    monkeypatch.setattr(task_mod, "TaskStatus", Other)
    t = Task()
    assert t.status is Other.PENDING
    t.status = Other.SKIPPED
    assert t.is_complete is True
