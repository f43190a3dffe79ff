"""The workflow packages: import order, exports and shared identities."""

import json

from conftest import run_python

WORKFLOW_ALL = [
    "BaseTask", "TaskResult", "TaskStatus", "WorkflowContext", "DAG", "WorkflowEngine",
    "TransitionRule", "TransitionType", "TransitionEvaluator", "ConditionEvaluator",
    "StateMachine",
]
CORE_ALL = [n for n in WORKFLOW_ALL if n not in ("TransitionEvaluator", "ConditionEvaluator")]
ORDER = [
    "orvane.core.workflow.task", "orvane.core.workflow.context", "orvane.core.workflow.dag",
    "orvane.core.workflow.transition", "orvane.core.workflow.state_machine",
    "orvane.core.workflow.engine", "orvane.core.workflow", "orvane.core",
]


def probe(code):
    return json.loads(run_python(code).stdout.strip().splitlines()[-1])


def test_importing_one_module_loads_the_framework_in_order():
    r = probe(
        """
        import json, sys
        before = set(sys.modules)
        import orvane.core.workflow.dag
        # importlib re-inserts a module when its body completes
        loaded = [m for m in sys.modules if m.startswith("orvane.")]
        print(json.dumps({
            "loaded": loaded,
            "other": [m for m in sys.modules if m.startswith(("orvane.analysis", "orvane.cli"))],
            "new_outside": sorted(m for m in set(sys.modules) - before
                                  if m.split(".")[0] not in sys.stdlib_module_names
                                  and m.split(".")[0] != "orvane"),
        }))
        """
    )
    assert r["loaded"] == ORDER
    assert r["other"] == []
    assert r["new_outside"] == []


def test_exports_and_identities():
    r = probe(
        """
        import json, sys
        import orvane.core as core, orvane.core.workflow as wf
        from orvane.core.workflow import task, context, dag, engine, transition, state_machine
        ns_core, ns_wf = {}, {}
        exec("from orvane.core import *", ns_core)
        exec("from orvane.core.workflow import *", ns_wf)
        homes = {"BaseTask": task, "TaskResult": task, "TaskStatus": task,
                 "WorkflowContext": context, "DAG": dag, "WorkflowEngine": engine,
                 "TransitionRule": transition, "TransitionType": transition,
                 "TransitionEvaluator": transition, "ConditionEvaluator": transition,
                 "StateMachine": state_machine}
        same = all(getattr(wf, n) is getattr(m, n) for n, m in homes.items())
        same = same and all(getattr(core, n) is getattr(wf, n) for n in core.__all__)
        same = same and engine.DAG is dag.DAG and state_machine.TaskResult is task.TaskResult
        try:
            exec("from orvane.core import ConditionEvaluator", {})
            error = None
        except ImportError as e:
            error = [str(e), e.name, e.path == core.__file__]
        # The same from-import from a plain module of the same name and file.
        import types
        twin = types.ModuleType("orvane.core")
        twin.__file__ = core.__file__
        sys.modules["_twin_core"] = twin
        try:
            exec("from _twin_core import ConditionEvaluator", {})
        except ImportError as e:
            expected = str(e)
        print(json.dumps({
            "core_all": core.__all__, "wf_all": wf.__all__,
            "star_core": sorted(n for n in ns_core if n != "__builtins__"),
            "star_wf": sorted(n for n in ns_wf if n != "__builtins__"),
            "same": same,
            "hidden": [hasattr(core, "TransitionEvaluator"), hasattr(core, "ConditionEvaluator"),
                       core.workflow.ConditionEvaluator is transition.ConditionEvaluator],
            "error": error, "expected": expected,
            "submodules": [hasattr(wf, n) for n in ("task", "context", "dag", "engine",
                                                    "transition", "state_machine")],
            "docs": [core.__doc__, wf.__doc__, dag.__doc__, engine.__doc__,
                     state_machine.__doc__],
            "private": [hasattr(core, "DAGNode"), hasattr(wf, "TaskState")],
        }))
        """
    )
    assert r["core_all"] == CORE_ALL and r["wf_all"] == WORKFLOW_ALL
    assert r["star_core"] == sorted(CORE_ALL) and r["star_wf"] == sorted(WORKFLOW_ALL)
    assert r["same"] is True
    assert r["hidden"] == [False, False, True]
    text, name, path_ok = r["error"]
    assert text == r["expected"]
    assert name == "orvane.core" and path_ok
    assert r["submodules"] == [True] * 6
    assert r["docs"] == [
        "Orvane core module - workflow framework.",
        "Workflow framework module.",
        "DAG (Directed Acyclic Graph) dependency management.",
        "Workflow engine for task execution.",
        "State machine for workflow task state management.",
    ]
    assert r["private"] == [False, False]


def test_module_attributes_in_binding_order():
    r = probe(
        """
        import json
        from orvane.core.workflow import dag, engine, state_machine
        def names(m):
            return [n for n in vars(m) if not n.startswith("__")]
        print(json.dumps({"dag": names(dag), "engine": names(engine),
                          "sm": names(state_machine),
                          "loggers": [dag.logger.name, engine.logger.name],
                          "has_logger": hasattr(state_machine, "logger")}))
        """
    )
    assert r["engine"] == [
        "Dict", "Type", "Callable", "Optional", "Any", "logging", "BaseTask", "TaskResult",
        "TaskStatus", "WorkflowContext", "DAG", "TransitionRule", "TransitionType",
        "ConditionEvaluator", "StateMachine", "logger", "WorkflowEngine",
    ]
    assert r["sm"] == [
        "Dict", "List", "Optional", "Any", "dataclass", "field", "TransitionRule",
        "TransitionType", "TransitionEvaluator", "TaskResult", "WorkflowContext", "TaskState",
        "StateMachine",
    ]
    assert r["dag"][-3:] == ["logger", "DAGNode", "DAG"] and "defaultdict" in r["dag"]
    assert r["loggers"] == ["orvane.core.workflow.dag", "orvane.core.workflow.engine"]
    assert r["has_logger"] is False


def test_failed_body_leaves_loading_modules_unregistered():
    r = probe(
        """
        import json, sys
        import abc, collections, dataclasses, datetime, enum, logging, typing
        saved = collections.defaultdict
        del collections.defaultdict
        try:
            import orvane.core
            error = None
        except ImportError as e:
            error = str(e)
        try:
            exec("from collections import defaultdict", {})
        except ImportError as e:
            expected = str(e)
        collections.defaultdict = saved
        state = sorted(m for m in sys.modules if m.startswith("orvane."))
        import orvane.core.workflow.dag as dag
        print(json.dumps({"error": error, "expected": expected, "state": state,
                          "ok": dag.DAG().is_complete()}))
        """
    )
    assert r["error"] == r["expected"]
    assert r["state"] == ["orvane.core.workflow.context", "orvane.core.workflow.task"]
    assert r["ok"] is True
