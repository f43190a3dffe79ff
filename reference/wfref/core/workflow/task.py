"""Base task classes for workflow framework."""

from abc import ABC, abstractmethod
from dataclasses import dataclass, field
from typing import Any, Optional
from enum import Enum
import logging

logger = logging.getLogger(__name__)


class TaskStatus(Enum):
    """Task status enumeration."""

    PENDING = "pending"
    RUNNING = "running"
    SUCCESS = "success"
    FAILED = "failed"
    SKIPPED = "skipped"


@dataclass
class TaskResult:
    """Task execution result."""

    success: bool
    data: Any = None
    metrics: dict = field(default_factory=dict)
    error: Optional[str] = None
    next_tasks: list[str] = field(default_factory=list)
    updates: dict = field(default_factory=dict)

    def __post_init__(self):
        if self.next_tasks is None:
            self.next_tasks = []
        if self.updates is None:
            self.updates = {}


class BaseTask(ABC):
    """Base task class - domain agnostic."""

    task_id: str = ""
    dependencies: list[str] = field(default_factory=list)

    def __init__(self, config: dict = None):
        self.config = config or {}
        self.status = TaskStatus.PENDING
        self._result = None

    @abstractmethod
    def execute(self, context: "WorkflowContext") -> TaskResult:
        """
        Execute task logic.

        Args:
            context: Workflow context containing global state and data.

        Returns:
            TaskResult: Task execution result.
        """
        pass

    def evaluate(self, result: TaskResult, context: "WorkflowContext") -> TaskResult:
        """
        Evaluate task result and decide next steps.

        Default implementation: decides flow based on success field.
        Subclasses can override for more complex decision logic.

        Args:
            result: Result returned by execute().
            context: Workflow context.

        Returns:
            Evaluated TaskResult with next_tasks.
        """
        if result.success:
            next_tasks = self.config.get("on_success", [])
            if isinstance(next_tasks, str):
                next_tasks = [next_tasks]
            result.next_tasks = next_tasks
        else:
            retry_count = context.get_task_retry(self.task_id)
            max_retries = self.config.get("max_retries", 0)
            if retry_count < max_retries:
                result.next_tasks = [self.task_id]
                context.increment_task_retry(self.task_id)
            else:
                next_tasks = self.config.get("on_failure", [])
                if isinstance(next_tasks, str):
                    next_tasks = [next_tasks]
                result.next_tasks = next_tasks
        return result

    @property
    def is_complete(self) -> bool:
        return self.status in [TaskStatus.SUCCESS, TaskStatus.FAILED, TaskStatus.SKIPPED]
