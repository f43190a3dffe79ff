"""Hostile but plain Python input against the runtime's lookups: keys whose comparison
runs code, classes changed while a lookup runs, dictionaries swapped under a walk, the
recursion limit almost used up, failed allocations. Each must give what the plain Python
statements give, and never crash the interpreter (the crashing ones run in a fresh one)."""


import os
import sys
import textwrap

import pytest

from orvane.core.workflow.dag import DAG


def test_method_replaced_while_the_instance_dict_is_searched(fresh):
    # The instance dict is searched for the method's name first; a key there
    # that compares equal to nothing replaces the method on the class meanwhile.
    proc = fresh(
        """
        from orvane.core.workflow.dag import DAG

        class A(DAG):
            def add_node(self, t, deps=None):
                print("old add_node", t)
                DAG.add_node(self, t, deps)

        class B(DAG):
            def add_node(self, t, deps=None):
                print("B", t)

        a = A(); a.add_task("x"); a.add_task("y")
        b = B(); b.add_task("b")

        class Key:
            armed = False
            def __hash__(self):
                return hash("add_node")
            def __eq__(self, other):
                if Key.armed:
                    Key.armed = False
                    A.add_node = lambda self, t, deps=None: print("new", t)
                    del B.add_node
                return False

        a.__dict__[Key()] = None
        Key.armed = True
        a.add_task("w")
        a.add_task("v")
        b.add_task("c")
        """
    )
    # Python looks the method up before the comparison runs, then uses it.
    assert proc.stdout.splitlines() == ["old add_node x", "old add_node y", "B b", "old add_node w", "new v"]


def test_instance_dict_replaced_while_it_is_searched(fresh):
    proc = fresh(
        """
        import gc
        from orvane.core.workflow.dag import DAG

        class Key:
            armed = False
            def __init__(self, name):
                self.name = name
            def __hash__(self):
                return hash(self.name)
            def __eq__(self, other):
                if Key.armed:
                    Key.armed = False
                    d.__dict__ = {"nodes": {}, "_adj": {}, "_rev": {}}
                    gc.collect()
                return False

        d = DAG()
        for _ in range(3):
            d.add_task("t")
        for name in ("nodes", "add_node", "add_task"):
            d.__dict__[Key(name)] = 1
        for attempt in range(6):
            Key.armed = True
            try:
                d.add_task("u%d" % attempt)
            except Exception as exc:
                print(type(exc).__name__)
        print("alive")
        """
    )
    assert proc.stdout.splitlines()[-1] == "alive"


def test_class_values_that_gain_get_later_are_seen(monkeypatch):
    from orvane.core.workflow import task as task_mod

    class Member:
        pass

    class Status:
        PENDING = Member()

    monkeypatch.setattr(task_mod, "TaskStatus", Status)

    class T(task_mod.BaseTask):
        def execute(self, context):
            return task_mod.TaskResult(success=True)

    for _ in range(5):
        assert isinstance(T("t").status, Member)
    Member.__get__ = lambda self, obj, cls=None: "through __get__"
    assert T("t").status == "through __get__"


class SwapsKeys:
    """A graph node whose status, once read, swaps a key of the graph's mapping."""

    def __init__(self, mapping, old, new):
        self.mapping, self.old, self.new = mapping, old, new
        self.dependencies = []

    @property
    def status(self):
        del self.mapping[self.old]
        self.mapping[self.new] = SimpleNode()
        return "running"


class SimpleNode:
    status = "completed"
    dependencies = []


def test_keys_swapped_at_the_same_size_while_walking_a_dict():
    python = {"a": None, "b": SimpleNode()}
    python["a"] = SwapsKeys(python, "a", "c")
    with pytest.raises(RuntimeError) as expected:
        for _, node in python.items():
            node.status
    d = DAG()
    d.nodes = {"a": None, "b": SimpleNode()}
    d.nodes["a"] = SwapsKeys(d.nodes, "a", "c")
    with pytest.raises(RuntimeError) as got:
        d.get_ready_tasks()
    assert str(got.value) == str(expected.value) == "dictionary keys changed during iteration"


RECURSION = """
import logging, sys
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout)
from orvane.analysis.update import optpipulse_update

def at(n):
    if n:
        return at(n - 1)
    return optpipulse_update({"image": {"Q1": None}},
                             {"results": [{"params": [[0.5]], "confs": [[0.9]]}]})

limit = sys.getrecursionlimit()
kinds = set()
for k in range(1, 40):
    try:
        at(limit - k)
        kinds.add("ok")
    except RecursionError:
        kinds.add("RecursionError")
print(sorted(kinds))
"""


def test_updater_at_the_recursion_limit(fresh):
    proc = fresh(RECURSION)
    assert proc.stdout.splitlines()[-1] in ("['RecursionError', 'ok']", "['RecursionError']")


NO_MEMORY = """
import _testcapi, gc
import numpy as np
from orvane.analysis.format import rabicos_convert
from orvane.core.workflow.dag import DAG
record = {"meta": {"axis": {"amp": {"Q1": np.linspace(0, 1, 5)}}},
          "data": {"iq_avg": np.ones((5, 1), dtype=complex)}}
seen = set()
for start in range(0, 400, 3):
    for step in (lambda: rabicos_convert(record), lambda: DAG().add_task("t")):
        _testcapi.set_nomemory(start, start + 1)
        try:
            step()
        except MemoryError:
            seen.add("MemoryError")
        except SystemError as exc:
            seen.add("SystemError: %s" % exc)
        except Exception:
            pass
        finally:
            _testcapi.remove_mem_hooks()
print(sorted(seen))
"""


def test_failed_allocations_are_memory_errors(fresh):
    pytest.importorskip("_testcapi")
    proc = fresh(NO_MEMORY)
    assert "SystemError" not in proc.stdout, proc.stdout


def test_methods_are_looked_up_before_their_arguments():
    from orvane.core.workflow.engine import WorkflowEngine
    from orvane.core.workflow.task import BaseTask, TaskResult

    order = []

    class Result(TaskResult):
        @property
        def success(self):
            order.append("result.success")
            return True

        @success.setter
        def success(self, value):
            pass

    class Task(BaseTask):
        def __init__(self, task_id):
            super().__init__()
            self.task_id = task_id

        def execute(self, context):
            return Result(success=True)

    class Graph:
        def __init__(self, dag):
            self.dag = dag

        def __getattr__(self, name):
            if name == "mark_completed":
                order.append("dag.mark_completed")
            return getattr(self.dag, name)

    engine = WorkflowEngine(Task)
    engine.load_strategy({"tasks": {"t": {}}})
    engine.dag = Graph(engine.dag)
    engine.run()
    assert order[:2] == ["dag.mark_completed", "result.success"]


# ---------------------------------------------------------------------------
# Names looked up at every use, in the body's order, and native calls under
# the recursion check. Where a workflow statement is at stake, the plain-Python
# workflow (reference/wfref, the same module bodies as ordinary Python) gives the
# expected answer in the same process.

REFERENCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "reference")
if REFERENCE not in sys.path:
    sys.path.insert(0, REFERENCE)

from wfref.core.workflow import context as ref_context  # noqa: E402
from wfref.core.workflow import dag as ref_dag  # noqa: E402

import orvane.core.workflow.context as orv_context  # noqa: E402
import orvane.core.workflow.dag as orv_dag  # noqa: E402


def outcome(fn):
    """What `fn()` gives: ("ok", value) or ("raised", exception type)."""
    try:
        return ("ok", fn())
    except Exception as exc:  # noqa: BLE001 - compared with the reference
        return ("raised", type(exc))


def test_a_name_bound_by_a_key_compared_during_the_lookup_is_seen_later(fresh):
    # `all` is missing from the module and found in the built-ins, where a key of
    # the same hash is compared first: its __eq__ binds `all` in the module. That
    # call takes the built-in; every later call the module's.
    proc = fresh(
        f"""
        import builtins, sys
        sys.path.insert(0, {REFERENCE!r})
        import wfref.core.workflow.dag as ref_dag
        import orvane.core.workflow.dag as orv_dag

        def scenario(module):
            seen = []
            armed = []

            class Key:
                def __hash__(self):
                    return hash("all")

                def __eq__(self, other):
                    if armed:
                        armed.clear()
                        vars(builtins).pop(self, None)
                        vars(module)["all"] = lambda items: seen.append("module") or True
                    return False

            d = module.DAG()
            d.add_task("a")
            answers = [d.is_complete(), d.is_complete()]
            # the key is met before the built-in's own entry in the dict's search
            own = vars(builtins).pop("all")
            vars(builtins)[Key()] = None
            vars(builtins)["all"] = own
            armed.append(True)
            answers += [d.is_complete(), d.is_complete(), d.is_complete()]
            return answers, seen

        print(scenario(ref_dag))
        print(scenario(orv_dag))
        """
    )
    python, orvane = proc.stdout.splitlines()
    assert orvane == python == "([False, False, False, True, True], ['module', 'module'])"


class TrueOnce(str):
    """A node id equal to the text it holds the first time it is compared only."""

    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        first = not getattr(self, "used", False)
        self.used = True
        return first and str.__eq__(self, other)


@pytest.mark.parametrize("operation", ["mark_running", "mark_completed", "mark_skipped"])
def test_in_then_item_are_two_steps(operation):
    # `if key in d: d[key]...`: each step compares with the stored key, and the
    # second may miss what the first found (KeyError, as in Python).
    def scenario(module):
        d = module.DAG()
        d.add_task("other")
        node = d.nodes.pop("other")
        d.nodes[TrueOnce("x")] = node
        return outcome(lambda: getattr(d, operation)("x")), node.status

    assert scenario(orv_dag) == scenario(ref_dag)
    assert scenario(orv_dag)[0] == ("raised", KeyError)


def test_walked_items_stay_alive_until_the_next_is_fetched():
    # An entry whose release changes the history: a `for` loop releases it
    # only once the next entry has been fetched.
    def scenario(module):
        context = module.WorkflowContext()
        history = context.task_history

        class Entry(dict):
            def get(self, key, default=None):
                # the last reference but the loop's own goes now
                history[0] = {"task_id": "a", "result": None}
                return dict.get(self, key, default)

            def __del__(self):
                history[1:] = [{"task_id": "c", "result": None}]

        history.append(Entry(task_id="a", result=None))
        history.append({"task_id": "b", "result": None})
        return context.get_metrics()

    assert scenario(orv_context) == scenario(ref_context)


def test_type_is_called_before_the_class_is_looked_up(monkeypatch):
    import types

    import numpy as np

    import orvane.analysis.visualization as vis

    # plot_template's `type(results) is dict`: the rebound `type` binds the
    # module's `dict` before that name is read, so the answer is unwrapped.
    drawn = []

    class Manager:
        def plot_quantum_data(self, **kwargs):
            drawn.append(kwargs["result"])

    class Marker:
        pass

    def rebound_type(obj):
        monkeypatch.setattr(vis, "dict", Marker, raising=False)
        return Marker

    for name, value in [("QuantumPlotPlyManager", Manager), ("QuantumPlotPltManager", Manager),
                        ("print", lambda *args: None), ("type", rebound_type)]:  # fmt: skip
        monkeypatch.setattr(vis, name, value, raising=False)
    vis.plot_template(np.zeros(1), {"results": ["A"]}, "x.png", types.SimpleNamespace(value="t"))
    assert drawn == ["A", "A"]


def test_with_binds_its_special_methods_as_the_statement_does(tmp_path, monkeypatch):
    import pickle

    import orvane.analysis.utils as utils

    path = tmp_path / "a.pkl"
    path.write_bytes(pickle.dumps({"x": 1}))
    seen = []

    class Manager:
        def __init__(self, p, mode):
            self.file = open(p, mode)

        @classmethod
        def __enter__(cls):
            seen.append(("enter", cls.__name__))
            return made[0].file

        @staticmethod
        def __exit__(*args):
            seen.append(("exit", len(args)))
            made[0].file.close()

    made = []
    monkeypatch.setattr(utils, "open", lambda p, m: made.append(Manager(p, m)) or made[0],
                        raising=False)  # fmt: skip
    assert utils.get_pkl_content(path) == {"x": 1}
    assert seen == [("enter", "Manager"), ("exit", 3)]


def test_a_namespace_key_raising_attribute_error_leaves_it_to_the_module_getattr(fresh):
    proc = fresh(
        """
        import logging, types

        class Key:
            def __hash__(self):
                return hash("info")
            def __eq__(self, other):
                raise AttributeError("from __eq__")

        def scenario(source):
            fake = types.ModuleType("fake_logging")
            fake.__getattr__ = lambda name: (lambda text: seen.append((name, text)))
            vars(fake)[Key()] = None
            seen = []
            try:
                source(fake)
            except Exception as exc:
                seen.append(type(exc).__name__)
            return seen

        def python(fake):
            fake.info("line")

        def orvane(fake):
            import numpy as np
            import orvane.analysis.format as converters
            converters.logging = fake
            converters.rabicos_convert(
                {"meta": {"other": {"qubits": ["Q1"]}, "axis": {"amp": {"def": np.linspace(0, 1, 5)}}},
                 "data": {"population": np.ones((5, 1))}})
        print(scenario(python))
        print(scenario(orvane))
        """
    )
    python, orvane = proc.stdout.splitlines()
    assert eval(python) == [("info", "line")]
    assert eval(orvane) and all(entry[0] == "info" for entry in eval(orvane))


def test_the_old_value_of_a_namespace_store_is_never_called(fresh):
    # A store into the updaters' namespace through an instance whose __dict__ it
    # is (warmed up, so that 3.11+ take their specialised store), dropping the
    # old value; the old value's weakref callback calls the updater, which must
    # find the new value, as Python code would.
    proc = fresh(
        """
        import gc, weakref
        import orvane.analysis.update as U

        real = U.validate_result
        image = {"image": {"Q1": None}}
        answer = {"results": [{"params": [[0.5]], "confs": [[0.9]]}]}
        used = []

        def make(tag):
            def validate(*args):
                used.append(tag)
                return real(*args)
            return validate

        class O:
            pass

        o = O()
        o.__dict__ = U.__dict__

        def store(o, f):
            o.validate_result = f

        armed = []
        def callback(ref):
            if armed:
                armed.clear()
                U.rabi_update(image, answer)

        refs = []
        for i in range(200):
            f = make(i)
            refs.append(weakref.ref(f, callback))
            armed.append(True) if i > 100 else None
            store(o, f)
            del f
            U.rabi_update(image, answer)
        store(o, real)
        bad = [(a, b) for a, b in zip(used, used[1:]) if b < a]
        print("alive", bad)
        """
    )
    assert proc.stdout.splitlines()[-1] == "alive []"


CYCLES = {
    "updater calls itself": """
        import orvane.analysis.update as U
        U.validate_result = U.rabi_update
        U.rabi_update({}, {})
    """,
    "answer check through the updater": """
        import orvane.analysis.update as U, orvane.analysis.utils as utils
        utils._get_results_list = lambda result, name, keys: U.rabi_update({}, {})
        U.rabi_update({}, {})
    """,
}


@pytest.mark.parametrize("cycle", CYCLES, ids=list(CYCLES))
def test_native_functions_calling_each_other_end_in_recursion_error(fresh, cycle):
    body = "\n".join("    " + line for line in textwrap.dedent(CYCLES[cycle]).strip().splitlines())
    for limit in ("", "sys.setrecursionlimit(5000)"):
        proc = fresh(f"import sys\n{limit}\ntry:\n{body}\nexcept RecursionError:\n    print('RecursionError')\n")
        assert proc.stdout.strip() == "RecursionError"


# Every family resolves its names as a module body would. Each runs on a copy of
# its module made from the module's spec (the module's own stays untouched),
# whose functions capture built-ins given as a dict subclass answering every
# name through __missing__; then a name of the family is stored into the copy's
# namespace (the built-ins mapping, for the store, whose name is `__import__`)
# from a warmed-up store through an instance whose __dict__ that namespace is,
# the old value's weakref callback running the operation.
FAMILY_SCRIPT = """
import builtins, importlib.util, sys, types, weakref
import numpy as np

FAMILY = {family!r}
NAME = {name!r}
seen = []

class Builtins(dict):
    def __missing__(self, key):
        seen.append(key)
        return vars(builtins)[key]

own_import = builtins.__import__
def recording_import(*args, **kwargs):
    seen.append("__import__")
    return own_import(*args, **kwargs)

def copy_of(name):
    spec = importlib.util.find_spec(name)
    module = importlib.util.module_from_spec(spec)
    module.__builtins__ = Builtins(__import__=recording_import)
    spec.loader.exec_module(module)
    return module

RECORD = {{"meta": {{"other": {{"qubits": ["Q1"]}}, "axis": {{"amp": {{"def": np.linspace(0, 1, 5)}}}}}},
          "data": {{"population": np.ones((5, 1))}}}}

class Manager:
    def plot_quantum_data(self, **kwargs):
        return kwargs["result"]

def operation(m):
    if FAMILY == "workflow":
        d = m.DAG(); d.add_task("a"); d.add_task("b"); d.mark_completed("a")
        return d.is_complete()
    if FAMILY == "converters":
        return repr(m.rabicos_convert(RECORD))
    if FAMILY == "plots":
        m.QuantumPlotPlyManager = m.QuantumPlotPltManager = Manager
        m.print = lambda *args: None
        return m.plot_template(np.zeros(1), {{"results": ["A"]}}, "x.png",
                               types.SimpleNamespace(value="t"))
    if FAMILY == "answer checks":
        return m.validate_result({{"results": [{{"status": "success"}}]}}, 0, "Rabi")
    if FAMILY == "updaters":
        return m.rabi_update({{"image": {{"Q1": None}}}},
                             {{"results": [{{"status": "success", "params": [[0.5]], "confs": [[0.9]]}}]}})
    if FAMILY == "store":
        m.update_param("gate.R.Q1.params.amp", 0.5)
        return m.query_param("gate.R.Q1.params.amp")

plain = operation(importlib.import_module({module!r}))
m = copy_of({module!r})
print("missing", operation(m) == plain, NAME in seen)

namespace = m.__builtins__ if NAME == "__import__" else vars(m)
real = namespace[NAME] if NAME in namespace else vars(builtins)[NAME]
used = []

def make(tag):
    def value(*args, **kwargs):
        used.append(tag)
        return real(*args, **kwargs)
    return value

class O:
    pass

o = O()
o.__dict__ = namespace
exec("def store(o, v):\\n    o.{name} = v")
armed = []
answers = []

def callback(ref):
    if armed:
        armed.clear()
        answers.append(operation(m))

refs = []
for i in range(120):
    f = make(i)
    refs.append(weakref.ref(f, callback))
    if i > 100:
        armed.append(True)
    store(o, f)
    del f
    answers.append(operation(m))
bad = [(a, b) for a, b in zip(used, used[1:]) if b < a]
print("changed", all(a == plain for a in answers), len(answers) > 120, bad)
"""

FAMILIES = {
    "workflow": ("orvane.core.workflow.dag", "all"),
    "converters": ("orvane.analysis.format", "len"),
    "plots": ("orvane.analysis.visualization", "zip"),
    "answer checks": ("orvane.analysis.utils", "isinstance"),
    "updaters": ("orvane.analysis.update", "isinstance"),
    "store": ("orvane.analysis.utils", "__import__"),
}


@pytest.mark.parametrize("family", FAMILIES, ids=list(FAMILIES))
def test_every_family_resolves_names_as_a_module_body(fresh, family):
    module, name = FAMILIES[family]
    proc = fresh(FAMILY_SCRIPT.format(family=family, module=module, name=name))
    assert proc.stdout.splitlines()[-2:] == ["missing True True", "changed True True []"]
