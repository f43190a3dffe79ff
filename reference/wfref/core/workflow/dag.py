"""DAG (Directed Acyclic Graph) dependency management."""

from dataclasses import dataclass, field
from typing import Dict, List, Optional
from collections import defaultdict
import logging

logger = logging.getLogger(__name__)


@dataclass
class DAGNode:
    """DAG node."""

    task_id: str
    dependencies: List[str] = field(default_factory=list)
    dependents: List[str] = field(default_factory=list)
    status: str = "pending"


class DAG:
    """Directed Acyclic Graph management."""

    def __init__(self):
        self.nodes = {}
        self._adjacency = defaultdict(list)
        self._reverse = defaultdict(list)

    def add_node(self, task_id: str, dependencies: List[str] = None) -> None:
        """Add a node to the DAG."""
        if task_id in self.nodes:
            logger.warning(f"Node {task_id} already exists, skipping")
            return
        deps = dependencies or []
        node = DAGNode(task_id=task_id, dependencies=deps)
        self.nodes[task_id] = node
        for dep in deps:
            if dep not in self.nodes:
                self.add_node(dep)
            self._adjacency[dep].append(task_id)
            self._reverse[task_id].append(dep)
            self.nodes[dep].dependents.append(task_id)

    def add_task(self, task_id: str) -> None:
        """Dynamically add a task with no static dependencies."""
        self.add_node(task_id, [])

    def get_ready_tasks(self) -> List[str]:
        """Get tasks that are ready to execute (all dependencies completed)."""
        ready = []
        for task_id, node in self.nodes.items():
            if node.status != "pending":
                continue
            deps_completed = all(
                dep in self.nodes and self.nodes[dep].status in ("completed", "skipped")
                for dep in node.dependencies
            )
            if deps_completed:
                ready.append(task_id)
                node.status = "ready"
        return ready

    def mark_running(self, task_id: str) -> None:
        """Mark a task as running."""
        if task_id in self.nodes:
            self.nodes[task_id].status = "running"

    def mark_completed(self, task_id: str, success: bool = True) -> None:
        """Mark a task as completed."""
        if task_id in self.nodes:
            self.nodes[task_id].status = "completed" if success else "failed"

    def mark_skipped(self, task_id: str) -> None:
        """Mark a task as skipped."""
        if task_id in self.nodes:
            self.nodes[task_id].status = "skipped"

    def is_complete(self) -> bool:
        """Check if all tasks in DAG are complete."""
        return all(
            node.status in ("completed", "failed", "skipped") for node in self.nodes.values()
        )

    def get_task_status(self, task_id: str) -> Optional[str]:
        """Get task status."""
        if task_id in self.nodes:
            return self.nodes[task_id].status
        return None

    def visualize(self) -> str:
        """Generate DOT visualization."""
        lines = ["digraph workflow {"]
        colors = {
            "pending": "gray",
            "ready": "yellow",
            "running": "blue",
            "completed": "green",
            "failed": "red",
            "skipped": "lightgray",
        }
        for task_id, node in self.nodes.items():
            color = colors.get(node.status, "gray")
            lines.append(f'  {task_id} [color="{color}", style=filled];')
            for dependent in node.dependents:
                lines.append(f"  {task_id} -> {dependent};")
        lines.append("}")
        return "\n".join(lines)
