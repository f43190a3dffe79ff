"""orvane.analysis.utils: the module itself and the answer checks.

Every table row runs through the native function and through its plain-Python
twin (reference/reference_utils.py) with one recorder standing in for `logging`
in both: the results, the log lines and any exception (type and text) must
agree, and the row's own expectation holds."""

import inspect
import logging
import math
from collections import OrderedDict
from collections.abc import Mapping
from types import MappingProxyType

import numpy as np
import pytest

import utils_texts as T
from conftest import load_reference
from update_support import UnshowableFloat

ref = load_reference("reference_utils")

NAN = float("nan")
INF = float("inf")
A, B = {"status": "success", "params": [[1.0]]}, {"status": "fail"}


@pytest.fixture(scope="module")
def utils():
    import orvane.analysis.utils as module

    return module


class LogRecorder:
    """Stands in for the module-level `logging`: keeps (level, args, kwargs)."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, level):
        if level not in ("debug", "info", "warning", "error"):
            raise AttributeError(level)
        return lambda *args, **kwargs: self.calls.append((level, args, kwargs))

    @property
    def lines(self):
        assert all(len(args) == 1 and not kwargs for _, args, kwargs in self.calls), self.calls
        return [(level, args[0]) for level, args, _ in self.calls]


def outcome(module, monkeypatch, name, args):
    """(result or exception, log lines) of module.name(*args), `logging` recorded."""
    rec = LogRecorder()
    monkeypatch.setattr(module, "logging", rec)
    try:
        got = getattr(module, name)(*args)
    except Exception as exc:  # noqa: BLE001 - compared below
        got = exc
    return got, rec.lines


def same(a, b):
    """Equal as results: NaN equals NaN, exceptions by type and text, tuples by items."""
    if isinstance(a, BaseException) or isinstance(b, BaseException):
        return type(a) is type(b) and str(a) == str(b)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def check(utils, monkeypatch, name, args, want, lines):
    """Runs a row: native against twin, then against the row's expectation
    (`want` an exception class means: raises it, with the twin's text)."""
    got, got_lines = outcome(utils, monkeypatch, name, args)
    ref_got, ref_lines = outcome(ref, monkeypatch, name, args)
    assert got_lines == ref_lines
    assert same(got, ref_got), (got, ref_got)
    if isinstance(want, type) and issubclass(want, BaseException):
        assert type(got) is want
    elif isinstance(want, Same):
        assert got is want.obj
    else:
        assert same(got, want), (got, want)
    assert got_lines == lines
    return got


class Same:
    """Expectation: the very object given."""

    def __init__(self, obj):
        self.obj = obj


class DictSub(dict):
    pass


class ListSub(list):
    pass


class GetsNothing(dict):
    """A mapping whose `get` finds nothing: the checks read through `get`."""

    def get(self, key, default=None):
        return None


class ReversedItems(dict):
    def items(self):
        return list(super().items())[::-1]


class ShortList(list):
    def __len__(self):
        return 0


class FirstIndex(list):
    def index(self, value, *args):
        return 0


def err(*pieces):
    return ("error", "".join(str(p) for p in pieces))


def warn(*pieces):
    return ("warning", "".join(str(p) for p in pieces))


def no_field(exp, keys="results/result"):
    return err(exp, T.NO_VALID, keys, T.FIELD)


def out_of_range(exp, idx, last):
    return err(exp, T.FILE_IDX, idx, T.OUT_OF_RANGE, last)


# ---------------------------------------------------------------------------
# validate_result (and _get_results_list behind it)

L2 = [A, B]
SUB2 = ListSub([A, B])
VALIDATE_RESULT = {
    # name: (result, file_idx, expected result, log lines)
    "results None, result a list": ({"results": None, "result": [A]}, 0, None, [no_field("rabi")]),
    "only result, second answer": ({"result": L2}, 1, Same(B), []),
    "results before result": ({"results": [A], "result": [B]}, 0, Same(A), []),
    "negative index": ({"results": [A]}, -1, None, [out_of_range("rabi", -1, 0)]),
    "empty list": ({"results": []}, 0, None, [out_of_range("rabi", 0, -1)]),
    "empty result list": ({"result": []}, 0, None, [out_of_range("rabi", 0, -1)]),
    "index at the length": ({"results": L2}, 2, None, [out_of_range("rabi", 2, 1)]),
    "bare list": ([A], 0, None, [err("rabi", T.RESULT_TYPE, list, T.EXPECT_DICT)]),
    "None": (None, 0, None, [err("rabi", T.RESULT_TYPE, type(None), T.EXPECT_DICT)]),
    "results a tuple": ({"results": (A,)}, 0, None,
                        [err("rabi", T.FORMAT_ERROR, "results", T.FIELD_TYPE, tuple, T.EXPECT_LIST)]),
    "result a dict": ({"result": {0: A}}, 0, None,
                      [err("rabi", T.FORMAT_ERROR, "result", T.FIELD_TYPE, dict, T.EXPECT_LIST)]),
    "no key": ({"answers": [A]}, 0, None, [no_field("rabi")]),
    "dict subclass": (DictSub(results=[A]), 0, Same(A), []),
    "list subclass": ({"results": SUB2}, 1, Same(B), []),
    "get finds nothing": (GetsNothing(results=[A]), 0, None, [no_field("rabi")]),
    "True as index": ({"results": L2}, True, Same(B), []),
    "numpy index": ({"results": L2}, np.int64(1), Same(B), []),
    "float beyond": ({"results": L2}, 2.0, None, [out_of_range("rabi", 2.0, 1)]),
    "NaN index": ({"results": L2}, NAN, TypeError, []),
    "float within": ({"results": L2}, 0.0, TypeError, []),
    "text index": ({"results": L2}, "0", TypeError, []),
    "None index": ({"results": L2}, None, TypeError, []),
    "empty answers are answers": ({"results": [{}]}, 0, {}, []),
}  # fmt: skip


@pytest.mark.parametrize("case", VALIDATE_RESULT)
def test_validate_result(utils, monkeypatch, case):
    result, idx, want, lines = VALIDATE_RESULT[case]
    check(utils, monkeypatch, "validate_result", (result, idx, "rabi"), want, lines)


GET_RESULTS_LIST = {
    # name: (result, keys, expected, log lines)
    "first present key wins": ({"b": None, "a": [1]}, ("b", "a"), None, [no_field("s21", "b/a")]),
    "later key used": ({"a": [1]}, ("b", "a"), [1], []),
    "one key": ({"x": []}, ("x",), [], []),
    "no keys": ({"x": []}, (), None, [no_field("s21", "")]),
    "keys not texts, nothing found": ({}, (1, 2), TypeError, []),
    "keys not texts, found": ({1: [5]}, (1, 2), [5], []),
    "keys a list": ({"q": [1]}, ["p", "q"], [1], []),
}  # fmt: skip


@pytest.mark.parametrize("case", GET_RESULTS_LIST)
def test_get_results_list(utils, monkeypatch, case):
    result, keys, want, lines = GET_RESULTS_LIST[case]
    check(utils, monkeypatch, "_get_results_list", (result, "s21", keys), want, lines)


class LenCounting(list):
    calls = 0

    def __len__(self):
        type(self).calls += 1
        return super().__len__()


@pytest.mark.parametrize("idx", [-1, 0, 1, 5])
def test_validate_result_takes_the_length_as_python_does(utils, monkeypatch, idx):
    """`file_idx < 0` is tested before the length is taken; the message takes it
    again."""
    counts = []
    for module in (utils, ref):
        LenCounting.calls = 0
        outcome(module, monkeypatch, "validate_result", ({"results": LenCounting([A, B])}, idx, "t1"))
        counts.append(LenCounting.calls)
    assert counts[0] == counts[1] == {-1: 1, 0: 1, 1: 1, 5: 2}[idx]


def test_validate_result_uses_the_module_get_results_list(utils, monkeypatch):
    seen = []

    def fake(result, exp_name, keys):
        seen.append((result, exp_name, keys))
        return [B]

    monkeypatch.setattr(utils, "_get_results_list", fake)
    assert utils.validate_result({}, 0, "drag") is B
    assert seen == [({}, "drag", ("results", "result"))]
    monkeypatch.setattr(utils, "_get_results_list", lambda *a: None)
    assert utils.validate_result({"results": [A]}, 0, "drag") is None
    monkeypatch.delattr(utils, "_get_results_list")
    with pytest.raises(NameError) as info:
        utils.validate_result({"results": [A]}, 0, "drag")
    assert info.value.name == "_get_results_list"


def test_real_logging_gets_one_preformatted_text(utils, caplog):
    caplog.set_level(logging.DEBUG)
    assert utils.validate_result({"results": []}, 3, "ramsey") is None
    assert utils.validate_list_bounds(1, {"confs": [0.5]}, "Q2", "ramsey") is False
    got = [(r.name, r.levelno, r.msg, r.args) for r in caplog.records]
    assert got == [
        ("root", logging.ERROR, out_of_range("ramsey", 3, -1)[1], ()),
        ("root", logging.WARNING, warn("Q2", T.NO_MATCH, "ramsey", T.RESULT_OPEN, "confs", T.INDEX_OUT)[1], ()),
    ]  # fmt: skip


class OrderLog:
    """Stands in for `logging` and for the values of a line: records the
    lookup of a level, its call, each value's __format__, a list's len and a
    tuple's iteration."""

    def __init__(self):
        self.events = []
        log = self

        class Shown:
            def __init__(self, text):
                self.text = text

            def __format__(self, spec):
                log.events.append(f"format {self.text}")
                return self.text

        class Counted(list):
            def __len__(self):
                log.events.append("len")
                return super().__len__()

        class Walked(tuple):
            def __iter__(self):
                log.events.append("iter")
                return super().__iter__()

        self.shown, self.counted, self.walked = Shown, Counted, Walked

    def __getattr__(self, level):
        self.events.append(f"lookup {level}")
        return lambda text: self.events.append(f"call {level}")


ORDER_CASES = {
    # name: (function, arguments made from an OrderLog, events)
    "result not a dict": ("_get_results_list", lambda o: ([], o.shown("e"), ("a",)),
                          ["lookup error", "format e", "call error"]),
    "no field, keys joined": ("_get_results_list", lambda o: ({}, o.shown("e"), o.walked(("a", "b"))),
                              ["iter", "lookup error", "format e", "iter", "call error"]),
    "field not a list": ("_get_results_list", lambda o: ({"a": 1}, o.shown("e"), ("a",)),
                         ["lookup error", "format e", "call error"]),
    "index out of range": ("validate_result", lambda o: ({"results": o.counted([A])}, 3, o.shown("e")),
                           ["len", "lookup error", "format e", "len", "call error"]),
    "list too short": ("validate_list_bounds", lambda o: (2, {"c": [1]}, o.shown("q"), o.shown("x")),
                       ["lookup warning", "format q", "format x", "call warning"]),
    "not a number": ("validate_numeric_range", lambda o: ("x", 0, 1, o.shown("p")),
                     ["lookup error", "format p", "call error"]),
    "out of range": ("validate_numeric_range", lambda o: (5, 0, 1, o.shown("p")),
                     ["lookup error", "format p", "call error"]),
}  # fmt: skip


@pytest.mark.parametrize("case", ORDER_CASES)
def test_log_level_is_looked_up_before_the_line_is_made(utils, monkeypatch, case):
    """`logging.error(f"...")`: the name and its level first, then the values
    rendered (and the length taken, the keys joined) in the line's order, then
    the call; the plain-Python twin agrees."""
    name, make, want = ORDER_CASES[case]
    for module in (utils, ref):
        log = OrderLog()
        monkeypatch.setattr(module, "logging", log)
        getattr(module, name)(*make(log))
        assert log.events == want, module.__name__


# ---------------------------------------------------------------------------
# select_best_by_conf

NONE3 = (None, None, None)
SELECT_BEST = {
    # name: (params, confs, expected)
    "tie to the lowest index": ([10, 20, 30], [0.5, 0.9, 0.9], (20, 0.9, 1)),
    "params longer": ([1, 2, 3], [0.1, 0.2], (2, 0.2, 1)),
    "chosen index beyond the params": ([1], [0.1, 0.2], NONE3),
    "confs longer, first chosen": ([7], [0.9, 0.2], (7, 0.9, 0)),
    "params empty": ([], [0.5], NONE3),
    "confs empty": ([1], [], NONE3),
    "both empty": ([], [], NONE3),
    "params empty, confs not comparable": ([], [None, 1], NONE3),
    "NaN first is the maximum": ([1, 2], [NAN, 0.5], (1, NAN, 0)),
    "NaN later is passed over": ([1, 2], [0.5, NAN], (1, 0.5, 0)),
    "True as confidence": ([1, 2], [True, 0.5], (1, True, 0)),
    "negative confidences": (["a", "b"], [-0.5, -0.1], ("b", -0.1, 1)),
    "numpy confidences": ([1, 2], [np.float64(0.3), np.float64(0.8)], (2, np.float64(0.8), 1)),
    "list subclasses": (ListSub([5, 6]), ListSub([0.1, 0.7]), (6, 0.7, 1)),
    "confs' own index": ([5, 6], FirstIndex([0.1, 0.7]), (5, 0.1, 0)),
    "mixed None": ([1, 2], [0.5, None], TypeError),
    "array confidences": ([1, 2], np.array([0.1, 0.9]), ValueError),
    "tuple params": ((1, 2), [0.1, 0.9], (2, 0.9, 1)),
}  # fmt: skip


@pytest.mark.parametrize("case", SELECT_BEST)
def test_select_best_by_conf(utils, monkeypatch, case):
    params, confs, want = SELECT_BEST[case]
    got = check(utils, monkeypatch, "select_best_by_conf", (params, confs), want, [])
    if isinstance(got, tuple) and got[2] is not None:
        assert type(got[2]) is int


def test_select_best_by_conf_looks_max_up_at_every_call(utils, monkeypatch):
    """The module's name first, then the built-in, each time (after a first call
    has resolved it)."""
    import builtins

    args = ([1, 2, 3], [0.4, 0.1, 0.9])
    assert utils.select_best_by_conf(*args) == (3, 0.9, 2)
    monkeypatch.setattr(utils, "max", min, raising=False)
    assert utils.select_best_by_conf(*args) == (2, 0.1, 1)
    monkeypatch.delattr(utils, "max")
    assert utils.select_best_by_conf(*args) == (3, 0.9, 2)
    monkeypatch.setattr(builtins, "max", min)
    assert utils.select_best_by_conf(*args) == (2, 0.1, 1)
    monkeypatch.undo()
    assert utils.select_best_by_conf(*args) == (3, 0.9, 2)
    monkeypatch.delattr(builtins, "max")
    with pytest.raises(NameError) as info:
        utils.select_best_by_conf(*args)
    assert info.value.name == "max"


# ---------------------------------------------------------------------------
# validate_list_bounds


def bounds_warning(name, qubit="Q1", context="rabi"):
    return warn(qubit, T.NO_MATCH, context, T.RESULT_OPEN, name, T.INDEX_OUT)


LIST_BOUNDS = {
    # name: (idx, lists, expected, log lines)
    "b too short": (2, {"a": [1, 2, 3], "b": [1, 2]}, False, [bounds_warning("b")]),
    "only the first short list": (2, {"a": [1, 2, 3], "b": [1, 2], "c": [1]}, False,
                                  [bounds_warning("b")]),
    "negative index passes": (-1, {"a": [1, 2, 3], "b": [1, 2]}, True, []),
    "empty mapping": (5, {}, True, []),
    "empty list": (0, {"a": []}, False, [bounds_warning("a")]),
    "within every list": (1, {"a": [1, 2], "b": "xy", "c": np.zeros(2)}, True, []),
    "True as index": (True, {"a": [1]}, False, [bounds_warning("a")]),
    "NaN index passes": (NAN, {"a": []}, True, []),
    "dict subclass": (1, DictSub(p=[1, 2], q=[1]), False, [bounds_warning("q")]),
    "items order of the mapping": (0, ReversedItems(p=[], q=[]), False, [bounds_warning("q")]),
    "ordered mapping": (0, OrderedDict([("z", []), ("a", [])]), False, [bounds_warning("z")]),
    "list subclass length": (0, {"a": ShortList([1, 2])}, False, [bounds_warning("a")]),
    "names rendered": (3, {7: [1]}, False, [bounds_warning(7)]),
    "list without len": (0, {"a": 5}, TypeError, []),
    "text index": ("0", {"a": [1]}, TypeError, []),
    "no items": (0, [("a", [1])], AttributeError, []),
}  # fmt: skip


@pytest.mark.parametrize("case", LIST_BOUNDS)
def test_validate_list_bounds(utils, monkeypatch, case):
    idx, lists, want, lines = LIST_BOUNDS[case]
    check(utils, monkeypatch, "validate_list_bounds", (idx, lists, "Q1", "rabi"), want, lines)


class Unshowable:
    def __format__(self, spec):
        raise RuntimeError("no text")


def test_validate_list_bounds_warning_never_raises(utils, monkeypatch):
    # a qubit, context or list name whose text form fails is shown by object.__repr__
    qubit, context, name = Unshowable(), Unshowable(), Unshowable()
    args = (0, {name: []}, qubit, context)
    check(utils, monkeypatch, "validate_list_bounds", args, False,
          [warn(object.__repr__(qubit), T.NO_MATCH, object.__repr__(context), T.RESULT_OPEN,
                object.__repr__(name), T.INDEX_OUT)])  # fmt: skip


class UnshowableInt(int):
    """An index whose text form fails."""

    def __format__(self, spec):
        raise RuntimeError("no text")


def test_no_check_line_raises(utils, monkeypatch):
    # every check's error line shows a value whose text form fails by
    # object.__repr__ and gives its failure value: nothing is raised
    exp, idx, name = Unshowable(), UnshowableInt(3), Unshowable()
    low = UnshowableFloat(0.0)
    rows = [
        ("validate_result", (None, 0, exp), None,
         err(object.__repr__(exp), T.RESULT_TYPE, type(None), T.EXPECT_DICT)),
        ("validate_result", ({}, 0, exp), None, no_field(object.__repr__(exp))),
        ("validate_result", ({"results": 5}, 0, exp), None,
         err(object.__repr__(exp), T.FORMAT_ERROR, "results", T.FIELD_TYPE, int, T.EXPECT_LIST)),
        ("validate_result", ({"results": [A]}, idx, "Rabi"), None,
         err("Rabi", T.FILE_IDX, object.__repr__(idx), T.OUT_OF_RANGE, 0)),
        ("validate_numeric_range", ("0.5", 0, 1, name), False,
         err(object.__repr__(name), T.TYPE_ERROR, str, T.EXPECT_NUMBER)),
        ("validate_numeric_range", (2.0, low, 1, name), False,
         err(object.__repr__(name), T.RANGE_OPEN, object.__repr__(low), T.RANGE_SEP, 1,
             T.RANGE_CLOSE, 2.0)),
    ]  # fmt: skip
    for fn, args, want, line in rows:
        check(utils, monkeypatch, fn, args, want, [line])


def test_validate_list_bounds_stops_at_the_first_short_list(utils, monkeypatch):
    walked = []

    def lists():
        for name, lst in [("a", [1]), ("b", []), ("c", [])]:
            walked.append(name)
            yield name, lst

    class Lazy:
        def items(self):
            return lists()

    got, lines = outcome(utils, monkeypatch, "validate_list_bounds", (0, Lazy(), "Q3", "s21"))
    assert got is False and lines == [bounds_warning("b", "Q3", "s21")]
    assert walked == ["a", "b"]


# ---------------------------------------------------------------------------
# validate_numeric_range


def type_error(value, name="amp"):
    return err(name, T.TYPE_ERROR, type(value), T.EXPECT_NUMBER)


def range_error(value, lo=0, hi=1, name="amp"):
    return err(name, T.RANGE_OPEN, lo, T.RANGE_SEP, hi, T.RANGE_CLOSE, value)


class IntSub(int):
    pass


NUMERIC_RANGE = {
    # name: (value, min, max, allow_none or absent, expected, log lines)
    "upper bound inclusive": (1, 0, 1, (), True, []),
    "lower bound inclusive": (0, 0, 1, (), True, []),
    "True is 1": (True, 0, 1, (), True, []),
    "False is 0": (False, 0, 1, (), True, []),
    "up to infinity": (5, 0, INF, (), True, []),
    "None allowed": (None, 0, 1, (True,), True, []),
    "None allowed by a truthy value": (None, 0, 1, ("yes",), True, []),
    "None not allowed": (None, 0, 1, (), False, [type_error(None)]),
    "None, allow_none falsy": (None, 0, 1, (0,), False, [type_error(None)]),
    "allow_none does not skip the range": (2, 0, 1, (True,), False, [range_error(2)]),
    "NaN": (NAN, 0, 1, (), False, [range_error(NAN)]),
    "above": (1.5, 0, 1, (), False, [range_error(1.5)]),
    "below": (-1, 0, 1, (), False, [range_error(-1)]),
    "negative infinity": (-INF, -INF, 0, (), True, []),
    "empty range": (0.5, 1, 0, (), False, [range_error(0.5, 1, 0)]),
    "numpy float64 is a float": (np.float64(0.5), 0, 1, (), True, []),
    "numpy float32 is not": (np.float32(0.5), 0, 1, (), False, [type_error(np.float32(0.5))]),
    "numpy int64 is not": (np.int64(1), 0, 1, (), False, [type_error(np.int64(1))]),
    "int subclass": (IntSub(3), 0, 5, (), True, []),
    "text": ("1", 0, 1, (), False, [type_error("1")]),
    "complex": (1j, 0, 1, (), False, [type_error(1j)]),
    "bounds rendered": (2e9, 4e9, 6e9, (), False, [range_error(2e9, 4e9, 6e9)]),
    "numpy bounds": (7, np.float64(1.5), np.int64(3), (), False,
                     [range_error(7, np.float64(1.5), np.int64(3))]),
    "bound None": (0.5, None, 1, (), TypeError, []),
    "upper bound None only looked at after the lower": (-1, 0, None, (), False, [range_error(-1, 0, None)]),
    "upper bound None": (0.5, 0, None, (), TypeError, []),
}  # fmt: skip


@pytest.mark.parametrize("case", NUMERIC_RANGE)
def test_validate_numeric_range(utils, monkeypatch, case):
    value, lo, hi, extra, want, lines = NUMERIC_RANGE[case]
    check(utils, monkeypatch, "validate_numeric_range", (value, lo, hi, "amp", *extra), want, lines)


class Bound:
    """A bound that records the comparisons made with it."""

    def __init__(self, name, log, answer):
        self.name, self.log, self.answer = name, log, answer

    def __le__(self, other):
        self.log.append((self.name, "<=", other))
        return self.answer

    def __ge__(self, other):
        self.log.append((self.name, ">=", other))
        return self.answer

    def __format__(self, spec):
        return f"<{self.name}>"


@pytest.mark.parametrize("lower_ok", [True, False])
def test_numeric_range_compares_lower_bound_first(utils, monkeypatch, lower_ok):
    logs = []
    for module in (utils, ref):
        log = []
        lo, hi = Bound("lo", log, lower_ok), Bound("hi", log, True)
        got, lines = outcome(module, monkeypatch, "validate_numeric_range", (0.5, lo, hi, "f"))
        logs.append((got, log, lines))
    assert logs[0] == logs[1]
    got, log, lines = logs[0]
    if lower_ok:
        assert got is True and log == [("lo", "<=", 0.5), ("hi", ">=", 0.5)]
    else:
        assert got is False and log == [("lo", "<=", 0.5)]
        assert lines == [err("f", T.RANGE_OPEN, "<lo>", T.RANGE_SEP, "<hi>", T.RANGE_CLOSE, 0.5)]


def test_numeric_range_keyword_arguments(utils):
    assert utils.validate_numeric_range(value=None, min_val=0, max_val=1, param_name="x",
                                        allow_none=True) is True  # fmt: skip


# ---------------------------------------------------------------------------
# The module


def test_module_namespace(fresh):
    """The names a fresh import binds, in order (tests here rebind some)."""
    proc = fresh(
        """
        import logging, os, pickle
        import numpy
        import orvane.analysis.utils as u
        print([n for n in vars(u) if not n.startswith("__")])
        print(u.os is os, u.np is numpy, u.pickle is pickle, u.logging is logging, u.__doc__)
        """
    )
    assert proc.stdout.split("\n")[:2] == [
        str(["os", "np", "pickle", "logging", "get_pkl_content", "update_param", "query_param",
             "_get_results_list", "validate_result", "select_best_by_conf", "validate_list_bounds",
             "validate_numeric_range"]),
        "True True True True None",
    ]  # fmt: skip


CHECKS = ["_get_results_list", "validate_result", "select_best_by_conf", "validate_list_bounds",
          "validate_numeric_range"]  # fmt: skip
DOCS = {
    "_get_results_list": None,
    "validate_result": T.DOC_VALIDATE_RESULT,
    "select_best_by_conf": T.DOC_SELECT_BEST,
    "validate_list_bounds": T.DOC_LIST_BOUNDS,
    "validate_numeric_range": T.DOC_NUMERIC_RANGE,
    "get_pkl_content": T.DOC_GET_PKL,
    "update_param": T.DOC_UPDATE_PARAM,
    "query_param": T.DOC_QUERY_PARAM,
}


@pytest.mark.parametrize("name", CHECKS)
def test_signatures_match_python(utils, name):
    native, twin = getattr(utils, name), getattr(ref, name)
    assert inspect.signature(native) == inspect.signature(twin)
    assert native.__annotations__ == twin.__annotations__
    assert native.__defaults__ == twin.__defaults__


@pytest.mark.parametrize("name", DOCS)
def test_function_attributes(utils, name):
    fn = getattr(utils, name)
    assert fn.__doc__ == DOCS[name]
    assert fn.__name__ == fn.__qualname__ == name
    assert fn.__module__ == "orvane.analysis.utils"


def test_store_and_reader_signatures(utils):
    def get_pkl_content(pkl_file_path): ...
    def update_param(key: str, value): ...
    def query_param(key: str): ...

    for twin in (get_pkl_content, update_param, query_param):
        native = getattr(utils, twin.__name__)
        assert inspect.signature(native) == inspect.signature(twin)
        assert native.__annotations__ == twin.__annotations__


def test_without_numpy_the_module_fails_to_import(fresh):
    proc = fresh(
        """
        import sys
        sys.modules["numpy"] = None
        try:
            import orvane.analysis.utils
        except ImportError as exc:
            print("ImportError", exc.name)
        print("orvane.analysis.utils" in sys.modules)
        """
    )
    assert proc.stdout.split("\n")[:2] == ["ImportError numpy", "False"]


def test_module_types_of_results(utils):
    assert type(utils.validate_list_bounds(0, {}, "q", "c")) is bool
    assert type(utils.validate_numeric_range(0, 0, 1, "p")) is bool
    assert utils.select_best_by_conf([], []) == NONE3


# ---------------------------------------------------------------------------
# Repeated calls


LEAK_CALLS = [
    ("validate_result", lambda: ({"results": [A, B]}, 1, "rabi")),
    ("validate_result", lambda: ({"results": [A]}, 5, "rabi")),
    ("validate_result", lambda: ({"results": (A,)}, 0, "rabi")),
    ("validate_result", lambda: ({"results": [A]}, "0", "rabi")),
    ("select_best_by_conf", lambda: ([10, 20, 30], [0.5, 0.9, 0.9])),
    ("select_best_by_conf", lambda: ([1], [0.1, 0.2])),
    ("select_best_by_conf", lambda: ([1, 2], [0.5, None])),
    ("validate_list_bounds", lambda: (2, {"a": [1, 2, 3], "b": [1, 2]}, "Q1", "rabi")),
    ("validate_numeric_range", lambda: (NAN, 0, 1, "amp")),
    ("validate_numeric_range", lambda: ("1", 0, 1, "amp")),
]


@pytest.mark.parametrize("name, make", LEAK_CALLS)
def test_repeated_calls_keep_reference_counts(utils, monkeypatch, name, make):
    import gc
    import sys

    monkeypatch.setattr(utils, "logging", LogRecorder())
    args = make()
    inner = [x for arg in args for x in (arg.values() if isinstance(arg, dict) else
                                          arg if isinstance(arg, list) else ())]  # fmt: skip
    # containers only: numbers and texts are shared with the rest of the process
    tracked = [x for x in (*args, *inner) if isinstance(x, (dict, list, tuple))]
    fn = getattr(utils, name)

    def run(n):
        for _ in range(n):
            try:
                fn(*args)
            except TypeError:
                pass
        utils.logging.calls.clear()

    run(100)
    gc.collect()
    counts = [sys.getrefcount(x) for x in tracked]
    objects = len(gc.get_objects())
    run(5000)
    gc.collect()
    assert [sys.getrefcount(x) for x in tracked] == counts
    assert len(gc.get_objects()) - objects < 50


# ---------------------------------------------------------------------------
# Built-in names


# built-in name -> its stand-in, and a call whose outcome it changes
BUILTIN_NAMES = {
    "dict": (Mapping, "validate_result", (MappingProxyType({"results": [A]}), 0, "rabi")),
    "list": (tuple, "validate_result", ({"results": (A,)}, 0, "rabi")),
    "type": (lambda obj: "T", "validate_result", ([], 0, "rabi")),
    "len": (lambda obj: 0, "validate_result", ({"results": [A]}, 0, "rabi")),
    "isinstance": (lambda obj, cls: True, "validate_numeric_range", ("5", "0", "9", "amp")),
    "int": (str, "validate_numeric_range", ("5", "0", "9", "amp")),
    "float": (str, "validate_numeric_range", ("5", "0", "9", "amp")),
    "max": (min, "select_best_by_conf", ([10, 20], [0.9, 0.1])),
    "len of a list": (lambda obj: 5, "validate_list_bounds", (2, {"a": [1]}, "Q1", "rabi")),
}


@pytest.mark.parametrize("name, stand_in, fn, args", [(k.split()[0], *v) for k, v in BUILTIN_NAMES.items()],
                         ids=list(BUILTIN_NAMES))  # fmt: skip
def test_builtin_names_are_looked_up_in_the_module_first(utils, monkeypatch, name, stand_in, fn, args):
    plain = outcome(utils, monkeypatch, fn, args)
    # The twin with the same module attribute shows what the check then gives.
    for module in (utils, ref):
        monkeypatch.setattr(module, name, stand_in, raising=False)
    got, lines = outcome(utils, monkeypatch, fn, args)
    twin, twin_lines = outcome(ref, monkeypatch, fn, args)
    assert same(got, twin) and lines == twin_lines
    assert (got, lines) != plain
    for module in (utils, ref):
        monkeypatch.delattr(module, name)
    assert outcome(utils, monkeypatch, fn, args) == plain


def test_checks_use_their_own_builtins_for_a_caller_without_any(utils, monkeypatch):
    rec = LogRecorder()
    monkeypatch.setattr(utils, "logging", rec)
    bare = {"__builtins__": {}, "u": utils, "A": A}
    assert eval("u.validate_result({'results': [A]}, 0, 'rabi')", bare) is A
    assert eval("u.validate_result([], 0, 'rabi')", bare) is None
    assert eval("u.select_best_by_conf([1, 2], [0.1, 0.2])", bare) == (2, 0.2, 1)
    assert eval("u.validate_list_bounds(1, {'a': [1]}, 'Q1', 'rabi')", bare) is False
    assert eval("u.validate_numeric_range(0.5, 0, 1, 'amp')", bare) is True
    assert [level for level, _ in rec.lines] == ["error", "warning"]


def test_annotations_are_names_looked_up_when_the_functions_are_made(fresh):
    proc = fresh(
        """
        import importlib
        import orvane.analysis.utils as U
        U.dict, U.int, U.str = "D", "I", "S"
        importlib.reload(U)
        print(list(U.validate_result.__annotations__.values()), U.query_param.__annotations__)
        del U.dict, U.int, U.str
        importlib.reload(U)
        print(U.validate_result.__annotations__ == {"result": dict, "file_idx": int,
                                                     "exp_name": str, "return": dict})
        """
    )
    assert proc.stdout.splitlines() == ["['D', 'I', 'S', 'D'] {'key': 'S'}", "True"], proc.stderr
