"""Transition rules and evaluators for workflow state machine."""

from abc import ABC, abstractmethod
from dataclasses import dataclass
from typing import Any, Optional
from enum import Enum

from .task import TaskResult
from .context import WorkflowContext


class TransitionType(Enum):
    """Transition type enumeration."""

    SUCCESS = "success"
    FAILURE = "failure"
    CONDITION = "condition"
    LOOP = "loop"


@dataclass
class TransitionRule:
    """Transition rule definition."""

    from_task: str
    to_task: str
    transition_type: TransitionType
    condition: Optional[str] = None
    metric_key: Optional[str] = None
    threshold: Optional[float] = None
    max_iterations: Optional[int] = None
    iteration_var: Optional[str] = None


class TransitionEvaluator(ABC):
    """Base class for transition evaluators."""

    @abstractmethod
    def evaluate(self, rule: TransitionRule, task_result: TaskResult, context: WorkflowContext) -> bool:
        """Evaluate if transition condition is met."""
        pass


class ConditionEvaluator(TransitionEvaluator):
    """Condition-based transition evaluator."""

    def evaluate(self, rule: TransitionRule, task_result: TaskResult, context: WorkflowContext) -> bool:
        if rule.threshold is None:
            return True
        metric_value = task_result.metrics.get(rule.metric_key)
        if metric_value is None:
            return True
        if rule.condition == "gte":
            return metric_value >= rule.threshold
        elif rule.condition == "lt":
            return metric_value < rule.threshold
        elif rule.condition == "gt":
            return metric_value > rule.threshold
        elif rule.condition == "lte":
            return metric_value <= rule.threshold
        elif rule.condition == "eq":
            return metric_value == rule.threshold
        return True
