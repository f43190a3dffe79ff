"""The dependency graph: nodes, readiness, marks and the DOT picture."""

import logging

import pytest

from orvane.core.workflow import dag as dag_module
from orvane.core.workflow.dag import DAG, DAGNode


@pytest.fixture
def caplog_dag(caplog):
    caplog.set_level(logging.DEBUG, logger="orvane.core.workflow.dag")
    return caplog


def test_node_record():
    node = DAGNode("a")
    assert node == DAGNode(task_id="a", dependencies=[], dependents=[], status="pending")
    assert node.dependencies is not DAGNode("a").dependencies
    assert repr(node) == "DAGNode(task_id='a', dependencies=[], dependents=[], status='pending')"
    with pytest.raises(TypeError):
        hash(node)


def test_empty_graph():
    g = DAG()
    assert g.get_ready_tasks() == []
    assert g.is_complete() is True
    assert g.visualize() == "digraph workflow {\n}"


def test_visualize_every_colour_and_edge():
    g = DAG()
    statuses = ["pending", "ready", "running", "completed", "failed", "skipped", "odd"]
    for i, status in enumerate(statuses):
        g.add_node(f"n{i}", [f"n{i - 1}"] if i else None)
        g.nodes[f"n{i}"].status = status
    g.add_node("my task!", ["n0", "n0"])
    expected = [
        "digraph workflow {",
        '  n0 [color="gray", style=filled];',
        "  n0 -> n1;",
        "  n0 -> my task!;",
        "  n0 -> my task!;",
        '  n1 [color="yellow", style=filled];',
        "  n1 -> n2;",
        '  n2 [color="blue", style=filled];',
        "  n2 -> n3;",
        '  n3 [color="green", style=filled];',
        "  n3 -> n4;",
        '  n4 [color="red", style=filled];',
        "  n4 -> n5;",
        '  n5 [color="lightgray", style=filled];',
        "  n5 -> n6;",
        '  n6 [color="gray", style=filled];',
        '  my task! [color="gray", style=filled];',
        "}",
    ]
    assert g.visualize() == "\n".join(expected)


def test_declaration_order_and_duplicate_warning(caplog_dag):
    g = DAG()
    g.add_node("b", ["a"])
    g.add_node("a", ["c"])
    assert [r.getMessage() for r in caplog_dag.records] == ["Node a already exists, skipping"]
    record = caplog_dag.records[0]
    assert record.name == "orvane.core.workflow.dag" and record.levelno == logging.WARNING
    assert list(g.nodes) == ["b", "a"]
    assert g.nodes["a"].dependencies == [] and "c" not in g.nodes
    assert g.nodes["a"].dependents == ["b"]
    assert g.get_ready_tasks() == ["a"]
    assert g.get_ready_tasks() == []
    assert g.nodes["a"].status == "ready"


def test_duplicate_leaves_node_and_indexes_alone(caplog_dag):
    g = DAG()
    g.add_node("a", ["x"])
    before = (repr(g.nodes), dict(g._adjacency), dict(g._reverse))
    g.add_node("a", ["y", "z"])
    g.add_task("x")
    assert (repr(g.nodes), dict(g._adjacency), dict(g._reverse)) == before
    assert len(caplog_dag.records) == 2
    assert dict(g._adjacency) == {"x": ["a"]} and dict(g._reverse) == {"a": ["x"]}


def test_failed_dependency_blocks_skipped_releases():
    g = DAG()
    g.add_node("a")
    g.add_node("b")
    g.add_node("c", ["a"])
    g.add_node("d", ["b"])
    assert g.get_ready_tasks() == ["a", "b"]
    g.mark_running("a")
    g.mark_completed("a", success=False)
    g.mark_skipped("b")
    assert g.get_ready_tasks() == ["d"]
    assert g.get_task_status("c") == "pending"
    g.mark_completed("d")
    assert g.is_complete() is False
    assert [g.get_task_status(t) for t in "abcd"] == ["failed", "skipped", "pending", "completed"]


@pytest.mark.parametrize(
    "success, status",
    [(True, "completed"), (1, "completed"), (None, "failed"), (0, "failed"), (False, "failed")],
)
def test_mark_completed_truth(success, status):
    g = DAG()
    g.add_task("a")
    g.mark_completed("a", success)
    assert g.get_task_status("a") == status


def test_unknown_ids_and_odd_status():
    g = DAG()
    g.mark_running("nope")
    g.mark_completed("nope")
    g.mark_skipped("nope")
    assert g.get_task_status("nope") is None and g.nodes == {}
    g.add_task("a")
    g.nodes["a"].status = "weird"
    assert g.get_ready_tasks() == [] and g.is_complete() is False


def test_self_dependency_never_ready():
    g = DAG()
    g.add_node("a", ["a"])
    assert g.nodes["a"].dependents == ["a"]
    assert g.get_ready_tasks() == []
    assert g.visualize() == 'digraph workflow {\n  a [color="gray", style=filled];\n  a -> a;\n}'


def test_dependency_list_sharing():
    g = DAG()
    empty = []
    g.add_node("a", empty)
    assert g.nodes["a"].dependencies is not empty
    deps = ["a"]
    g.add_node("b", deps)
    assert g.nodes["b"].dependencies is deps
    deps.append("late")
    assert g.nodes["b"].dependencies == ["a", "late"]
    assert "late" not in g.nodes and g.nodes["a"].dependents == ["b"]


def test_text_as_dependencies_is_one_id():
    g = DAG()
    g.add_node("b", "prepare")
    assert list(g.nodes) == ["b", "prepare"]
    assert g.nodes["b"].dependencies == ["prepare"]
    assert g.nodes["prepare"].dependents == ["b"]


def test_unwalkable_dependencies_leave_node_stored():
    g = DAG()
    with pytest.raises(TypeError):
        g.add_node("a", 5)
    assert g.nodes["a"].dependencies == 5


def test_names_looked_up_at_call_and_subclassing(monkeypatch):
    calls = []

    class Node(DAGNode):
        pass

    class Logged(DAG):
        def add_node(self, task_id, dependencies=None):
            calls.append(task_id)
            super().add_node(task_id, dependencies)

    monkeypatch.setattr(dag_module, "DAGNode", Node)
    g = Logged()
    g.add_node("b", ["a"])
    g.add_task("c")
    assert calls == ["b", "a", "c"]
    assert all(type(n) is Node for n in g.nodes.values())

    seen = []

    class Spy:
        def warning(self, text):
            seen.append(text)

    monkeypatch.setattr(dag_module, "logger", Spy())
    g.add_task("c")
    assert seen == ["Node c already exists, skipping"]


def test_replaced_nodes_mapping_is_used():
    g = DAG()
    g.add_node("a")
    g.nodes = {"z": DAGNode("z", status="completed")}
    assert g.is_complete() is True
    assert g.visualize() == 'digraph workflow {\n  z [color="green", style=filled];\n}'
