"""The state machine: rules, states, loop counters and next-task proposals."""

import dataclasses
import inspect

import pytest

from orvane.core.workflow import state_machine as sm_module
from orvane.core.workflow.context import WorkflowContext
from orvane.core.workflow.state_machine import StateMachine, TaskState
from orvane.core.workflow.task import TaskResult
from orvane.core.workflow.transition import (
    ConditionEvaluator,
    TransitionEvaluator,
    TransitionRule,
    TransitionType,
)

S, F, C, L = (TransitionType.SUCCESS, TransitionType.FAILURE, TransitionType.CONDITION,
              TransitionType.LOOP)


def machine(*rules, evaluator=True):
    m = StateMachine()
    if evaluator:
        m.register_evaluator(C, ConditionEvaluator())
    for rule in rules:
        m.add_transition(rule)
    return m


def rule(to, kind, frm="a", **kw):
    return TransitionRule(frm, to, kind, **kw)


def ok(success=True, **metrics):
    return TaskResult(success=success, metrics=metrics)


def test_records_and_initial_state():
    state = TaskState("a")
    assert state == TaskState(task_id="a", status="pending", result=None, iteration=0)
    assert [f.name for f in dataclasses.fields(TaskState)] == [
        "task_id", "status", "result", "iteration"]
    m = StateMachine()
    assert (m.states, m.transitions, m._evaluators) == ({}, [], {})
    assert StateMachine.get_next_tasks.__doc__ == "Get next tasks based on current task result."
    assert StateMachine._handle_loop.__doc__ == "Handle loop transition."
    sig = inspect.signature(StateMachine.get_next_tasks)
    assert list(sig.parameters) == ["self", "current_task_id", "task_result", "context"]


def test_add_transition_registers_both_ends_and_keeps_counters():
    r = rule("b", S)
    m = machine(r, r)
    assert m.transitions == [r, r] and list(m.states) == ["a", "b"]
    m.states["a"].iteration = 2
    m.add_task("a")
    assert m.states["a"].iteration == 2


SUCCESS_FAILURE = rule("on_ok", S), rule("on_fail", F)
CONDITIONS = (
    rule("gte", C, condition="gte", metric_key="fid", threshold=0.9),
    rule("lt", C, condition="lt", metric_key="fid", threshold=0.9),
    rule("unset", C, condition="gt", metric_key="fid"),
)


@pytest.mark.parametrize(
    "rules, result, expected",
    [
        (SUCCESS_FAILURE, ok(True), ["on_ok"]),
        (SUCCESS_FAILURE, ok(False), ["on_fail"]),
        (SUCCESS_FAILURE, ok(0), ["on_fail"]),
        ((rule("b", S), rule("b", S)), ok(), ["b", "b"]),
        ((rule("a", S),), ok(), ["a"]),
        ((rule("x", S, frm="other"),), ok(), []),
        ((rule("b", "success"),), ok(), []),
        (CONDITIONS, ok(fid=0.95), ["gte", "unset"]),
        (CONDITIONS, ok(fid=0.5), ["lt", "unset"]),
        (CONDITIONS, ok(), ["gte", "lt", "unset"]),
        ((rule("l", L), rule("s", S), rule("f", F)), ok(False), ["l", "f"]),
    ],
)
def test_rule_table(rules, result, expected):
    m = machine(*rules)
    result.next_tasks = ["kept"]
    assert m.get_next_tasks("a", result, WorkflowContext()) == expected
    assert result.next_tasks == ["kept"]


def test_condition_without_condition_evaluator():
    class Always(TransitionEvaluator):
        def evaluate(self, rule, task_result, context):
            return True

    m = machine(rule("b", C), evaluator=False)
    assert m.get_next_tasks("a", ok(), None) == []
    m.register_evaluator(L, Always())
    assert m.get_next_tasks("a", ok(), None) == []
    m.register_evaluator(C, Always())
    assert m.get_next_tasks("a", ok(), None) == ["b"]


def test_evaluator_called_with_the_call_arguments_and_replaced():
    calls = []

    class Spy(TransitionEvaluator):
        def __init__(self, answer):
            self.answer = answer

        def evaluate(self, rule, task_result, context):
            calls.append((rule, task_result, context))
            return self.answer

    r = rule("b", C)
    m = machine(r, evaluator=False)
    m.register_evaluator(C, Spy([]))
    res, ctx = ok(), WorkflowContext()
    assert m.get_next_tasks("a", res, ctx) == []
    assert calls == [(r, res, ctx)]
    m.register_evaluator(C, Spy([1]))
    assert m.get_next_tasks("a", res, ctx) == ["b"]


LOW = {"condition": "gte", "metric_key": "fid", "threshold": 0.9}


@pytest.mark.parametrize(
    "max_iterations, counters",
    [(None, [1, 2, 3, 3, 3]), (0, [1, 2, 3, 3, 3]), (1, [1, 1, 1, 1, 1]), (5, [1, 2, 3, 4, 5])],
)
def test_loop_counter_and_bound(max_iterations, counters):
    m = machine(rule("a", L, max_iterations=max_iterations, **LOW))
    seen = []
    for _ in counters:
        assert m.get_next_tasks("a", ok(fid=0.1), None) == ["a"]
        seen.append(m.states["a"].iteration)
    assert seen == counters


def test_loop_condition_holds_or_no_evaluator():
    m = machine(rule("b", L, **LOW))
    assert m.get_next_tasks("a", ok(fid=0.95), None) == ["b"]
    assert m.states["a"].iteration == 0
    bare = machine(rule("b", L, **LOW), evaluator=False)
    bare.get_next_tasks("a", ok(fid=0.95), None)
    assert bare.states["a"].iteration == 1


def test_two_loop_rules_share_the_source_counter():
    m = machine(rule("b", L, **LOW), rule("c", L, **LOW))
    assert m.get_next_tasks("a", ok(fid=0.0), None) == ["b", "c"]
    assert m.states["a"].iteration == 2
    assert m.states["b"].iteration == 0


def test_loop_rule_without_state():
    m = StateMachine()
    r = rule("b", L)
    m.transitions.append(r)
    assert m.get_next_tasks("a", ok(), None) == ["b"]
    assert m.states == {}
    assert m._handle_loop(r, ok(), None) == ["b"]


def test_errors_pass_through_and_counters_stay():
    m = machine(rule("b", L, **LOW), rule("c", C, condition="gt", metric_key="fid",
                                          threshold="0.5"))
    with pytest.raises(TypeError):
        m.get_next_tasks("a", ok(fid=0.1), None)
    assert m.states["a"].iteration == 1
    with pytest.raises(AttributeError):
        machine(rule("b", S)).get_next_tasks("a", object(), None)
    with pytest.raises(TypeError):
        machine(rule("b", L, max_iterations="x", **LOW)).get_next_tasks("a", ok(fid=0), None)


def test_subclass_and_module_names_seen_at_call(monkeypatch):
    class Counting(StateMachine):
        def _handle_loop(self, rule, task_result, context):
            return ["x", "y"]

    m = Counting()
    m.add_transition(rule("b", L))
    assert m.get_next_tasks("a", ok(), None) == ["x", "y"]

    class State(TaskState):
        pass

    monkeypatch.setattr(sm_module, "TaskState", State)
    m.add_task("new")
    assert type(m.states["new"]) is State
