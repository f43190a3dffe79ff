"""Per-task cost of `WorkflowEngine.run` against a plain-Python loop.

2,000 trivial tasks in a wide fan-out (one root, every other task depending on
it). The plain loop walks the same graph with graphlib.TopologicalSorter,
creates the tasks through the same factory, calls the same `execute` and
records the same history entries. Run with the built extension on the path:

    PYTHONPATH=build/dev-3.11 python3.11 bench/workflow_fanout.py
"""

import datetime
import graphlib
import time

from orvane.core.workflow import BaseTask, TaskResult, WorkflowContext, WorkflowEngine

N = 2000
ROUNDS = 7


class Trivial(BaseTask):
    def execute(self, context):
        return TaskResult(success=True)


def factory(task_id):
    task = Trivial()
    task.task_id = task_id
    return task


STRATEGY = {"tasks": {"root": {}, **{f"t{i}": {"dependencies": ["root"]} for i in range(1, N)}}}


def engine_run():
    engine = WorkflowEngine(factory)
    engine.load_strategy(STRATEGY)
    start = time.perf_counter()
    context = engine.run()
    elapsed = time.perf_counter() - start
    assert len(context.task_history) == N
    return elapsed


def plain_run():
    sorter = graphlib.TopologicalSorter()
    for task_id, settings in STRATEGY["tasks"].items():
        sorter.add(task_id, *settings.get("dependencies", []))
    start = time.perf_counter()
    tasks = {}
    context = WorkflowContext(config={})
    sorter.prepare()
    while sorter.is_active():
        for task_id in sorter.get_ready():
            if task_id not in tasks:
                tasks[task_id] = factory(task_id)
            result = tasks[task_id].execute(context)
            context.task_history.append(
                {"task_id": task_id, "result": result, "timestamp": datetime.datetime.now()}
            )
            sorter.done(task_id)
    elapsed = time.perf_counter() - start
    assert len(context.task_history) == N
    return elapsed


def main():
    engine = min(engine_run() for _ in range(ROUNDS))
    plain = min(plain_run() for _ in range(ROUNDS))
    print(f"engine {engine * 1e6 / N:.2f} us/task, plain {plain * 1e6 / N:.2f} us/task, "
          f"ratio {engine / plain:.2f}")


if __name__ == "__main__":
    main()
