"""Orvane core module - workflow framework."""

from .workflow import (
    BaseTask,
    TaskResult,
    TaskStatus,
    WorkflowContext,
    DAG,
    WorkflowEngine,
    TransitionRule,
    TransitionType,
    StateMachine,
)

__all__ = [
    "BaseTask",
    "TaskResult",
    "TaskStatus",
    "WorkflowContext",
    "DAG",
    "WorkflowEngine",
    "TransitionRule",
    "TransitionType",
    "StateMachine",
]
