"""Workflow framework module."""

from .task import BaseTask, TaskResult, TaskStatus
from .context import WorkflowContext
from .dag import DAG
from .engine import WorkflowEngine
from .transition import TransitionRule, TransitionType, TransitionEvaluator, ConditionEvaluator
from .state_machine import StateMachine

__all__ = [
    "BaseTask",
    "TaskResult",
    "TaskStatus",
    "WorkflowContext",
    "DAG",
    "WorkflowEngine",
    "TransitionRule",
    "TransitionType",
    "TransitionEvaluator",
    "ConditionEvaluator",
    "StateMachine",
]
