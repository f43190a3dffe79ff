"""singleshot_convert: shots of states 0 and 1 per qubit as complex64 arrays."""

import logging

import numpy as np
import pytest

import format_texts as T
import orvane.analysis.format as fmt
from conftest import load_reference

KW_HEAD = T.KEYWORDS_IQA_I_P
EMPTY_NAME = T.BLANK_NAME


def record(data, qubits=("Q1", "Q2", "Q3"), key="iq_avg", **extra):
    rec = {"meta": {"other": {"qubits": list(qubits)}}, "data": {key: data}}
    rec["data"].update(extra)
    return rec


def shots(states, n, q, seed=0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(states, n, q)) + 1j * rng.normal(size=(states, n, q))


def messages(caplog):
    return [(r.levelname, r.name, r.getMessage()) for r in caplog.records]


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG)
    return caplog


@pytest.mark.parametrize("states", [2, 3])
def test_shots_of_states_0_and_1(states, logs):
    data = shots(states, 7, 3)
    out = fmt.singleshot_convert(record(data))  # no "axis" in the record
    assert list(out) == ["image"]
    assert list(out["image"]) == ["Q1", "Q2", "Q3"]
    for index, name in enumerate(["Q1", "Q2", "Q3"]):
        entry = out["image"][name]
        assert type(entry) is tuple and len(entry) == 2
        for state, arr in enumerate(entry):
            assert arr.dtype == np.complex64 and arr.shape == (7,)
            np.testing.assert_array_equal(arr, data[state, :, index].astype(np.complex64))
            assert not np.shares_memory(arr, data)
    shape = f"({states}, 7, 3)"
    assert messages(logs) == [
        ("INFO", "root", f"singleshot | qubit={q} | key=iq_avg | shape={shape}")
        for q in ("Q1", "Q2", "Q3")
    ]


@pytest.mark.parametrize(
    "present, used",
    [
        (("population", "iq", "iq_avg"), "iq_avg"),
        (("population", "iq"), "iq"),
        (("population",), "population"),
    ],
)
def test_keyword_order(present, used, logs):
    values = {k: shots(2, 4, 1, seed=i) for i, k in enumerate(present)}
    values["population"] = np.arange(8.0).reshape(2, 4, 1)
    rec = {"meta": {"other": {"qubits": ["Q1"]}}, "data": values}
    s0, s1 = fmt.singleshot_convert(rec)["image"]["Q1"]
    np.testing.assert_array_equal(s0, values[used][0, :, 0].astype(np.complex64))
    np.testing.assert_array_equal(s1, values[used][1, :, 0].astype(np.complex64))
    assert s0.dtype == s1.dtype == np.complex64
    if used == "population":
        assert np.all(s1.imag == 0) and list(s1.real) == [4.0, 5.0, 6.0, 7.0]
    assert messages(logs)[0][2] == f"singleshot | qubit=Q1 | key={used} | shape=(2, 4, 1)"


def test_nested_lists_convert():
    data = [[[1 + 2j], [3 + 4j]], [[5 + 6j], [7 + 8j]]]
    s0, s1 = fmt.singleshot_convert(record(data, qubits=["Q1"]))["image"]["Q1"]
    assert s0.tolist() == [1 + 2j, 3 + 4j] and s1.tolist() == [5 + 6j, 7 + 8j]


def test_two_dimensional_data_fails_after_one_log_line(logs):
    with pytest.raises(ValueError) as exc:
        fmt.singleshot_convert(record(np.zeros((2, 5)), key="iq"))
    assert exc.value.args == (
        T.SINGLESHOT_NDIM_HEAD + "iq" + T.SINGLESHOT_NDIM_MID1 + "2" + T.SINGLESHOT_NDIM_MID2 + "(2, 5)" + T.SINGLESHOT_NDIM_TAIL,
    )
    assert messages(logs) == [("INFO", "root", "singleshot | qubit=Q1 | key=iq | shape=(2, 5)")]


@pytest.mark.parametrize(
    "shape, text",
    [
        ((2, 5, 3, 4), T.SINGLESHOT_DIM_S0 + "2" + T.DIM_MID + "(5, 4)"),
        ((2, 5, 3, 4, 1), T.SINGLESHOT_DIM_S0 + "3" + T.DIM_MID + "(5, 4, 1)"),
        ((), T.SINGLESHOT_NDIM_HEAD + "iq_avg" + T.SINGLESHOT_NDIM_MID1 + "0" + T.SINGLESHOT_NDIM_MID2 + "()" + T.SINGLESHOT_NDIM_TAIL),
    ],
)
def test_wrong_dimensions(shape, text, logs):
    with pytest.raises(ValueError) as exc:
        fmt.singleshot_convert(record(np.zeros(shape)))
    assert exc.value.args == (text,)
    assert len(logs.records) == 1


def test_missing_keyword_lists_the_keys(logs):
    rec = {"meta": {"other": {"qubits": ["Q1"]}}, "data": {"amp": [1], "pop": [2]}}
    with pytest.raises(ValueError) as exc:
        fmt.singleshot_convert(rec)
    assert exc.value.args == (KW_HEAD + "['amp', 'pop']",)
    assert logs.records == []


def test_names_stripped_duplicates_and_positions(logs):
    data = shots(2, 3, 3)
    out = fmt.singleshot_convert(record(data, qubits=[" Q1 ", "Q2", "Q1"]))
    assert list(out["image"]) == ["Q1", "Q2"]
    np.testing.assert_array_equal(out["image"]["Q1"][0], data[0, :, 2].astype(np.complex64))
    np.testing.assert_array_equal(out["image"]["Q2"][1], data[1, :, 1].astype(np.complex64))
    assert [m for _, _, m in messages(logs)][0].startswith("singleshot | qubit=Q1 | key=")


def test_empty_qubit_list_reads_nothing(logs):
    assert fmt.singleshot_convert({"meta": {"other": {"qubits": []}}}) == {"image": {}}
    assert logs.records == []


@pytest.mark.parametrize(
    "qubits, exc_type, args",
    [
        (["Q1", "  "], AssertionError, (EMPTY_NAME,)),
        (["Q1", b" "], AssertionError, (EMPTY_NAME,)),
        ([3], AttributeError, None),
    ],
)
def test_bad_names(qubits, exc_type, args, logs):
    with pytest.raises(exc_type) as exc:
        fmt.singleshot_convert(record(shots(2, 3, 2), qubits=qubits))
    if args is not None:
        assert exc.value.args == args
    # the first qubit's line is written, nothing of the failing one
    assert len(logs.records) == (1 if len(qubits) == 2 else 0)


@pytest.mark.parametrize("shape, logged", [((1, 4, 2), 1), ((2, 4, 1), 2)])
def test_positions_outside_the_data_raise_index_error(shape, logged, logs):
    with pytest.raises(IndexError):
        fmt.singleshot_convert(record(np.zeros(shape), qubits=["Q1", "Q2"]))
    assert len(logs.records) == logged


def test_fresh_results_and_keyword_argument():
    rec = record(shots(2, 3, 1), qubits=["Q1"])
    a = fmt.singleshot_convert(result=rec)
    b = fmt.singleshot_convert(rec)
    assert a is not b and a["image"] is not b["image"]
    assert a["image"]["Q1"][0] is not b["image"]["Q1"][0]
    a["image"]["Q1"][0][:] = 0
    assert np.any(b["image"]["Q1"][0] != 0)


def test_module_names_looked_up_at_each_call(monkeypatch):
    rec = record(shots(2, 3, 1), qubits=["Q1"])
    seen = []

    class Spy:
        def info(self, text):
            seen.append(text)

    class CountingNumpy:
        def __getattr__(self, name):
            seen.append(name)
            return getattr(np, name)

    monkeypatch.setattr(fmt, "logging", Spy())
    monkeypatch.setattr(fmt, "np", CountingNumpy())
    fmt.singleshot_convert(rec)
    # np.array(data), the log line, then np.array(shots, dtype=np.complex64) twice
    assert seen == [
        "array",
        "singleshot | qubit=Q1 | key=iq_avg | shape=(2, 3, 1)",
        "array", "complex64", "array", "complex64",
    ]  # fmt: skip
    monkeypatch.delattr(fmt, "np")
    with pytest.raises(NameError) as exc:
        fmt.singleshot_convert(rec)
    assert exc.value.name == "np"


def _outcome(convert, rec, caplog):
    caplog.clear()
    try:
        out = convert(rec)
    except Exception as exc:  # noqa: BLE001
        out = (type(exc), exc.args)
    else:
        out = {k: [(a.dtype, a.tolist()) for a in v] for k, v in out["image"].items()}
    return out, [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize(
    "rec",
    [
        record(shots(3, 4, 2), qubits=[" Q1", "Q2"]),
        record(np.arange(8.0).reshape(2, 4, 1), qubits=["Q1"], key="population"),
        record(np.zeros((2, 5)), key="iq"),
        record(np.zeros((2, 5, 3, 1))),
        record(np.zeros((2, 5, 1)), qubits=["Q1", "Q2"]),
        {"meta": {"other": {"qubits": ["Q1"]}}, "data": {"x": 1}},
    ],
)
def test_benchmark_reference_behaves_alike(rec, logs):
    ref = load_reference("singleshot")
    assert _outcome(ref.singleshot_convert, rec, logs) == _outcome(fmt.singleshot_convert, rec, logs)
