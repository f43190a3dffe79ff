"""Hostile but plain Python input against the runtime's lookups: keys whose comparison
runs code, classes changed while a lookup runs, dictionaries swapped under a walk, the
recursion limit almost used up, failed allocations. Each must give what the plain Python
statements give, and never crash the interpreter (the crashing ones run in a fresh one)."""


import pytest

from orvane.core.workflow.dag import DAG


def test_method_replaced_while_the_instance_dict_is_searched(fresh):
    # The instance dict is searched for the method's name first; a key there
    # that compares equal to nothing replaces the method on the class meanwhile.
    proc = fresh(
        """
        from orvane.core.workflow.dag import DAG

        class A(DAG):
            def add_node(self, t, deps=None):
                print("old add_node", t)
                DAG.add_node(self, t, deps)

        class B(DAG):
            def add_node(self, t, deps=None):
                print("B", t)

        a = A(); a.add_task("x"); a.add_task("y")
        b = B(); b.add_task("b")

        class Key:
            armed = False
            def __hash__(self):
                return hash("add_node")
            def __eq__(self, other):
                if Key.armed:
                    Key.armed = False
                    A.add_node = lambda self, t, deps=None: print("new", t)
                    del B.add_node
                return False

        a.__dict__[Key()] = None
        Key.armed = True
        a.add_task("w")
        a.add_task("v")
        b.add_task("c")
        """
    )
    # Python looks the method up before the comparison runs, then uses it.
    assert proc.stdout.splitlines() == ["old add_node x", "old add_node y", "B b", "old add_node w", "new v"]


def test_instance_dict_replaced_while_it_is_searched(fresh):
    proc = fresh(
        """
        import gc
        from orvane.core.workflow.dag import DAG

        class Key:
            armed = False
            def __init__(self, name):
                self.name = name
            def __hash__(self):
                return hash(self.name)
            def __eq__(self, other):
                if Key.armed:
                    Key.armed = False
                    d.__dict__ = {"nodes": {}, "_adj": {}, "_rev": {}}
                    gc.collect()
                return False

        d = DAG()
        for _ in range(3):
            d.add_task("t")
        for name in ("nodes", "add_node", "add_task"):
            d.__dict__[Key(name)] = 1
        for attempt in range(6):
            Key.armed = True
            try:
                d.add_task("u%d" % attempt)
            except Exception as exc:
                print(type(exc).__name__)
        print("alive")
        """
    )
    assert proc.stdout.splitlines()[-1] == "alive"


def test_class_values_that_gain_get_later_are_seen(monkeypatch):
    from orvane.core.workflow import task as task_mod

    class Member:
        pass

    class Status:
        PENDING = Member()

    monkeypatch.setattr(task_mod, "TaskStatus", Status)

    class T(task_mod.BaseTask):
        def execute(self, context):
            return task_mod.TaskResult(success=True)

    for _ in range(5):
        assert isinstance(T("t").status, Member)
    Member.__get__ = lambda self, obj, cls=None: "through __get__"
    assert T("t").status == "through __get__"


class SwapsKeys:
    """A graph node whose status, once read, swaps a key of the graph's mapping."""

    def __init__(self, mapping, old, new):
        self.mapping, self.old, self.new = mapping, old, new
        self.dependencies = []

    @property
    def status(self):
        del self.mapping[self.old]
        self.mapping[self.new] = SimpleNode()
        return "running"


class SimpleNode:
    status = "completed"
    dependencies = []


def test_keys_swapped_at_the_same_size_while_walking_a_dict():
    python = {"a": None, "b": SimpleNode()}
    python["a"] = SwapsKeys(python, "a", "c")
    with pytest.raises(RuntimeError) as expected:
        for _, node in python.items():
            node.status
    d = DAG()
    d.nodes = {"a": None, "b": SimpleNode()}
    d.nodes["a"] = SwapsKeys(d.nodes, "a", "c")
    with pytest.raises(RuntimeError) as got:
        d.get_ready_tasks()
    assert str(got.value) == str(expected.value) == "dictionary keys changed during iteration"


RECURSION = """
import logging, sys
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout)
from orvane.analysis.update import optpipulse_update

def at(n):
    if n:
        return at(n - 1)
    return optpipulse_update({"image": {"Q1": None}},
                             {"results": [{"params": [[0.5]], "confs": [[0.9]]}]})

limit = sys.getrecursionlimit()
kinds = set()
for k in range(1, 40):
    try:
        at(limit - k)
        kinds.add("ok")
    except RecursionError:
        kinds.add("RecursionError")
print(sorted(kinds))
"""


def test_updater_at_the_recursion_limit(fresh):
    proc = fresh(RECURSION)
    assert proc.stdout.splitlines()[-1] in ("['RecursionError', 'ok']", "['RecursionError']")


NO_MEMORY = """
import _testcapi, gc
import numpy as np
from orvane.analysis.format import rabicos_convert
from orvane.core.workflow.dag import DAG
record = {"meta": {"axis": {"amp": {"Q1": np.linspace(0, 1, 5)}}},
          "data": {"iq_avg": np.ones((5, 1), dtype=complex)}}
seen = set()
for start in range(0, 400, 3):
    for step in (lambda: rabicos_convert(record), lambda: DAG().add_task("t")):
        _testcapi.set_nomemory(start, start + 1)
        try:
            step()
        except MemoryError:
            seen.add("MemoryError")
        except SystemError as exc:
            seen.add("SystemError: %s" % exc)
        except Exception:
            pass
        finally:
            _testcapi.remove_mem_hooks()
print(sorted(seen))
"""


def test_failed_allocations_are_memory_errors(fresh):
    pytest.importorskip("_testcapi")
    proc = fresh(NO_MEMORY)
    assert "SystemError" not in proc.stdout, proc.stdout


def test_methods_are_looked_up_before_their_arguments():
    from orvane.core.workflow.engine import WorkflowEngine
    from orvane.core.workflow.task import BaseTask, TaskResult

    order = []

    class Result(TaskResult):
        @property
        def success(self):
            order.append("result.success")
            return True

        @success.setter
        def success(self, value):
            pass

    class Task(BaseTask):
        def __init__(self, task_id):
            super().__init__()
            self.task_id = task_id

        def execute(self, context):
            return Result(success=True)

    class Graph:
        def __init__(self, dag):
            self.dag = dag

        def __getattr__(self, name):
            if name == "mark_completed":
                order.append("dag.mark_completed")
            return getattr(self.dag, name)

    engine = WorkflowEngine(Task)
    engine.load_strategy({"tasks": {"t": {}}})
    engine.dag = Graph(engine.dag)
    engine.run()
    assert order[:2] == ["dag.mark_completed", "result.success"]
