"""rb_convert: whole-record checks, averaging of extra axes, excited population per qubit."""

import logging

import numpy as np
import pytest

import format_texts as T
import orvane.analysis.format as fmt

NO_META = T.RB_MISSING_META_DATA
SIGNAL = T.RB_SIGNAL


def record(pop, cycles=(1, 5, 10, 20), qubits=("Q1", "Q2", "Q3"), signal="population"):
    return {
        "meta": {
            "other": {"qubits": list(qubits), "signal": signal},
            "axis": {"cycle": {"def": list(cycles)}},
        },
        "data": {"population": pop},
    }


def pop(shape, seed=0):
    return np.random.default_rng(seed).uniform(size=shape)


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG)
    return caplog


@pytest.mark.parametrize("groups", [1, 2])
def test_entries(groups, logs):
    data = pop((groups, 3, 4))
    out = fmt.rb_convert(record(data))
    assert list(out) == ["image"] and list(out["image"]) == ["Q1", "Q2", "Q3"]
    x_first = out["image"]["Q1"][0]
    for i, name in enumerate(["Q1", "Q2", "Q3"]):
        entry = out["image"][name]
        assert type(entry) is list and len(entry) == 2
        x, ys = entry
        assert x is x_first and x.dtype == np.float64 and x.tolist() == [1.0, 5.0, 10.0, 20.0]
        assert type(ys) is list and len(ys) == 2
        y_main, y_ref = ys
        assert y_main.dtype == y_ref.dtype == np.float64
        assert y_main.shape == y_ref.shape == (4,)
        np.testing.assert_allclose(y_main, 1.0 - data[0, i], rtol=0, atol=0)
        if groups == 2:
            np.testing.assert_allclose(y_ref, 1.0 - data[1, i], rtol=0, atol=0)
        else:
            assert not y_ref.any()
        assert not np.shares_memory(y_main, data)
    assert logs.records == []


def test_values_and_signal_letter_case():
    data = np.full((1, 1, 3), 0.25).tolist()
    out = fmt.rb_convert(record(data, cycles=[1, 2, 3], qubits=["Q1"], signal="PopuLATION"))
    assert out["image"]["Q1"][1][0].tolist() == [0.75, 0.75, 0.75]
    ints = fmt.rb_convert(record([[[1, 0, 1]]], cycles=[1, 2, 3], qubits=["Q1"]))
    assert ints["image"]["Q1"][1][0].tolist() == [0.0, 1.0, 0.0]


@pytest.mark.parametrize("extra", [(50,), (5, 7), (2, 3, 2)])
def test_extra_axes_are_averaged(extra):
    data = pop((2, 3, 4) + extra, seed=3)
    expected = data
    while expected.ndim > 3:
        expected = expected.mean(axis=-1)
    out = fmt.rb_convert(record(data))
    for i, name in enumerate(["Q1", "Q2", "Q3"]):
        _, (y_main, y_ref) = out["image"][name]
        np.testing.assert_allclose(y_main, 1.0 - expected[0, i], rtol=1e-14)
        np.testing.assert_allclose(y_ref, 1.0 - expected[1, i], rtol=1e-14)


def test_empty_names_are_skipped_but_keep_their_position():
    data = pop((2, 4, 4))
    out = fmt.rb_convert(record(data, qubits=["Q1", "  ", " Q3 ", ""]))
    assert list(out["image"]) == ["Q1", "Q3"]
    np.testing.assert_allclose(out["image"]["Q3"][1][0], 1.0 - data[0, 2], rtol=0)
    np.testing.assert_allclose(out["image"]["Q3"][1][1], 1.0 - data[1, 2], rtol=0)
    dup = fmt.rb_convert(record(data, qubits=["Q1", "Q2", "Q1", "Q4"]))
    assert list(dup["image"]) == ["Q1", "Q2", "Q4"]
    np.testing.assert_allclose(dup["image"]["Q1"][1][0], 1.0 - data[0, 2], rtol=0)


class Mapping(dict):
    pass


def no_axis():
    rec = record(pop((2, 3, 4)))
    del rec["meta"]["axis"]
    return rec


def no_signal():
    rec = record(pop((2, 3, 4)))
    del rec["meta"]["other"]["signal"]
    return rec


def no_other():
    rec = record(pop((2, 3, 4)))
    del rec["meta"]["other"]
    return rec


FAILURES = [
    ([1, 2], NO_META),
    ({"meta": {}}, NO_META),
    ({"data": {}}, NO_META),
    (no_other(), T.RB_MISSING_QUBITS),
    (record(pop((2, 3, 4)), qubits=[]), T.RB_MISSING_QUBITS),
    (no_axis(), T.RB_MISSING_CYCLE),
    (record(pop((2, 3, 4)), cycles=[[1, 2], [3, 4]]), T.RB_DIM_X_ARRAY + "2" + T.DIM_MID + "(2, 2)"),
    (record(pop((2, 3, 4)), signal="IQ_AVG"), SIGNAL + "iq_avg"),
    (no_signal(), SIGNAL),
    ({"meta": record(0)["meta"], "data": {"iq_avg": 1}}, T.RB_MISSING_POPULATION),
    (record(pop((2, 20))), T.RB_DIM_POPULATION + "2" + T.DIM_MID + "(2, 20)"),
    (record(pop((1, 20, 3)), cycles=range(20)),
     T.RB_CYCLE_HEAD + "20" + T.RB_CYCLE_MID + "3" + T.RB_CYCLE_TAIL),
    (record(pop((2, 2, 4, 6))), T.RB_QUBITS_HEAD + "(2, 2, 4)" + T.RB_QUBITS_MID + "3"),
    (record(pop((2, 2, 4)), qubits=["Q1", "", "Q3"]), T.RB_QUBITS_HEAD + "(2, 2, 4)" + T.RB_QUBITS_MID + "3"),
    (record(pop((3, 3, 4)), qubits=["Q1", "", 5]), T.RB_GATES + "3"),
    (record(pop((0, 3, 4))), T.RB_GATES + "0"),
]


@pytest.mark.parametrize("rec, text", FAILURES)
def test_failures(rec, text, logs):
    with pytest.raises(ValueError) as exc:
        fmt.rb_convert(rec)
    assert type(exc.value) is ValueError and exc.value.args == (text,)
    assert logs.records == []


def test_mapping_subclass():
    rec = Mapping(record(pop((1, 3, 4))))
    assert list(fmt.rb_convert(rec)["image"]) == ["Q1", "Q2", "Q3"]


@pytest.mark.parametrize(
    "rec, exc_type",
    [
        ({"meta": [], "data": {}}, AttributeError),
        (record(pop((1, 3, 4)), qubits=["Q1", 2, "Q3"]), AttributeError),
        (record(pop((1, 3, 4)), signal=None), AttributeError),
    ],
)
def test_host_failures(rec, exc_type):
    with pytest.raises(exc_type):
        fmt.rb_convert(rec)


def test_np_lookup(monkeypatch):
    monkeypatch.delattr(fmt, "np")
    with pytest.raises(NameError):
        fmt.rb_convert(record(pop((1, 3, 4))))
