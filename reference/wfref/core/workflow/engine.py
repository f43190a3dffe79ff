"""Workflow engine for task execution."""

from typing import Dict, Type, Callable, Optional, Any
import logging

from .task import BaseTask, TaskResult, TaskStatus
from .context import WorkflowContext
from .dag import DAG
from .transition import TransitionRule, TransitionType, ConditionEvaluator
from .state_machine import StateMachine

logger = logging.getLogger(__name__)


class WorkflowEngine:
    """Generic workflow engine - domain agnostic."""

    def __init__(
        self,
        task_factory: Callable[[str], BaseTask],
        context_class: Type[WorkflowContext] = WorkflowContext,
    ):
        """
        Initialize workflow engine.

        Args:
            task_factory: Task factory function, accepts task_id returns task instance.
            context_class: Context class for creating execution context.
        """
        self.task_factory = task_factory
        self.context_class = context_class
        self.dag = None
        self.state_machine = None
        self.context = None
        self._tasks = {}

    def load_strategy(self, strategy: dict):
        """
        Load strategy configuration and build DAG and state machine.

        Args:
            strategy: Strategy dictionary containing tasks and transitions definitions.
        """
        self.dag = DAG()
        self.state_machine = StateMachine()
        self.state_machine.register_evaluator(TransitionType.CONDITION, ConditionEvaluator())

        tasks = strategy.get("tasks", {})
        for task_id, task_config in tasks.items():
            deps = task_config.get("dependencies", [])
            self.dag.add_node(task_id, deps)
            self.state_machine.add_task(task_id)

        transitions = strategy.get("transitions", [])
        for trans in transitions:
            rule = TransitionRule(
                from_task=trans["from"],
                to_task=trans["to"],
                transition_type=TransitionType[trans["type"].upper()],
                condition=trans.get("condition"),
                metric_key=trans.get("metric_key"),
                threshold=trans.get("threshold"),
                max_iterations=trans.get("max_iterations"),
            )
            self.state_machine.add_transition(rule)

        logger.info(f"Loaded strategy with {len(tasks)} tasks, {len(transitions)} transitions")

    def run(self, initial_context: dict = None) -> WorkflowContext:
        """
        Execute the workflow.

        Args:
            initial_context: Initial context data.

        Returns:
            WorkflowContext: Execution context after workflow completes.
        """
        if not self.dag:
            raise ValueError("No strategy loaded. Call load_strategy() first.")

        self.context = self.context_class(config=initial_context or {})
        logger.info("Starting workflow execution")

        while not self.dag.is_complete():
            ready = self.dag.get_ready_tasks()
            if not ready:
                pending = [tid for tid, n in self.dag.nodes.items() if n.status == "pending"]
                if pending:
                    logger.error(f"Deadlock detected. Pending tasks: {pending}")
                else:
                    logger.warning("No ready tasks, but DAG not complete")
                break
            for task_id in ready:
                self._execute_task(task_id)

        logger.info(f"Workflow completed. History: {len(self.context.task_history)} tasks")
        return self.context

    def _execute_task(self, task_id: str):
        """Execute a single task."""
        logger.info(f"Executing task: {task_id}")
        self.dag.mark_running(task_id)

        if task_id not in self._tasks:
            self._tasks[task_id] = self.task_factory(task_id)
        task = self._tasks[task_id]

        try:
            result = task.execute(self.context)
            if self.state_machine:
                result.next_tasks = self.state_machine.get_next_tasks(task_id, result, self.context)
            else:
                result = task.evaluate(result, self.context)

            self.dag.mark_completed(task_id, result.success)
            self.context.add_task_history(task_id, result)

            if result.next_tasks:
                next_tasks = result.next_tasks
                if isinstance(next_tasks, str):
                    next_tasks = [next_tasks]
                for next_id in next_tasks:
                    if next_id not in self.dag.nodes:
                        self.dag.add_task(next_id)
                        if self.state_machine:
                            self.state_machine.add_task(next_id)
                        logger.info(f"Dynamic task added: {next_id}")

            if result.updates:
                self._apply_updates(result.updates)

        except Exception as e:
            logger.error(f"Task {task_id} failed: {e}")
            self.dag.mark_completed(task_id, success=False)
            self.context.add_task_history(task_id, TaskResult(success=False, error=str(e)))

    def _apply_updates(self, updates: dict):
        """Apply parameter updates (default empty implementation, subclass can override)."""
        pass

    def get_results(self) -> dict:
        """Get execution result summary."""
        return {
            "total_tasks": len(self.dag.nodes),
            "completed": sum(1 for n in self.dag.nodes.values() if n.status == "completed"),
            "failed": sum(1 for n in self.dag.nodes.values() if n.status == "failed"),
            "skipped": sum(1 for n in self.dag.nodes.values() if n.status == "skipped"),
            "history": self.context.task_history,
        }
