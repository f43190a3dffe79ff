"""The workflow modules call built-in names (len, isinstance, str, all, sum, hasattr,
reversed) as their Python statements would: looked up in the module first, then in the
module's own built-ins, so that a module attribute of that name is what they call."""

import builtins

import pytest

from orvane.core.workflow import context as context_mod
from orvane.core.workflow import dag as dag_mod
from orvane.core.workflow import engine as engine_mod
from orvane.core.workflow import task as task_mod
from orvane.core.workflow.context import WorkflowContext
from orvane.core.workflow.dag import DAG
from orvane.core.workflow.engine import WorkflowEngine
from orvane.core.workflow.task import BaseTask, TaskResult


class Task(BaseTask):
    def __init__(self, task_id, config=None, success=True):
        super().__init__(config)
        self.task_id = task_id
        self.success = success

    def execute(self, context):
        if self.success is None:
            raise ValueError("broken")
        return TaskResult(success=self.success, metrics={"m": 1})


def recorder(name, calls, answer=None):
    own = getattr(builtins, name)

    def rebound(*args):
        calls.append((name, args))
        return own(*args) if answer is None else answer(*args)

    return rebound


def ready_and_complete():
    d = DAG()
    d.add_task("a")
    d.add_node("b", ["a"])
    return d.get_ready_tasks(), d.is_complete()


def loading_line(caplog):
    import logging

    caplog.set_level(logging.INFO)
    caplog.clear()
    engine = WorkflowEngine(Task)
    engine.load_strategy({"tasks": {"a": {}}, "transitions": []})
    return [r.getMessage() for r in caplog.records if "Loaded strategy" in r.getMessage()]


def results():
    engine = WorkflowEngine(Task)
    engine.load_strategy({"tasks": {"a": {}}})
    engine.run()
    summary = engine.get_results()
    return summary["total_tasks"], summary["completed"]


def failure_text():
    engine = WorkflowEngine(lambda task_id: Task(task_id, success=None))
    engine.load_strategy({"tasks": {"a": {}}})
    return engine.run().task_history[0]["result"].error


def text_ids():
    task = Task("t", {"on_success": "next"})
    return task.evaluate(TaskResult(success=True), WorkflowContext()).next_tasks


def metrics():
    context = WorkflowContext()
    context.add_task_history("a", TaskResult(success=True, metrics={"m": 1}))
    context.add_task_history("b", {"metrics": {"n": 2}})
    return context.get_metrics("a"), context.get_metrics()


# module, name, the rebound answer (None: the built-in's own), the operation, what it
# gives with the rebound name
CASES = [
    (dag_mod, "all", lambda items: False, ready_and_complete, ([], False)),
    (engine_mod, "len", lambda obj: 7, loading_line, ["Loaded strategy with 7 tasks, 7 transitions"]),
    (engine_mod, "sum", lambda ones: -1, results, (1, -1)),
    (engine_mod, "str", lambda exc: "as text", failure_text, "as text"),
    (task_mod, "isinstance", lambda obj, cls: False, text_ids, "next"),
    (context_mod, "hasattr", lambda obj, name: False, metrics, ({}, {"a": {}, "b": {"n": 2}})),
    (context_mod, "reversed", None, metrics, ({"m": 1}, {"a": {"m": 1}, "b": {"n": 2}})),
]


@pytest.mark.parametrize("module, name, answer, operation, rebound_gives", CASES,
                         ids=[c[1] for c in CASES])
def test_builtin_names_are_module_names_first(module, name, answer, operation, rebound_gives,
                                              monkeypatch, request):
    run = (lambda: operation(request.getfixturevalue("caplog"))) if operation is loading_line else operation
    plain = run()
    calls = []
    monkeypatch.setattr(module, name, recorder(name, calls, answer), raising=False)
    assert run() == rebound_gives
    assert calls and all(called == name for called, _ in calls)
    monkeypatch.delattr(module, name)
    assert run() == plain


def test_a_name_missing_everywhere_is_a_name_error(monkeypatch):
    monkeypatch.setitem(vars(dag_mod), "__builtins__", {})
    # Functions keep the built-ins they were made with; a module-level name
    # deleted from the module and from those built-ins is a NameError.
    assert ready_and_complete() == (["a"], False)
    monkeypatch.delattr(builtins, "all")
    with pytest.raises(NameError) as info:
        ready_and_complete()
    assert info.value.name == "all"


def test_module_imports_go_through_the_builtins_import(fresh):
    # The import statements of a module body call the built-ins' __import__,
    # as Python's do; the interpreter's own takes its direct path.
    proc = fresh(
        """
        import builtins
        own = builtins.__import__
        seen = []

        def recording(name, globals=None, locals=None, fromlist=(), level=0):
            if globals and str(globals.get("__name__", "")).startswith("orvane"):
                seen.append((globals["__name__"], name, tuple(fromlist or ()), level,
                             locals is globals))
            return own(name, globals, locals, fromlist, level)

        builtins.__import__ = recording
        import orvane.core.workflow.dag
        builtins.__import__ = own
        print(sorted(set(seen)))
        """
    )
    seen = eval(proc.stdout.strip())
    assert ("orvane.core.workflow.dag", "logging", (), 0, True) in seen


def test_builtins_replaced_before_the_package_is_imported_are_called(fresh):
    proc = fresh(
        """
        import builtins
        own = builtins.len
        tasks = {"a": {}}
        seen = []

        def recording(obj):
            if obj is tasks:
                seen.append("len(tasks)")
            return own(obj)

        builtins.len = recording
        from orvane.core.workflow.engine import WorkflowEngine
        from orvane.core.workflow.task import BaseTask
        WorkflowEngine(BaseTask).load_strategy({"tasks": tasks, "transitions": []})
        print(seen)
        """
    )
    assert proc.stdout.strip() == "['len(tasks)']"


def test_a_builtin_replaced_by_another_before_import_is_called(fresh):
    # `builtins.all = builtins.any` before the package is imported: a function of
    # the builtins module, but not the one made under the name `all`.
    proc = fresh(
        """
        import builtins
        builtins.all = builtins.any
        from orvane.core.workflow.dag import DAG
        d = DAG()
        d.add_task("a")
        d.add_task("b")
        d.mark_completed("a")
        print(d.is_complete(), all([True, False]))
        """
    )
    assert proc.stdout.split() == ["True", "True"]
