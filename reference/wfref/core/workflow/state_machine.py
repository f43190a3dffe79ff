"""State machine for workflow task state management."""

from typing import Dict, List, Optional, Any
from dataclasses import dataclass, field

from .transition import TransitionRule, TransitionType, TransitionEvaluator
from .task import TaskResult
from .context import WorkflowContext


@dataclass
class TaskState:
    """Task state."""

    task_id: str
    status: str = "pending"
    result: Any = None
    iteration: int = 0


class StateMachine:
    """State machine - manages task state transitions."""

    def __init__(self):
        self.states = {}
        self.transitions = []
        self._evaluators = {}

    def add_task(self, task_id: str):
        if task_id not in self.states:
            self.states[task_id] = TaskState(task_id=task_id)

    def add_transition(self, rule: TransitionRule):
        self.transitions.append(rule)
        self.add_task(rule.from_task)
        self.add_task(rule.to_task)

    def register_evaluator(self, trans_type: TransitionType, evaluator: TransitionEvaluator):
        self._evaluators[trans_type] = evaluator

    def get_next_tasks(
        self, current_task_id: str, task_result: TaskResult, context: WorkflowContext
    ) -> List[str]:
        """Get next tasks based on current task result."""
        next_tasks = []
        for rule in self.transitions:
            if rule.from_task != current_task_id:
                continue
            if rule.transition_type == TransitionType.SUCCESS:
                if task_result.success:
                    next_tasks.append(rule.to_task)
            elif rule.transition_type == TransitionType.FAILURE:
                if not task_result.success:
                    next_tasks.append(rule.to_task)
            elif rule.transition_type == TransitionType.CONDITION:
                evaluator = self._evaluators.get(TransitionType.CONDITION)
                if evaluator and evaluator.evaluate(rule, task_result, context):
                    next_tasks.append(rule.to_task)
            elif rule.transition_type == TransitionType.LOOP:
                next_tasks.extend(self._handle_loop(rule, task_result, context))
        return next_tasks

    def _handle_loop(
        self, rule: TransitionRule, task_result: TaskResult, context: WorkflowContext
    ) -> List[str]:
        """Handle loop transition."""
        state = self.states.get(rule.from_task)
        if not state:
            return [rule.to_task]
        max_iter = rule.max_iterations or 3
        if state.iteration >= max_iter:
            return [rule.to_task]
        evaluator = self._evaluators.get(TransitionType.CONDITION)
        if evaluator and evaluator.evaluate(rule, task_result, context):
            return [rule.to_task]
        state.iteration += 1
        return [rule.to_task]
