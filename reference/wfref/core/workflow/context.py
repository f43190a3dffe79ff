"""Workflow execution context."""

from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional
from datetime import datetime


@dataclass
class WorkflowContext:
    """Workflow execution context - shares data between tasks."""

    data: Dict[str, Any] = field(default_factory=dict)
    task_history: List[Dict[str, Any]] = field(default_factory=list)
    retry_counts: Dict[str, int] = field(default_factory=dict)
    start_time: datetime = field(default_factory=datetime.now)
    config: Dict[str, Any] = field(default_factory=dict)

    def set(self, key: str, value: Any) -> None:
        """Set global data."""
        self.data[key] = value

    def get(self, key: str, default: Any = None) -> Any:
        """Get global data."""
        return self.data.get(key, default)

    def get_qubits(self) -> List[str]:
        """Get qubit list from context."""
        return self.data.get("qubit_ids", [])

    def add_task_history(self, task_id: str, result: Any) -> None:
        """Record task execution history."""
        self.task_history.append(
            {"task_id": task_id, "result": result, "timestamp": datetime.now()}
        )

    def get_task_retry(self, task_id: str) -> int:
        """Get task retry count."""
        return self.retry_counts.get(task_id, 0)

    def increment_task_retry(self, task_id: str) -> None:
        """Increment task retry count."""
        self.retry_counts[task_id] = self.retry_counts.get(task_id, 0) + 1

    def get_metrics(self, task_id: Optional[str] = None) -> Dict[str, Any]:
        """Get evaluation metrics."""

        def extract_metrics(result):
            if result is None:
                return {}
            if hasattr(result, "metrics"):
                return result.metrics
            if isinstance(result, dict):
                return result.get("metrics", {})
            return {}

        if task_id:
            for entry in reversed(self.task_history):
                if entry["task_id"] == task_id:
                    return extract_metrics(entry.get("result"))
        return {
            entry["task_id"]: extract_metrics(entry.get("result")) for entry in self.task_history
        }
