"""Shapes in log lines are written exactly as format(shape, "") writes them, whatever
the shape object is (a caller's `np` may hand back arrays of its own)."""

import types

import numpy as np
import pytest

from convert_ii_support import load_reference
from conftest import python_error
from format_support import fmt, logs, record  # noqa: F401


class Stop(Exception):
    pass


class FakeArray:
    """One-dimensional to the converter, with the shape object given."""

    ndim = 1

    def __init__(self, shape):
        self.shape = shape

    def astype(self, dtype):
        raise Stop


class Dims(tuple):
    pass


SHAPES = [
    (),
    (7,),
    (201, 101),
    (0, -3, 2**40),
    tuple(range(64)),
    tuple(range(65)),
    (2**70, 1),
    (True, 2),
    Dims((3, 4)),
    (np.int64(3),),
    (3.0, 2),
    ((1, 2), 3),
    ("a", 1),
    [2, 3],
]


@pytest.mark.parametrize("shape", SHAPES, ids=range(len(SHAPES)))
def test_shape_text_is_format_of_the_shape(fmt, logs, monkeypatch, shape):
    fake = FakeArray(shape)
    array = lambda obj, dtype=None: fake if dtype is None else np.array(obj, dtype=dtype)  # noqa: E731
    monkeypatch.setattr(fmt, "np", types.SimpleNamespace(array=array, float64=np.float64))
    with pytest.raises(Stop):
        fmt.t1fit_convert(record(["Q1"], {"population": [1.0]}, {"delay": [0.0]}))
    assert logs.lines == [f"t1fit | qubit=Q1 | key=population | shape={format(shape, '')}"]


@pytest.mark.parametrize("name", ["Q1", "量子比特", "q\U0001f600", "é"])
def test_names_of_every_width_in_one_line(fmt, logs, name):
    fmt.t1fit_convert(record([name], {"population": np.ones((3, 1))}, {"delay": [0.0, 1.0, 2.0]}))
    assert logs.lines == [f"t1fit | qubit={name} | key=population | shape=(3,)"]


def numpy_module(fallback):
    """A module standing in for numpy: `array` and `float64` come from the module's
    own __getattr__ (fallback=True) or from its namespace."""
    module = types.ModuleType("fake_numpy")
    if fallback:
        module.__getattr__ = lambda name: getattr(np, name)
    else:
        module.__dict__.update(array=np.array, float64=np.float64, complex64=np.complex64)
    return module


@pytest.mark.parametrize("fallback", [False, True])
def test_numpy_as_any_module(fmt, logs, monkeypatch, fallback):
    rec = record(["Q1"], {"population": np.ones((3, 1))}, {"delay": [0.0, 1.0, 2.0]})
    expected = fmt.t1fit_convert(rec)
    monkeypatch.setattr(fmt, "np", numpy_module(fallback))
    got = fmt.t1fit_convert(rec)
    assert list(got["image"]) == ["Q1"]
    for a, b in zip(got["image"]["Q1"], expected["image"]["Q1"]):
        assert a.dtype == b.dtype and (a == b).all()


def test_module_without_the_name_raises_attribute_error(fmt, logs, monkeypatch):
    monkeypatch.setattr(fmt, "np", types.ModuleType("empty"))
    with pytest.raises(AttributeError) as info:
        fmt.t1fit_convert(record(["Q1"], {"population": [1.0]}, {"delay": [0.0]}))
    expected = python_error("def convert(x):\n    return np.array(x)", [1.0],
                            namespace={"np": types.ModuleType("empty")})
    assert str(info.value) == str(expected)


class Reshaped(np.ndarray):
    """An array type of a caller's own whose shape attribute says (7,)."""

    @property
    def shape(self):
        return (7,)


def test_array_subclass_attributes_are_read(fmt, logs, monkeypatch):
    def array(obj, dtype=None):
        return np.array(obj, dtype=dtype).view(Reshaped)

    monkeypatch.setattr(fmt, "np", types.SimpleNamespace(array=array, float64=np.float64))
    out = fmt.t1fit_convert(record(["Q1"], {"population": np.ones((3, 1))}, {"delay": [0.0, 1.0, 2.0]}))
    assert logs.lines == ["t1fit | qubit=Q1 | key=population | shape=(7,)"]
    assert [type(a) for a in out["image"]["Q1"]] == [Reshaped, Reshaped]


def test_names_rebound_between_calls_are_seen(fmt, logs, monkeypatch):
    rec = record(["Q1"], {"population": np.ones((3, 1))}, {"delay": [0.0, 1.0, 2.0]})
    module = numpy_module(fallback=False)
    monkeypatch.setattr(fmt, "np", module)
    calls = []
    for round_ in range(3):
        fmt.t1fit_convert(rec)
        module.array = lambda obj, dtype=None, round_=round_: calls.append(round_) or np.array(obj, dtype=dtype)
    assert calls == [0] * 3 + [1] * 3
    monkeypatch.delattr(fmt, "np")
    with pytest.raises(NameError) as info:
        fmt.t1fit_convert(rec)
    assert str(info.value) == str(python_error("def convert(x):\n    return np.array(x)", rec))
    monkeypatch.setattr("builtins.np", np, raising=False)
    assert list(fmt.t1fit_convert(rec)["image"]) == ["Q1"]


def test_record_edited_mid_call_is_read_anew(fmt, monkeypatch):
    """Each qubit reads the record as it is then: a log call that edits it between
    two qubits is seen by the second."""
    rec = record(["Q1", "Q2"], {"population": np.ones((3, 2))}, {"delay": [0.0, 1.0, 2.0]})

    def info(line):
        rec["meta"]["axis"]["delay"]["def"] = [5.0, 6.0, 7.0]
        rec["data"]["population"] = np.full((3, 2), 2.0)

    monkeypatch.setattr(fmt, "logging", types.SimpleNamespace(info=info))
    out = fmt.t1fit_convert(rec)["image"]
    assert out["Q1"][0].tolist() == [0.0, 1.0, 2.0] and out["Q1"][1].tolist() == [1.0] * 3
    assert out["Q2"][0].tolist() == [5.0, 6.0, 7.0] and out["Q2"][1].tolist() == [2.0] * 3


class CountingKey(str):
    """A key that compares equal to the text it names, counting comparisons."""

    calls = 0

    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        CountingKey.calls += 1
        return str.__eq__(self, other)


def test_keys_that_run_code_are_compared_as_often_as_python_does(fmt, logs):
    """A record whose keys compare with code of their own: every read of the record
    compares as Python's own reads would, call after call."""
    reference = load_reference("delay").t1fit_convert

    def make():
        delay = {CountingKey("def"): [0.0, 1.0, 2.0]}
        meta = {"other": {"qubits": ["Q1", "Q2"]}, CountingKey("axis"): {"delay": delay}}
        return {CountingKey("meta"): meta, "data": {CountingKey("population"): np.ones((3, 2))}}

    def make_without_data():
        # A key that shares the hash of "data" without being it: the failed read
        # compares with it once, as Python's does.
        rec = make()
        del rec["data"]
        rec[Collides("other key")] = None
        return rec

    for build, error in ((make, None), (make_without_data, KeyError)):
        counts = []
        for convert in (reference, fmt.t1fit_convert, fmt.t1fit_convert, reference):
            CountingKey.calls = 0
            if error is None:
                assert list(convert(build())["image"]) == ["Q1", "Q2"]
            else:
                with pytest.raises(error) as info:
                    convert(build())
                assert info.value.args == ("data",)
            counts.append(CountingKey.calls)
        assert counts[0] > 0 and len(set(counts)) == 1, counts


class Collides(CountingKey):
    def __hash__(self):
        return hash("data")
