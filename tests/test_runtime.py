"""The package's native function type, seen through the modules that use it."""

import functools
import gc
import inspect
import os
import re
import weakref

import pytest

from conftest import python_error
from orvane.core.workflow import dag as dag_module
from orvane.core.workflow import task as task_module
from orvane.core.workflow.dag import DAG
from orvane.core.workflow.task import BaseTask


def test_function_attributes():
    fn = DAG.add_node
    assert fn.__name__ == "add_node"
    assert fn.__qualname__ == "DAG.add_node"
    assert fn.__module__ == "orvane.core.workflow.dag"
    assert fn.__globals__ is vars(dag_module)
    assert inspect.isroutine(fn) and callable(fn)
    assert gc.is_tracked(fn)
    assert weakref.ref(fn)() is fn
    assert repr(fn).startswith("<function DAG.add_node at 0x")
    fn.extra = 1  # functions carry a __dict__
    assert fn.__dict__["extra"] == 1
    del fn.extra


def test_binds_as_a_method():
    g = DAG()
    bound = g.add_node
    assert bound.__self__ is g and bound.__func__ is DAG.add_node
    assert list(inspect.signature(bound).parameters) == ["task_id", "dependencies"]
    bound("a")
    assert "a" in g.nodes


def test_wraps_and_signature():
    @functools.wraps(DAG.add_node)
    def wrapper(*args, **kwargs):
        return DAG.add_node(*args, **kwargs)

    assert wrapper.__name__ == "add_node"
    assert wrapper.__doc__ == DAG.add_node.__doc__
    assert inspect.signature(wrapper) == inspect.signature(DAG.add_node)


@pytest.mark.parametrize(
    "bound, args, kwargs",
    [
        (False, (), {}),  # missing self and task_id
        (True, (), {}),
        (True, ("a", [], 3), {}),
        (True, ("a",), {"task_id": "b"}),
        (True, ("a",), {"nope": 1}),
    ],
)
def test_call_errors(bound, args, kwargs):
    # The texts a plain def with the same name, parameters and defaults gives.
    twin = _python_twin(DAG.add_node)
    with pytest.raises(TypeError) as expected:
        twin(*((DAG(),) if bound else ()), *args, **kwargs)
    with pytest.raises(TypeError) as info:
        (DAG().add_node if bound else DAG.add_node)(*args, **kwargs)
    assert str(info.value) == str(expected.value)


def test_defaults_are_read_at_call_time():
    fn = BaseTask.__init__
    saved = fn.__defaults__
    try:
        fn.__defaults__ = ({"k": 1},)

        class T(BaseTask):
            def execute(self, context):
                return None

        assert T().config == {"k": 1}
        with pytest.raises(TypeError):
            fn.__defaults__ = [1]
    finally:
        fn.__defaults__ = saved


def test_module_names_are_looked_up_at_call_time(fresh):
    # in a fresh interpreter: deleting a module name changes the module's order
    proc = fresh(
        """
        from orvane.core.workflow import task
        class T(task.BaseTask):
            def execute(self, context):
                return None
        del task.TaskStatus
        try:
            T()
        except NameError as e:
            print(e.name, "|", e)
        """
    )
    expected = python_error("def status():\n    return TaskStatus")
    assert proc.stdout.strip() == f"TaskStatus | {expected}"


def _python_twin(native):
    """A def with the native function's parameters, qualname and defaults."""
    names = list(inspect.signature(native).parameters)
    ns = {}
    exec(f"def twin({', '.join(names)}): pass", ns)
    twin = ns["twin"]
    twin.__qualname__ = native.__qualname__
    twin.__defaults__ = native.__defaults__
    return twin


@pytest.mark.parametrize(
    "defaults, args, kwargs",
    [
        (None, ("a", [], 3), {"task_id": "b"}),  # keywords are checked before the count
        (None, ("a", [], 3), {"nope": 1}),
        (None, (), {"it's": 1}),
        (None, (), {"\udc80": 1}),
        (None, ("a", [], 3, 4), {}),
        ((1, 2, 3, 4), ("a", [], 3), {}),  # more defaults than parameters
        ((), ("a", [], 3), {}),
    ],
)
def test_call_errors_match_python_functions(defaults, args, kwargs):
    native = DAG.add_node
    saved = native.__defaults__
    try:
        if defaults is not None:
            native.__defaults__ = defaults
        twin = _python_twin(native)
        with pytest.raises(TypeError) as expected:
            twin(DAG(), *args, **kwargs)
        with pytest.raises(TypeError) as got:
            native(DAG(), *args, **kwargs)
    finally:
        native.__defaults__ = saved
    assert str(got.value) == str(expected.value)


def test_keyword_names_bind_by_equality():
    g = DAG()
    key = "".join(["task", "_id"])  # an equal text, not the parameter's own object
    DAG.add_node(g, **{key: "a"})
    assert "a" in g.nodes


def test_version_is_the_project_version():
    import orvane

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "pyproject.toml"), encoding="utf-8") as f:
        version = re.search(r'^version = "([^"]+)"$', f.read(), re.M).group(1)
    assert orvane.__version__ == version


def test_defaults_fill_the_last_parameters():
    from orvane.core.workflow.context import WorkflowContext

    get = WorkflowContext.get
    saved = get.__defaults__
    try:
        get.__defaults__ = ("x", "y", "absent", "fallback")  # longer than the parameters
        assert WorkflowContext().get() == "fallback"
        get.__defaults__ = ("absent", "fallback")
        assert WorkflowContext().get() == "fallback"
    finally:
        get.__defaults__ = saved


def test_signature_survives_defaults_replaced_while_it_is_built(fresh):
    proc = fresh(
        """
        import inspect
        from orvane.core.workflow.context import WorkflowContext

        fn = WorkflowContext.get
        fn.__defaults__ = tuple(["x"])
        keep = []

        class Parameter(inspect.Parameter):
            def __init__(self, *args, **kwargs):
                if fn.__defaults__ is not None:
                    fn.__defaults__ = None
                    keep.append(tuple(["y"]))   # may reuse the dropped tuple's memory
                super().__init__(*args, **kwargs)

        inspect.Parameter = Parameter
        print(inspect.signature(fn).parameters["default"].default)
        """,
        check=False,
    )
    assert (proc.returncode, proc.stdout) == (0, "x\n"), proc.stderr


def test_copied_and_pickled_by_reference():
    import copy
    import pickle

    fn = DAG.add_node
    assert copy.copy(fn) is fn and copy.deepcopy({"f": fn})["f"] is fn
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(fn, protocol)) is fn
