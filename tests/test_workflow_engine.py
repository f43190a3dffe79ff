"""The workflow engine: strategy loading, the wave loop, failures and results."""

import logging
import sys

import pytest

from conftest import python_error
from orvane.core.workflow import engine as engine_module
from orvane.core.workflow.context import WorkflowContext
from orvane.core.workflow.engine import WorkflowEngine
from orvane.core.workflow.task import BaseTask, TaskResult
from orvane.core.workflow.transition import TransitionType

ENGINE_LOGGER = "orvane.core.workflow.engine"


class Task(BaseTask):
    """Runs `behaviour(task, context)`, by default a plain success."""

    def __init__(self, task_id, behaviour=None, config=None):
        super().__init__(config)
        self.task_id = task_id
        self.behaviour = behaviour
        self.runs = 0

    def execute(self, context):
        self.runs += 1
        if self.behaviour:
            return self.behaviour(self, context)
        return TaskResult(success=True)


class Factory:
    def __init__(self, **behaviours):
        self.behaviours = behaviours
        self.calls = []

    def __call__(self, task_id):
        self.calls.append(task_id)
        return Task(task_id, self.behaviours.get(task_id))


def raise_(exc):
    def behaviour(task, context):
        raise exc

    return behaviour


def returns(value):
    return lambda task, context: value


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.DEBUG, logger=ENGINE_LOGGER)

    def lines():
        return [
            (r.levelname, r.getMessage()) for r in caplog.records if r.name == ENGINE_LOGGER
        ]

    return lines


def engine_for(strategy, **behaviours):
    factory = Factory(**behaviours)
    engine = WorkflowEngine(factory)
    engine.load_strategy(strategy)
    return engine, factory


def statuses(engine):
    return {tid: node.status for tid, node in engine.dag.nodes.items()}


def history_ids(context):
    return [entry["task_id"] for entry in context.task_history]


def test_run_without_strategy_and_results_before_run():
    engine = WorkflowEngine(Factory())
    with pytest.raises(ValueError, match=r"^No strategy loaded\. Call load_strategy\(\) first\.$"):
        engine.run()
    assert engine.context is None and engine.dag is None and engine.state_machine is None
    with pytest.raises(AttributeError):
        engine.get_results()
    engine.load_strategy({})
    with pytest.raises(AttributeError):
        engine.get_results()


def test_empty_strategy(log):
    engine, _ = engine_for({})
    context = engine.run()
    assert isinstance(context, WorkflowContext) and context is engine.context
    assert context.config == {} and context.task_history == []
    assert log() == [
        ("INFO", "Loaded strategy with 0 tasks, 0 transitions"),
        ("INFO", "Starting workflow execution"),
        ("INFO", "Workflow completed. History: 0 tasks"),
    ]


def test_waves_in_graph_order(log):
    order = []

    def note(task, context):
        order.append((task.task_id, len(context.task_history)))
        return TaskResult(success=True)

    strategy = {
        "tasks": {
            "c": {"dependencies": ["a"]},
            "a": {},
            "b": {"other": "ignored"},
            "d": {"dependencies": ["c", "b"]},
        }
    }
    engine, factory = engine_for(strategy, a=note, b=note, c=note, d=note)
    context = engine.run()
    assert order == [("a", 0), ("b", 1), ("c", 2), ("d", 3)]
    assert factory.calls == ["a", "b", "c", "d"]
    assert history_ids(context) == ["a", "b", "c", "d"]
    assert engine.get_results() == {
        "total_tasks": 4, "completed": 4, "failed": 0, "skipped": 0,
        "history": context.task_history,
    }
    assert engine.get_results()["history"] is context.task_history
    assert log()[-1] == ("INFO", "Workflow completed. History: 4 tasks")
    assert ("INFO", "Executing task: d") in log()


def test_exception_is_recorded_as_failure(log):
    strategy = {"tasks": {"a": {}, "b": {"dependencies": ["a"]}, "c": {"dependencies": ["b"]}}}
    engine, _ = engine_for(strategy, a=raise_(RuntimeError("boom")))
    context = engine.run()
    assert statuses(engine) == {"a": "failed", "b": "pending", "c": "pending"}
    [entry] = context.task_history
    assert entry["result"] == TaskResult(success=False, error="boom")
    assert log()[2:] == [
        ("INFO", "Executing task: a"),
        ("ERROR", "Task a failed: boom"),
        ("ERROR", "Deadlock detected. Pending tasks: ['b', 'c']"),
        ("INFO", "Workflow completed. History: 1 tasks"),
    ]
    assert engine.get_results()["failed"] == 1


def test_unsuccessful_result_is_no_exception(log):
    engine, _ = engine_for({"tasks": {"a": {}, "b": {"dependencies": ["a"]}}},
                           a=returns(TaskResult(success=False)))
    engine.run()
    assert statuses(engine) == {"a": "failed", "b": "pending"}
    assert [level for level, _ in log()].count("ERROR") == 1


@pytest.mark.parametrize("value", [None, {"success": True}])
def test_result_that_is_not_a_result(value, log):
    message = str(python_error("def next_of(result):\n    return result.next_tasks", value))
    engine, _ = engine_for({"tasks": {"a": {}}}, a=returns(value))
    context = engine.run()
    assert context.task_history[0]["result"].error == message
    assert ("ERROR", f"Task a failed: {message}") in log()


def test_exception_without_message_and_base_exceptions(log):
    engine, _ = engine_for({"tasks": {"a": {}, "b": {}}}, a=raise_(KeyError()),
                           b=raise_(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        engine.run()
    assert ("ERROR", "Task a failed: ") in log()
    assert statuses(engine) == {"a": "failed", "b": "running"}


def test_dynamic_task_from_success_rule(log):
    strategy = {"tasks": {"a": {}},
                "transitions": [{"from": "a", "to": "c", "type": "sUcCeSs", "extra": 1}]}
    engine, factory = engine_for(strategy)
    assert engine.state_machine.transitions[0].transition_type is TransitionType.SUCCESS
    assert "c" not in engine.dag.nodes
    context = engine.run()
    assert history_ids(context) == ["a", "c"]
    assert factory.calls == ["a", "c"]
    assert "c" in engine.state_machine.states
    assert context.task_history[0]["result"].next_tasks == ["c"]
    assert engine.get_results()["total_tasks"] == 2
    assert engine.get_results()["completed"] == 2
    assert log()[2:6] == [
        ("INFO", "Executing task: a"),
        ("INFO", "Dynamic task added: c"),
        ("INFO", "Executing task: c"),
        ("INFO", "Workflow completed. History: 2 tasks"),
    ]


def test_loop_to_existing_task_runs_nothing_again():
    strategy = {"tasks": {"a": {}}, "transitions": [
        {"from": "a", "to": "a", "type": "loop"}, {"from": "a", "to": "n", "type": "success"},
        {"from": "a", "to": "n", "type": "success"}]}
    engine, factory = engine_for(strategy)
    context = engine.run()
    assert history_ids(context) == ["a", "n"]
    assert factory.calls == ["a", "n"]


def test_transition_rule_fields_from_strategy():
    strategy = {"transitions": [{"from": "a", "to": "b", "type": "condition", "condition": "gte",
                                 "metric_key": "fid", "threshold": 0.9, "max_iterations": 4,
                                 "iteration_var": "ignored"}]}
    engine, _ = engine_for(strategy)
    [rule] = engine.state_machine.transitions
    assert (rule.from_task, rule.to_task, rule.transition_type, rule.condition, rule.metric_key,
            rule.threshold, rule.max_iterations, rule.iteration_var) == (
        "a", "b", TransitionType.CONDITION, "gte", "fid", 0.9, 4, None)
    assert list(engine.dag.nodes) == []
    assert type(engine.state_machine._evaluators[TransitionType.CONDITION]).__name__ == (
        "ConditionEvaluator")


class KeyOnlyGet(dict):
    """A mapping whose `get` takes the key alone, as some record types do."""

    def get(self, key):
        return super().get(key)


def test_optional_transition_entries_read_with_the_key_alone():
    strategy = {"transitions": [KeyOnlyGet({"from": "a", "to": "b", "type": "loop",
                                            "threshold": 0.5})]}
    engine, _ = engine_for(strategy)
    [rule] = engine.state_machine.transitions
    assert (rule.condition, rule.metric_key, rule.threshold, rule.max_iterations) == (
        None, None, 0.5, None)


@pytest.mark.parametrize(
    "bad, error, text",
    [
        ({"from": "a", "type": "success"}, KeyError, "'to'"),
        ({"to": "a", "type": "success"}, KeyError, "'from'"),
        ({"from": "a", "to": "b"}, KeyError, "'type'"),
        ({"from": "a", "to": "b", "type": "jump"}, KeyError, "'JUMP'"),
        ({"from": "a", "to": "b", "type": 3}, AttributeError, "upper"),
    ],
)
def test_bad_transition_leaves_partial_load(bad, error, text, log):
    strategy = {"tasks": {"a": {}, "b": {}},
                "transitions": [{"from": "a", "to": "b", "type": "success"}, bad]}
    engine = WorkflowEngine(Factory())
    with pytest.raises(error, match=text):
        engine.load_strategy(strategy)
    assert list(engine.dag.nodes) == ["a", "b"]
    assert len(engine.state_machine.transitions) == 1
    assert log() == []


def test_factory_exception_is_not_caught(log):
    def factory(task_id):
        raise LookupError("no such task")

    engine = WorkflowEngine(factory)
    engine.load_strategy({"tasks": {"a": {}}})
    with pytest.raises(LookupError, match="no such task"):
        engine.run()
    assert statuses(engine) == {"a": "running"}
    assert engine.context.task_history == []
    assert log()[-1] == ("INFO", "Executing task: a")
    second = engine.run()
    assert second is engine.context and second.task_history == []
    assert log()[-2:] == [
        ("WARNING", "No ready tasks, but DAG not complete"),
        ("INFO", "Workflow completed. History: 0 tasks"),
    ]


def test_failing_update_hook_leaves_two_entries(log):
    class Engine(WorkflowEngine):
        def _apply_updates(self, updates):
            raise ValueError(f"bad update {updates}")

    engine = Engine(Factory(a=returns(TaskResult(success=True, updates={"amp": 1})),
                            b=returns(TaskResult(success=True))))
    engine.load_strategy({"tasks": {"a": {}, "b": {}}})
    context = engine.run()
    results = [e["result"] for e in context.task_history]
    assert history_ids(context) == ["a", "a", "b"]
    assert results[0].success and results[1] == TaskResult(False, error="bad update {'amp': 1}")
    assert statuses(engine) == {"a": "failed", "b": "completed"}


def test_updates_reach_the_hook_when_not_empty():
    seen = []

    class Engine(WorkflowEngine):
        def _apply_updates(self, updates):
            seen.append(updates)

    updates = {"gate.R.q0.params.amp": 0.5}
    engine = Engine(Factory(a=returns(TaskResult(success=True, updates=updates)),
                            b=returns(TaskResult(success=True, updates={}))))
    engine.load_strategy({"tasks": {"a": {}, "b": {}}})
    engine.run()
    assert seen == [updates] and seen[0] is updates
    assert WorkflowEngine(Factory())._apply_updates({"x": 1}) is None


def test_initial_context_handling():
    engine, _ = engine_for({})
    given = {"qubit_ids": ["q0"]}
    assert engine.run(given).config is given
    empty = {}
    config = engine.run(empty).config
    assert config == {} and config is not empty
    first = engine.context
    assert engine.run() is not first


def test_task_cache_survives_reload():
    engine, factory = engine_for({"tasks": {"a": {}}})
    engine.run()
    task = engine._tasks["a"]
    engine.load_strategy({"tasks": {"a": {}, "b": {}}})
    engine.run()
    assert factory.calls == ["a", "b"]
    assert engine._tasks["a"] is task and task.runs == 2


def test_run_again_and_graph_changed_between_runs(log):
    engine, factory = engine_for({"tasks": {"a": {}}})
    engine.run()
    again = engine.run()
    assert again.task_history == []
    assert log()[-2:] == [("INFO", "Starting workflow execution"),
                          ("INFO", "Workflow completed. History: 0 tasks")]
    engine.dag.add_task("late")
    assert history_ids(engine.run()) == ["late"]
    engine.dag.nodes["a"].status = "pending"
    assert history_ids(engine.run()) == ["a"]


def test_text_dependencies_name_one_task():
    engine, _ = engine_for({"tasks": {"measure": {"dependencies": "prepare"}}})
    assert list(engine.dag.nodes) == ["measure", "prepare"]
    assert history_ids(engine.run()) == ["prepare", "measure"]


def test_without_state_machine_tasks_decide():
    def fail(task, context):
        return TaskResult(success=False)

    factory = Factory(a=fail)
    engine = WorkflowEngine(factory)
    engine.load_strategy({"tasks": {"a": {}, "r": {}}})
    engine._tasks["a"] = Task("a", fail, {"on_failure": "cleanup"})
    engine._tasks["r"] = Task("r", fail, {"max_retries": 1})
    engine.state_machine = None
    context = engine.run()
    # the failure route adds a task, which is not recorded as a failure; the
    # retry proposal names an existing task and has no effect
    assert history_ids(context) == ["a", "r", "cleanup"]
    assert [e["result"].success for e in context.task_history] == [False, False, True]
    assert context.task_history[1]["result"].next_tasks == ["r"]
    assert statuses(engine) == {"a": "failed", "r": "failed", "cleanup": "completed"}
    assert engine.state_machine is None


def test_text_proposed_without_state_machine_names_one_task(log):
    class Proposes(Task):
        def evaluate(self, result, context):
            result.next_tasks = "cal"
            return result

    engine = WorkflowEngine(lambda task_id: Proposes(task_id))
    engine.load_strategy({"tasks": {"a": {}}})
    engine.state_machine = None
    context = engine.run()
    assert list(engine.dag.nodes) == ["a", "cal"]
    assert history_ids(context) == ["a", "cal"]
    assert ("INFO", "Dynamic task added: cal") in log()


def test_overrides_and_context_class():
    executed = []

    class Context(WorkflowContext):
        pass

    class Engine(WorkflowEngine):
        def _execute_task(self, task_id):
            executed.append(task_id)
            super()._execute_task(task_id)

    engine = Engine(Factory(), context_class=Context)
    engine.load_strategy({"tasks": {"a": {}, "b": {"dependencies": ["a"]}}})
    context = engine.run({"k": 1})
    assert type(context) is Context and context.config == {"k": 1}
    assert executed == ["a", "b"]

    made = []
    engine = WorkflowEngine(Factory(), context_class=lambda config: made.append(config) or
                            WorkflowContext(config=config))
    engine.load_strategy({})
    engine.run()
    assert made == [{}]


def test_module_names_looked_up_at_call(monkeypatch):
    records = []

    class Spy:
        def __getattr__(self, level):
            return lambda text: records.append((level, text))

    monkeypatch.setattr(engine_module, "logger", Spy())

    class Result(TaskResult):
        pass

    monkeypatch.setattr(engine_module, "TaskResult", Result)
    engine, _ = engine_for({"tasks": {"a": {}}}, a=raise_(RuntimeError("x")))
    context = engine.run()
    assert type(context.task_history[0]["result"]) is Result
    assert ("error", "Task a failed: x") in records


def test_signature_and_docs():
    import inspect

    sig = inspect.signature(WorkflowEngine)
    assert list(sig.parameters) == ["task_factory", "context_class"]
    assert sig.parameters["context_class"].default is WorkflowContext
    assert WorkflowEngine.__doc__ == "Generic workflow engine - domain agnostic."
    assert WorkflowEngine.__init__.__doc__.startswith("\n        Initialize workflow engine.\n")
    assert WorkflowEngine._execute_task.__doc__ == "Execute a single task."


def test_error_while_recording_a_failure_leaves_run(log):
    class Context(WorkflowContext):
        def add_task_history(self, task_id, result):
            raise OSError(f"cannot record {result.success}")

    engine = WorkflowEngine(Factory(), context_class=Context)
    engine.load_strategy({"tasks": {"a": {}, "b": {}}})
    with pytest.raises(OSError, match="cannot record False") as info:
        engine.run()
    assert str(info.value.__context__) == "cannot record True"
    assert statuses(engine) == {"a": "failed", "b": "ready"}
    assert log()[-1] == ("ERROR", "Task a failed: cannot record True")


def test_failure_is_the_exception_being_handled_while_it_is_recorded():
    seen = []

    class Context(WorkflowContext):
        def add_task_history(self, task_id, result):
            if result.success is not False:
                return super().add_task_history(task_id, result)
            seen.append(sys.exc_info()[1])
            try:
                {}["inner"]
            except KeyError:
                raise ValueError("outer")

    engine = WorkflowEngine(Factory(a=raise_(RuntimeError("boom"))), context_class=Context)
    engine.load_strategy({"tasks": {"a": {}}})
    with pytest.raises(ValueError, match="outer") as info:
        engine.run()
    assert [str(e) for e in seen] == ["boom"]
    inner = info.value.__context__
    assert isinstance(inner, KeyError) and str(inner.__context__) == "boom"
    assert sys.exc_info() == (None, None, None)


def test_handling_a_failure_leaves_the_callers_exception_state_alone():
    engine, _ = engine_for({"tasks": {"a": {}}}, a=raise_(RuntimeError("boom")))

    def steps():
        engine.run()
        yield
        yield sys.exc_info()[1]

    try:
        raise KeyError("outer")
    except KeyError as outer:
        walk = steps()
        next(walk)
        assert sys.exc_info()[1] is outer
    assert next(walk) is None
