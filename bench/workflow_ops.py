"""One benchmark case per public operation of the workflow framework.

Each case is (label, make): `make(wf)` takes a workflow package (`orvane.core.workflow`
or the reference `wfref.core.workflow`), prepares the same objects on it and returns
a callable that performs the operation once. run.py times the two side by side.
"""

N_NODES = 100


def _task_class(wf):
    class Task(wf.BaseTask):
        def execute(self, context):
            return wf.TaskResult(success=True)

    return Task


def task_result(wf):
    TaskResult = wf.TaskResult
    return lambda: TaskResult(success=True)


def workflow_context(wf):
    WorkflowContext = wf.WorkflowContext
    return lambda: WorkflowContext()


def evaluate_success(wf):
    task = _task_class(wf)({"on_success": ["b", "c"]})
    task.task_id = "a"
    context = wf.WorkflowContext()
    result = wf.TaskResult(success=True)
    return lambda: task.evaluate(result, context)


def evaluate_failure(wf):
    task = _task_class(wf)({"on_failure": "cleanup"})
    task.task_id = "a"
    context = wf.WorkflowContext()
    result = wf.TaskResult(success=False)
    return lambda: task.evaluate(result, context)


def _chain(wf, completed=N_NODES // 2):
    """A chain of N_NODES nodes, the first `completed` completed and the next one
    running, the rest pending."""
    dag = wf.DAG()
    previous = None
    for i in range(N_NODES):
        dag.add_node(f"t{i}", [previous] if previous else None)
        previous = f"t{i}"
    for i in range(completed):
        dag.mark_completed(f"t{i}")
    dag.mark_running(f"t{completed}")
    return dag


def mark_running(wf):
    dag = _chain(wf)
    return lambda: dag.mark_running("t10")


def mark_completed(wf):
    dag = _chain(wf)
    return lambda: dag.mark_completed("t10", True)


def add_task_history(wf):
    context = wf.WorkflowContext()
    result = wf.TaskResult(success=True)
    history = context.task_history

    def call():
        context.add_task_history("t1", result)
        if len(history) > 10000:
            history.clear()

    return call


def get_metrics(wf):
    context = wf.WorkflowContext()
    for i in range(20):
        context.add_task_history(f"t{i}", wf.TaskResult(success=True, metrics={"fidelity": i}))
    return lambda: context.get_metrics("t5")


def get_metrics_all(wf):
    context = wf.WorkflowContext()
    for i in range(20):
        context.add_task_history(f"t{i}", wf.TaskResult(success=True, metrics={"fidelity": i}))
    return lambda: context.get_metrics()


def add_node(wf):
    ids = [(f"t{i}", [f"t{i - 1}"] if i else None) for i in range(N_NODES)]
    DAG = wf.DAG

    def build():
        dag = DAG()
        for task_id, deps in ids:
            dag.add_node(task_id, deps)

    return build


def get_ready_tasks(wf):
    dag = _chain(wf)
    return dag.get_ready_tasks


def is_complete(wf):
    dag = _chain(wf, completed=N_NODES - 1)
    return dag.is_complete


def get_next_tasks(wf):
    machine = wf.StateMachine()
    machine.register_evaluator(wf.TransitionType.CONDITION, wf.ConditionEvaluator())
    kinds = [wf.TransitionType.SUCCESS, wf.TransitionType.FAILURE, wf.TransitionType.CONDITION]
    for i in range(10):
        machine.add_transition(
            wf.TransitionRule(
                from_task=f"t{i % 5}",
                to_task=f"t{i + 5}",
                transition_type=kinds[i % 3],
                condition="gte",
                metric_key="fidelity",
                threshold=0.9,
            )
        )
    result = wf.TaskResult(success=True, metrics={"fidelity": 0.95})
    context = wf.WorkflowContext()
    return lambda: machine.get_next_tasks("t0", result, context)


def load_strategy(wf):
    strategy = {
        "tasks": {
            f"t{i}": ({"dependencies": [f"t{i - 1}"]} if i else {}) for i in range(N_NODES)
        },
        "transitions": [
            {"from": f"t{i}", "to": f"t{i + 1}", "type": "success"} for i in range(10)
        ]
        + [
            {"from": "t0", "to": "t99", "type": "condition", "condition": "gte",
             "metric_key": "fidelity", "threshold": 0.9},
        ],
    }
    engine = wf.WorkflowEngine(lambda task_id: None)
    return lambda: engine.load_strategy(strategy)


def visualize(wf):
    dag = _chain(wf)
    return dag.visualize


CASES = [
    ("TaskResult(success=True)", task_result),
    ("WorkflowContext()", workflow_context),
    ("evaluate, success", evaluate_success),
    ("evaluate, failure", evaluate_failure),
    ("mark_running", mark_running),
    ("mark_completed", mark_completed),
    ("add_task_history", add_task_history),
    ("get_metrics(task_id), 20 entries", get_metrics),
    ("get_metrics(), 20 entries", get_metrics_all),
    (f"add_node, {N_NODES} nodes into a new DAG", add_node),
    (f"get_ready_tasks, {N_NODES} nodes", get_ready_tasks),
    (f"is_complete, {N_NODES} nodes", is_complete),
    ("get_next_tasks, 10 rules", get_next_tasks),
    (f"load_strategy, {N_NODES} tasks, 11 transitions", load_strategy),
    (f"visualize (DOT text), {N_NODES} nodes", visualize),
]
