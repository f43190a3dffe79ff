"""The workflow modules take short ways for exact dicts and lists, plain keys and
unchanged classes; wherever Python code could tell the difference (a subclass that
overrides a method, a key with its own hashing, a class attribute that changes or a
metaclass of its own) they must give what the plain Python statements give."""

import pytest

from orvane.core.workflow import dag as dag_mod
from orvane.core.workflow import state_machine as sm_mod
from orvane.core.workflow import task as task_mod
from orvane.core.workflow.context import WorkflowContext
from orvane.core.workflow.dag import DAG
from orvane.core.workflow.engine import WorkflowEngine
from orvane.core.workflow.state_machine import StateMachine
from orvane.core.workflow.task import BaseTask, TaskResult
from orvane.core.workflow.transition import ConditionEvaluator, TransitionRule, TransitionType


class CountingDict(dict):
    """A mapping subclass that records the calls of its own methods."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = []

    def get(self, key, default=None):
        self.calls.append(("get", key))
        return super().get(key, default)

    def __contains__(self, key):
        self.calls.append(("in", key))
        return super().__contains__(key)

    def __getitem__(self, key):
        self.calls.append(("[]", key))
        return super().__getitem__(key)


class CountingList(list):
    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []

    def append(self, item):
        self.calls.append(("append", item))
        super().append(item)

    def __iter__(self):
        self.calls.append(("iter",))
        return super().__iter__()

    def __reversed__(self):
        self.calls.append(("reversed",))
        return super().__reversed__()


class Key(str):
    """A task id with hashing and equality of its own, which count their calls."""

    hashes = 0

    def __hash__(self):
        Key.hashes += 1
        return str.__hash__(self)

    def __eq__(self, other):
        return str.__eq__(self, other)


class Task(BaseTask):
    task_id = "t"

    def execute(self, context):
        return TaskResult(success=True)


def test_mapping_subclasses_answer_through_their_own_get():
    ctx = WorkflowContext(data=CountingDict(k=1), retry_counts=CountingDict(t=2))
    assert ctx.get("k") == 1 and ctx.get("x", 5) == 5 and ctx.get_qubits() == []
    assert ctx.data.calls == [("get", "k"), ("get", "x"), ("get", "qubit_ids")]
    assert ctx.get_task_retry("t") == 2
    ctx.increment_task_retry("t")
    assert ctx.retry_counts == {"t": 3}
    assert ctx.retry_counts.calls == [("get", "t"), ("get", "t")]

    task = Task(CountingDict(on_success="next", max_retries=0))
    task.evaluate(TaskResult(success=True), ctx)
    task.evaluate(TaskResult(success=False), ctx)
    assert task.config.calls == [("get", "on_success"), ("get", "max_retries"),
                                 ("get", "on_failure")]

    metrics = CountingDict(fidelity=0.9)
    rule = TransitionRule("a", "b", TransitionType.CONDITION, "gte", "fidelity", 0.5)
    assert ConditionEvaluator().evaluate(rule, TaskResult(True, metrics=metrics), None) is True
    assert metrics.calls == [("get", "fidelity")]


def test_strategy_mappings_answer_through_their_own_get():
    settings = CountingDict(dependencies=["a"])
    transition = CountingDict({"from": "a", "to": "b", "type": "success"})
    strategy = CountingDict(tasks={"a": {}, "b": settings}, transitions=[transition])
    engine = WorkflowEngine(lambda task_id: Task())
    engine.load_strategy(strategy)
    assert strategy.calls == [("get", "tasks"), ("get", "transitions")]
    assert settings.calls == [("get", "dependencies")]
    assert transition.calls == [("[]", "from"), ("[]", "to"), ("[]", "type"),
                                ("get", "condition"), ("get", "metric_key"),
                                ("get", "threshold"), ("get", "max_iterations")]


def test_list_subclasses_keep_their_own_methods():
    ctx = WorkflowContext(task_history=CountingList())
    result = TaskResult(success=True, metrics={"m": 1})
    ctx.add_task_history("a", result)
    assert ctx.task_history.calls[0][0] == "append" and ctx.task_history[0]["result"] is result
    assert ctx.get_metrics("a") == {"m": 1}
    assert ("reversed",) in ctx.task_history.calls

    g = DAG()
    g.add_node("a")
    g.nodes["a"].dependents = CountingList()
    g.add_node("b", ["a"])
    assert g.nodes["a"].dependents.calls == [("append", "b")]
    g.visualize()
    assert g.nodes["a"].dependents.calls[-1] == ("iter",)

    machine = StateMachine()
    machine.transitions = CountingList()
    machine.add_transition(TransitionRule("a", "b", TransitionType.SUCCESS))
    assert machine.get_next_tasks("a", TaskResult(True), None) == ["b"]
    assert machine.transitions.calls == [("append", machine.transitions[0]), ("iter",)]


def _python_mark_running(self, task_id):
    if task_id in self.nodes:
        self.nodes[task_id].status = "running"


def test_keys_with_their_own_hashing_are_asked_as_often_as_in_python():
    g = DAG()
    g.add_node("a")
    g.nodes = CountingDict(g.nodes)
    g.mark_running("a")
    assert g.nodes.calls == [("in", "a"), ("[]", "a")]

    key = Key("a")
    counts = []
    for mark in (DAG.mark_running, _python_mark_running):
        g = DAG()
        g.add_node("a")
        Key.hashes = 0
        mark(g, key)
        counts.append(Key.hashes)
        assert g.nodes["a"].status == "running"
    assert counts[0] == counts[1] == 2


def test_changed_class_attributes_are_seen_at_once(monkeypatch):
    class Base:
        PENDING = "first"

    class Status(Base):
        pass

    monkeypatch.setattr(task_mod, "TaskStatus", Status)
    assert Task().status == "first"
    Base.PENDING = "second"  # a change of a base renews the class too
    assert Task().status == "second"
    Status.PENDING = "third"
    assert Task().status == "third"

    class Other:
        PENDING = "other"

    monkeypatch.setattr(task_mod, "TaskStatus", Other)
    assert Task().status == "other"


def test_metaclasses_of_their_own_are_asked_every_time(monkeypatch):
    asked = []

    class Asking(type):
        def __getattribute__(cls, name):
            asked.append(name)
            return type.__getattribute__(cls, name)

    class Status(metaclass=Asking):
        PENDING = "p"

    monkeypatch.setattr(task_mod, "TaskStatus", Status)
    asked.clear()
    Task(), Task()
    assert asked == ["PENDING", "PENDING"]

    class Computed(type):
        @property
        def PENDING(cls):
            asked.append("computed")
            return len(asked)

    class Fresh(metaclass=Computed):
        pass

    monkeypatch.setattr(task_mod, "TaskStatus", Fresh)
    assert Task().status != Task().status


def test_rule_kinds_follow_a_replaced_enumeration(monkeypatch):
    machine = StateMachine()
    rule = TransitionRule("a", "b", "go")
    machine.add_transition(rule)
    result = TaskResult(True)
    assert machine.get_next_tasks("a", result, None) == []

    class Kinds:
        SUCCESS = "go"
        FAILURE = "stop"
        CONDITION = "maybe"
        LOOP = "again"

    monkeypatch.setattr(sm_mod, "TransitionType", Kinds)
    assert machine.get_next_tasks("a", result, None) == ["b"]
    Kinds.SUCCESS = "went"
    assert machine.get_next_tasks("a", result, None) == []
    Kinds.FAILURE = "go"
    assert machine.get_next_tasks("a", TaskResult(False), None) == ["b"]


def test_context_methods_are_looked_up_before_the_task_id_is_read():
    order = []

    class Context:
        def __getattribute__(self, name):
            order.append(name)
            return object.__getattribute__(self, name)

        def get_task_retry(self, task_id):
            return 0

        def increment_task_retry(self, task_id):
            order.append("incremented " + task_id)

    class Recording(Task):
        @property
        def task_id(self):
            order.append("task_id")
            return "t"

    ctx = Context()
    ctx.get_task_retry = lambda task_id: order.append("instance " + task_id) or 0
    Recording({"max_retries": 1}).evaluate(TaskResult(False), ctx)
    assert order == ["get_task_retry", "task_id", "instance t", "task_id",
                     "increment_task_retry", "task_id", "incremented t"]


def test_texts_are_told_apart_by_isinstance():
    class Claims(list):
        @property
        def __class__(self):
            return str

    ids = Claims(["x", "y"])
    result = Task({"on_success": ids}).evaluate(TaskResult(True), WorkflowContext())
    assert result.next_tasks == [ids] and result.next_tasks[0] is ids  # one id, as a text
    plain = ["x", "y"]
    result = Task({"on_success": plain}).evaluate(TaskResult(True), WorkflowContext())
    assert result.next_tasks is plain


# --- attributes read from the instance's own __dict__ ---------------------------------


class Recorded:
    """A data descriptor that records its reads and writes."""

    def __init__(self, value):
        self.value = value
        self.calls = []

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        self.calls.append("get")
        return self.value

    def __set__(self, obj, value):
        self.calls.append("set")
        self.value = value


def _dag(cls=DAG):
    dag = cls()
    dag.add_node("a")
    dag.add_node("b", ["a"])
    return dag


def _warm(dag):
    # Each operation once, so that whatever the class's instances allow is known.
    dag.mark_running("a")
    dag.get_ready_tasks()
    dag.is_complete()


def test_instance_attributes_follow_changes_of_the_class(monkeypatch):
    """After the graph's methods have run, a property, a __getattribute__ or a
    __getattr__ put on the class (or on a base) is used at once, as Python code
    would use it."""
    dag = _dag()
    _warm(dag)
    nodes = dag.nodes
    seen = Recorded(nodes)
    monkeypatch.setattr(DAG, "nodes", seen, raising=False)
    dag.mark_completed("a", True)
    assert seen.calls and nodes["a"].status == "completed"
    monkeypatch.undo()
    # The instance's own value answers again once the property is gone.
    del dag.__dict__["nodes"]
    dag.__dict__["nodes"] = nodes
    dag.mark_running("b")
    assert nodes["b"].status == "running"

    calls = []

    def getattribute(self, name):
        calls.append(name)
        return object.__getattribute__(self, name)

    monkeypatch.setattr(DAG, "__getattribute__", getattribute)
    dag.is_complete()
    assert "nodes" in calls


def test_instance_attributes_of_subclasses_with_their_own_access():
    class Property(DAG):
        recorded = None

    Property.nodes = Recorded({})
    dag = Property()
    assert Property.nodes.calls == ["set"]
    dag.add_node("a")
    assert "get" in Property.nodes.calls and "a" in Property.nodes.value

    class Fallback(DAG):
        asked = []

        def __getattr__(self, name):
            Fallback.asked.append(name)
            if name == "_adjacency":
                return {}
            raise AttributeError(name)

    dag = Fallback()
    del dag._adjacency  # now answered by __getattr__
    dag.add_node("a")
    with pytest.raises(KeyError):
        dag.add_node("b", ["a"])
    assert Fallback.asked == ["_adjacency"]

    class Guarded(DAG):
        def __setattr__(self, name, value):
            if name == "nodes" and hasattr(self, "nodes"):
                raise AttributeError("read-only")
            super().__setattr__(name, value)

    assert Guarded().get_ready_tasks() == []


def test_missing_and_class_level_attributes_take_the_full_lookup():
    dag = _dag()
    _warm(dag)
    del dag.nodes
    with pytest.raises(AttributeError) as caught:
        dag.get_ready_tasks()
    expected = AttributeError("'DAG' object has no attribute 'nodes'")
    assert str(caught.value) == str(expected)

    class Shared(DAG):
        pass

    Shared.nodes = {}
    dag = Shared()
    dag.add_node("x")  # written into the instance, as Python code writes it
    del dag.nodes
    assert dag.get_ready_tasks() == []  # the class's own (empty) mapping answers
    assert "nodes" not in dag.__dict__


def test_task_attributes_keep_their_class_values_and_descriptors(monkeypatch):
    class Task(BaseTask):
        def execute(self, context):
            return TaskResult(success=True)

    task = Task({"max_retries": 1})
    context = WorkflowContext()
    assert task.evaluate(TaskResult(success=False), context).next_tasks == [""]
    task.task_id = "t"  # the instance's own value now, the class's before
    assert task.evaluate(TaskResult(success=False), context).next_tasks == ["t"]
    seen = Recorded({"on_failure": "cleanup"})
    monkeypatch.setattr(Task, "config", seen, raising=False)
    assert task.evaluate(TaskResult(success=False), context).next_tasks == ["cleanup"]
    assert seen.calls


class Collider(str):
    """A key hashing as "nodes" whose comparison replaces its owner's __dict__ (or
    raises), as Python code could."""

    def __new__(cls, owner, action):
        key = super().__new__(cls, "nodes_")
        key.owner, key.action = owner, action
        return key

    def __hash__(self):
        return hash("nodes")

    def __eq__(self, other):
        if self.action == "raise":
            raise LookupError("compared")
        self.owner.__dict__ = {"nodes": {}}  # the dict being searched is dropped
        return False


@pytest.mark.parametrize("action", ["replace", "raise"])
def test_instance_dict_keys_with_their_own_comparison(action):
    """The graph reads `self.nodes` as Python code does: the same error, or the same
    mapping, even when the comparison drops the __dict__ being searched."""

    def prepared():
        dag = _dag()
        _warm(dag)
        nodes = dag.__dict__.pop("nodes")
        dag.__dict__[Collider(dag, action)] = 0
        dag.__dict__["nodes"] = nodes
        return dag

    if action == "raise":
        with pytest.raises(LookupError, match="compared"):
            prepared().nodes
        with pytest.raises(LookupError, match="compared"):
            prepared().visualize()
        return
    expected = sorted(prepared().nodes)  # what Python code finds
    text = prepared().visualize()
    assert [name for name in ("a", "b") if f"  {name} [" in text] == expected


def test_instance_attributes_written_from_python_are_seen_at_once():
    """An attribute read again and again from the same object is still read anew
    after Python code replaces it, through the attribute or through __dict__."""
    dag = _dag()
    for _ in range(3):
        _warm(dag)
    replacement = {"z": dag.nodes["a"]}
    dag.nodes = replacement
    assert dag.get_ready_tasks() == [] and dag.is_complete() is False
    dag.mark_completed("z", True)
    assert replacement["z"].status == "completed"
    other = _dag()
    dag.__dict__["nodes"] = other.nodes
    dag.mark_running("b")
    assert other.nodes["b"].status == "running"
    dag.__dict__.update(nodes={})
    assert dag.get_ready_tasks() == [] and dag.is_complete() is True


def test_methods_called_again_follow_the_instance_and_the_class(monkeypatch):
    """The context's methods, called again and again by a task, are looked up as
    Python code looks them up: a function put on the instance, then one put on the
    class, are used at once."""

    class Task(BaseTask):
        def execute(self, context):
            return TaskResult(success=True)

    task = Task({"max_retries": 10})
    task.task_id = "t"
    context = WorkflowContext()
    for expected in range(4):
        assert task.evaluate(TaskResult(success=False), context).next_tasks == ["t"]
        assert context.retry_counts == {"t": expected + 1}
    context.get_task_retry = lambda task_id: 10  # the instance's own, first
    assert task.evaluate(TaskResult(success=False), context).next_tasks == []
    del context.get_task_retry
    calls = []
    monkeypatch.setattr(
        WorkflowContext, "increment_task_retry", lambda self, task_id: calls.append(task_id)
    )
    task.evaluate(TaskResult(success=False), context)
    assert calls == ["t"] and context.retry_counts == {"t": 4}
