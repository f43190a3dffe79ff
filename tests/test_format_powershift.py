"""powershift_convert: whole-record checks first, then one (freq, power, plane) entry per qubit."""

import logging

import numpy as np
import pytest

import format_texts as T
import orvane.analysis.format as fmt

EMPTY_NAME = T.BLANK_NAME
NDIM_HEAD = T.POWERSHIFT_NDIM_HEAD
NDIM_TAIL = T.POWERSHIFT_NDIM_TAIL


def record(m=4, n=3, k=2, qubits=("Q1", "Q2"), key="iq_avg", data=None, axis=None):
    if data is None:
        rng = np.random.default_rng(1)
        data = (rng.normal(size=(m, n, k)) + 1j * rng.normal(size=(m, n, k))).astype(np.complex64)
    if axis is None:
        axis = {"amp": {"def": list(np.linspace(0, 1, n))}, "freq": {"def": np.arange(m) * 1e6 + 5e9}}
    return {"meta": {"other": {"qubits": list(qubits)}, "axis": axis}, "data": {key: data}}


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG)
    return caplog


def test_entries(logs):
    rec = record()
    data = rec["data"]["iq_avg"]
    out = fmt.powershift_convert(rec)
    assert list(out) == ["image"] and list(out["image"]) == ["Q1", "Q2"]
    entries = list(out["image"].values())
    for i, entry in enumerate(entries):
        assert type(entry) is tuple and len(entry) == 3
        freq, power, plane = entry
        assert freq.dtype == power.dtype == np.float64
        assert freq.shape == (4,) and power.shape == (3,)
        np.testing.assert_array_equal(freq, np.arange(4) * 1e6 + 5e9)
        np.testing.assert_array_equal(power, np.linspace(0, 1, 3))
        assert plane.dtype == np.complex64 and plane.shape == (3, 4)
        np.testing.assert_array_equal(plane, data[:, :, i].T)
        for arr in entry:
            assert not np.shares_memory(arr, data)
    # the two axis arrays are shared by every entry; the planes are views of one array
    assert entries[0][0] is entries[1][0] and entries[0][1] is entries[1][1]
    assert entries[0][2].base is not None and entries[0][2].base is entries[1][2].base
    assert logs.records == []


@pytest.mark.parametrize(
    "key, data, dtype",
    [
        ("population", np.arange(24.0).reshape(4, 3, 2), np.float64),
        ("iq", np.ones((4, 3, 2), dtype=np.complex128), np.complex128),
        ("population", [[[1, 2]] * 3] * 4, np.int64),
    ],
)
def test_plane_keeps_the_data_type(key, data, dtype):
    out = fmt.powershift_convert(record(key=key, data=data))
    plane = out["image"]["Q2"][2]
    assert plane.dtype == dtype and plane.shape == (3, 4)
    np.testing.assert_array_equal(plane, np.asarray(data)[:, :, 1].T)


def test_keyword_order():
    rec = record(key="population", data=np.zeros((4, 3, 2)))
    rec["data"]["iq"] = np.ones((4, 3, 2), dtype=np.complex64)
    assert fmt.powershift_convert(rec)["image"]["Q1"][2].dtype == np.complex64
    rec["data"]["iq_avg"] = np.full((4, 3, 2), 2.0)
    assert fmt.powershift_convert(rec)["image"]["Q1"][2][0, 0] == 2.0


AXES = {"amp": {"def": [0.0, 0.5, 1.0]}, "freq": {"def": [1.0, 2.0, 3.0, 4.0]}}
GOOD = np.zeros((4, 3, 2))


def case(axis=AXES, data=None, qubits=("Q1", "Q2")):
    return {
        "meta": {"other": {"qubits": list(qubits)}, "axis": axis},
        "data": {"iq_avg": GOOD} if data is None else data,
    }


# Failing records in the order of the checks: each row also fails every later check.
FAILURES = [
    (case(axis={"freq": {"def": [1]}, "bias": {"def": [2]}}, data={}, qubits=[" "]),
     ValueError, T.POWERSHIFT_MISSING_AMP + "['freq', 'bias']"),
    (case(axis={"amp": {"def": [[1]]}}, data={}, qubits=[" "]),
     ValueError, T.POWERSHIFT_MISSING_FREQ + "['amp']"),
    (case(axis={"amp": {"def": [[1.0]]}, "freq": {"def": [1.0]}}, data={}, qubits=[" "]),
     AssertionError, T.POWERSHIFT_AXES_1D),
    (case(axis={"amp": {"def": [1.0]}, "freq": {"def": 1.0}}, data={}, qubits=[" "]),
     AssertionError, T.POWERSHIFT_AXES_1D),
    (case(data={"amp": GOOD, "pop": 1}, qubits=[" "]),
     ValueError, T.KEYWORDS_IQA_I_P + "['amp', 'pop']"),
    (case(data={"population": np.zeros((100, 4))}, qubits=[" "]),
     ValueError, NDIM_HEAD + "(100, 4)" + NDIM_TAIL),
    (case(data={"iq": np.zeros((4, 1, 3, 2))}, qubits=[" "]),
     ValueError, NDIM_HEAD + "(4, 1, 3, 2)" + NDIM_TAIL),
    (case(data={"iq_avg": np.zeros((5, 2, 2))}, qubits=[" "]),
     AssertionError, EMPTY_NAME),
    (case(data={"iq_avg": np.zeros((5, 2, 2))}), AssertionError, T.POWERSHIFT_LEN_POWER),
    (case(data={"iq_avg": np.zeros((5, 3, 2))}), AssertionError, T.POWERSHIFT_LEN_FREQ),
]


@pytest.mark.parametrize("rec, exc_type, text", FAILURES)
def test_validation_order(rec, exc_type, text, logs):
    with pytest.raises(exc_type) as exc:
        fmt.powershift_convert(rec)
    assert type(exc.value) is exc_type
    assert exc.value.args == (text,)
    assert logs.records == []


def test_empty_qubit_list_still_validates():
    assert fmt.powershift_convert(case(qubits=[])) == {"image": {}}
    with pytest.raises(ValueError):
        fmt.powershift_convert(case(axis={"freq": {"def": [1.0]}}, qubits=[]))


def test_names_and_positions():
    data = np.arange(4 * 3 * 3.0).reshape(4, 3, 3)
    out = fmt.powershift_convert(case(data={"iq_avg": data}, qubits=[" Q1 ", "Q2", "Q1"]))
    assert list(out["image"]) == ["Q1", "Q2"]
    np.testing.assert_array_equal(out["image"]["Q1"][2], data[:, :, 2].T)
    # fewer names than qubit columns leave the rest unread
    assert list(fmt.powershift_convert(case(qubits=["Q1"]))["image"]) == ["Q1"]


@pytest.mark.parametrize("qubits, exc_type", [(["Q1", "Q2", "Q3"], IndexError), ([7], AttributeError)])
def test_host_failures(qubits, exc_type):
    with pytest.raises(exc_type):
        fmt.powershift_convert(case(qubits=qubits))


def test_np_lookup(monkeypatch):
    monkeypatch.delattr(fmt, "np")
    with pytest.raises(NameError):
        fmt.powershift_convert(case())


def test_assertions_run_under_optimisation(fresh):
    proc = fresh(
        """
        import orvane.analysis.format as f
        rec = {"meta": {"other": {"qubits": ["Q1"]},
                        "axis": {"amp": {"def": [[1.0]]}, "freq": {"def": [1.0]}}}, "data": {}}
        try:
            f.powershift_convert(rec)
        except AssertionError as e:
            print(e.args)
        """,
        flags=("-O",),
    )
    assert proc.stdout.splitlines() == [repr((T.POWERSHIFT_AXES_1D,))]
