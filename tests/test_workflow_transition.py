"""orvane.core.workflow.transition: transition kinds, rules and the condition evaluator."""

import dataclasses
import enum
import inspect
import typing

import pytest

from conftest import python_error
from orvane.core.workflow import transition as transition_mod
from orvane.core.workflow.context import WorkflowContext
from orvane.core.workflow.task import TaskResult
from orvane.core.workflow.transition import (ConditionEvaluator, TransitionEvaluator,
                                             TransitionRule, TransitionType)


def rule(condition="gte", metric_key="m", threshold=0.5):
    return TransitionRule("a", "b", TransitionType.CONDITION, condition, metric_key, threshold)


def check(r, metrics):
    return ConditionEvaluator().evaluate(r, TaskResult(True, metrics=metrics), WorkflowContext())


def test_module_names_in_binding_order():
    own = [k for k in vars(transition_mod) if not k.startswith("__")]
    assert own == ["ABC", "abstractmethod", "dataclass", "Any", "Optional", "Enum", "TaskResult",
                   "WorkflowContext", "TransitionType", "TransitionRule", "TransitionEvaluator",
                   "ConditionEvaluator"]
    assert transition_mod.__doc__ == "Transition rules and evaluators for workflow state machine."
    assert transition_mod.TaskResult is TaskResult
    assert transition_mod.WorkflowContext is WorkflowContext
    assert not hasattr(transition_mod, "logger")


def test_transition_type():
    assert issubclass(TransitionType, enum.Enum) and not issubclass(TransitionType, str)
    assert [(m.name, m.value) for m in TransitionType] == [
        ("SUCCESS", "success"), ("FAILURE", "failure"), ("CONDITION", "condition"),
        ("LOOP", "loop")]
    assert TransitionType["LOOP"].value == "loop"
    assert TransitionType("condition") is TransitionType.CONDITION
    assert TransitionType.SUCCESS != "success"
    assert {TransitionType.CONDITION: 1}[TransitionType.CONDITION] == 1
    assert TransitionType.__doc__ == "Transition type enumeration."
    with pytest.raises(KeyError):
        TransitionType["JUMP"]


def test_transition_rule_record():
    assert dataclasses.is_dataclass(TransitionRule)
    assert TransitionRule.__doc__ == "Transition rule definition."
    assert TransitionRule.__hash__ is None
    O = typing.Optional
    assert TransitionRule.__annotations__ == {
        "from_task": str, "to_task": str, "transition_type": TransitionType,
        "condition": O[str], "metric_key": O[str], "threshold": O[float],
        "max_iterations": O[int], "iteration_var": O[str]}
    r = TransitionRule("a", "b", TransitionType.LOOP)
    assert repr(r) == (
        "TransitionRule(from_task='a', to_task='b', transition_type=<TransitionType.LOOP: 'loop'>,"
        " condition=None, metric_key=None, threshold=None, max_iterations=None,"
        " iteration_var=None)")
    assert r == TransitionRule(from_task="a", to_task="b", transition_type=TransitionType.LOOP)
    assert r != TransitionRule("a", "b", TransitionType.LOOP, max_iterations=2)
    with pytest.raises(TypeError):
        TransitionRule("a", "b")
    with pytest.raises(TypeError):
        hash(r)
    loose = TransitionRule("a", "b", "success", threshold="0.5")
    assert loose.transition_type == "success" and loose.threshold == "0.5"
    r.to_task = "c"
    assert r.to_task == "c"


def test_evaluator_classes():
    with pytest.raises(TypeError):
        TransitionEvaluator()
    assert TransitionEvaluator.__doc__ == "Base class for transition evaluators."
    assert TransitionEvaluator.evaluate.__doc__ == "Evaluate if transition condition is met."
    assert TransitionEvaluator.evaluate.__isabstractmethod__ is True
    assert ConditionEvaluator.__doc__ == "Condition-based transition evaluator."
    assert ConditionEvaluator.evaluate.__doc__ is None
    assert issubclass(ConditionEvaluator, TransitionEvaluator)
    signature = (
        "(self, rule: orvane.core.workflow.transition.TransitionRule,"
        " task_result: orvane.core.workflow.task.TaskResult,"
        " context: orvane.core.workflow.context.WorkflowContext) -> bool")
    assert str(inspect.signature(TransitionEvaluator.evaluate)) == signature
    assert str(inspect.signature(ConditionEvaluator.evaluate)) == signature

    class Always(TransitionEvaluator):
        def evaluate(self, rule, task_result, context):
            return super().evaluate(rule, task_result, context)

    assert Always().evaluate(None, None, None) is None


@pytest.mark.parametrize("condition, at_threshold, above", [
    ("gte", True, True), ("lt", False, False), ("gt", False, True), ("lte", True, False),
    ("eq", True, False)])
def test_comparisons(condition, at_threshold, above):
    assert check(rule(condition, threshold=0.5), {"m": 0.5}) is at_threshold
    assert check(rule(condition, threshold=0.5), {"m": 0.8}) is above


@pytest.mark.parametrize("condition", [None, "GTE", "between", "", "gte "])
def test_other_condition_names_fire(condition):
    assert check(rule(condition), {"m": 0.0}) is True


@pytest.mark.parametrize("r, metrics", [
    (rule("lt", threshold=None), {"m": 9}),
    (rule("unknown", threshold=None), {}),
    (rule("lt", metric_key="absent"), {"m": 9}),
    (rule("lt", metric_key=None), {"m": 9}),
    (rule("lt"), {"m": None}),
])
def test_unset_threshold_or_missing_metric_fires(r, metrics):
    assert check(r, metrics) is True


def test_zero_is_a_value():
    assert check(rule("gt", threshold=0), {"m": 0}) is False
    assert check(rule("lt", threshold=0.0), {"m": 1}) is False
    assert check(rule("eq", metric_key=None, threshold=1), {None: 1}) is True


def test_comparison_result_is_not_converted():
    class Vec:
        def __ge__(self, other):
            return "vector-result"

    assert check(rule("gte"), {"m": Vec()}) == "vector-result"
    assert check(rule("eq", threshold=1), {"m": True}) is True


def test_text_threshold():
    with pytest.raises(TypeError) as info:
        check(rule("gte", threshold="0.5"), {"m": 0.7})
    assert str(info.value) == str(python_error("def gte(value, threshold):\n    return value >= threshold",
                                               0.7, "0.5"))
    assert check(rule("eq", threshold="0.5"), {"m": 0.7}) is False


def test_failures_reach_the_caller():
    ev = ConditionEvaluator()
    with pytest.raises(AttributeError):
        ev.evaluate(rule(), TaskResult(True, metrics=None), None)
    with pytest.raises(AttributeError):
        ev.evaluate(rule(), object(), None)
    with pytest.raises(TypeError):
        ev.evaluate(rule(metric_key=["x"]), TaskResult(True, metrics={}), None)


def test_reads_only_metrics_and_context_is_unused():
    class Result:
        metrics = {"m": 1}

    ev = ConditionEvaluator()
    assert ev.evaluate(rule("gt"), Result(), None) is True
    assert ev.evaluate(rule("gt"), Result(), context=object()) is True
    assert ev.evaluate(rule=rule("lt"), task_result=Result(), context=None) is False


def test_fresh_import_needs_only_the_standard_library(fresh):
    out = fresh(
        """
        import sys
        from orvane.core.workflow.transition import ConditionEvaluator, TaskResult
        import orvane.core.workflow.task as task
        assert TaskResult is task.TaskResult
        assert "orvane.core.workflow.context" in sys.modules
        print(sorted(m for m in ("numpy", "scipy", "typer", "plenvik") if m in sys.modules))
        """
    )
    assert out.stdout.strip() == "[]"
