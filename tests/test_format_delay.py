"""Delay-scan converters: t1fit_convert, t2fit_convert and ramsey_convert."""

import numpy as np
import pytest

import format_texts as T
from format_support import check_entry, cplx, fmt, logs, record  # noqa: F401

# (converter, tag of its texts)
CONVERTERS = [("t1fit_convert", "t1fit"), ("t2fit_convert", "t2fit"), ("ramsey_convert", "t1fit")]
MSG = {
    "t1fit": (T.T1FIT_MISSING_DELAY, T.T1FIT_DIM_DELAY_ARRAY, T.T1FIT_DIM_POPULATION,
              T.T1FIT_LEN_POPULATION),
    "t2fit": (T.T2FIT_MISSING_DELAY, T.T2FIT_DIM_DELAY_ARRAY, T.T2FIT_DIM_POPULATION,
              T.T2FIT_LEN_POPULATION),
}  # fmt: skip

DELAY = [0.0, 1e-6, 2e-6, 3e-6, 4e-6]
F64, F32 = np.float64, np.float32


def mag(a):
    return np.abs(np.asarray(a).astype(np.complex64))


POP2 = np.arange(10).reshape(5, 2) * 0.5 - 1.0
INT2 = np.arange(10).reshape(5, 2)
IQ3 = cplx((5, 2, 3), np.complex64)
IQAVG2 = cplx((5, 3), np.complex128)
IQ2 = cplx((5, 2), np.complex64, seed=1)
ONE_D = np.linspace(-1, 1, 5)


# name -> (qubits, data, expected {name: value array}, log lines as (name, key, shape[, iq shape]))
CASES = {
    "population 2-D": (["Q1", "Q2"], {"population": POP2},
                       {"Q1": POP2[:, 0], "Q2": POP2[:, 1]},
                       [("Q1", "population", "(5,)"), ("Q2", "population", "(5,)")]),
    "int population": (["Q1", "Q2"], {"population": INT2.tolist()},
                       {"Q1": INT2[:, 0].astype(F64), "Q2": INT2[:, 1].astype(F64)},
                       [("Q1", "population", "(5,)"), ("Q2", "population", "(5,)")]),
    "iq 3-D reduced": (["Q1", "Q2", "Q3"], {"iq": IQ3},
                       {q: mag(IQ3[:, 0, i]) for i, q in enumerate(["Q1", "Q2", "Q3"])},
                       [(q, "iq", "(5, 2)", "(5,)") for q in ["Q1", "Q2", "Q3"]]),
    "iq_avg complex128": (["Q1", "Q2", "Q3"], {"iq_avg": IQAVG2},
                          {q: mag(IQAVG2[:, i]) for i, q in enumerate(["Q1", "Q2", "Q3"])},
                          [(q, "iq_avg", "(5,)") for q in ["Q1", "Q2", "Q3"]]),
    "iq 2-D by column": (["Q1", "Q2"], {"iq": IQ2},
                         {"Q1": mag(IQ2[:, 0]), "Q2": mag(IQ2[:, 1])},
                         [("Q1", "iq", "(5,)"), ("Q2", "iq", "(5,)")]),
    "real iq_avg": (["Q1"], {"iq_avg": [[-1.5], [2.0], [-3.0], [0.0], [1.0]]},
                    {"Q1": np.array([1.5, 2, 3, 0, 1], F32)},
                    [("Q1", "iq_avg", "(5,)")]),
    "population first": (["Q1", "Q2"], {"iq": IQ2, "population": POP2},
                         {"Q1": POP2[:, 0], "Q2": POP2[:, 1]},
                         [("Q1", "population", "(5,)"), ("Q2", "population", "(5,)")]),
    "1-D whole for all": (["Q1", "Q2"], {"population": ONE_D},
                          {"Q1": ONE_D, "Q2": ONE_D},
                          [("Q1", "population", "(5,)"), ("Q2", "population", "(5,)")]),
    "padded and repeated": ([" Q1 ", "Q2\t", "Q1"], {"iq_avg": IQAVG2},
                            {"Q1": mag(IQAVG2[:, 2]), "Q2": mag(IQAVG2[:, 1])},
                            [("Q1", "iq_avg", "(5,)"), ("Q2", "iq_avg", "(5,)"),
                             ("Q1", "iq_avg", "(5,)")]),
}  # fmt: skip


def expected_lines(tag, logged):
    lines = []
    for entry in logged:
        lines.append(f"{tag} | qubit={entry[0]} | key={entry[1]} | shape={entry[2]}")
        if len(entry) == 4:
            lines.append(f"{tag} | qubit={entry[0]}" + T.IQ_LAST_DROPPED + entry[3])
    return lines


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("name, tag", CONVERTERS)
def test_records_convert(fmt, logs, name, tag, case):
    qubits, data, want, logged = CASES[case]
    rec = record(qubits, data, {"delay": DELAY})
    out = getattr(fmt, name)(rec)
    assert list(out) == ["image"] and list(out["image"]) == list(want)
    for q, values in want.items():
        check_entry(out["image"][q], [np.array(DELAY), values])
    assert logs.lines == expected_lines(tag, logged)
    # Every array is new: nothing shared with the record or between entries.
    arrays = [a for entry in out["image"].values() for a in entry]
    for i, a in enumerate(arrays):
        for stored in data.values():
            if isinstance(stored, np.ndarray):
                assert not np.shares_memory(a, stored)
        assert all(not np.shares_memory(a, b) for b in arrays[i + 1 :])


def test_each_call_builds_new_mappings(fmt, logs):
    rec = record(["Q1"], {"population": POP2[:, :1]}, {"delay": DELAY})
    a, b = fmt.t1fit_convert(rec), fmt.t1fit_convert(rec)
    a["image"]["Q9"] = None
    assert list(b["image"]) == ["Q1"]


def shape_msg(head, ndim, shape):
    return f"{head}{ndim}{T.DIM_MID}{shape}"


# name -> (qubits, data, axes, exception type, message builder(tag texts), logged lines count)
FAILURES = {
    "missing axis": (["Q1"], {"population": POP2}, {"freq": DELAY}, ValueError,
                     lambda m: m[0], 0),
    "no axis, no data": (["Q1"], None, {}, ValueError, lambda m: m[0], 0),
    "blank before axis": (["Q1", "  "], {"population": POP2}, {}, ValueError,
                          lambda m: m[0], 0),
    "blank name": (["  \t"], {"population": POP2}, {}, AssertionError,
                   lambda m: T.BLANK_NAME, 0),
    "empty name": ([""], {"population": POP2}, {}, AssertionError, lambda m: T.BLANK_NAME, 0),
    "bytes name": ([b"Q1"], {"population": POP2}, {}, AssertionError,
                   lambda m: T.BLANK_NAME, 0),
    "missing keyword": (["Q1"], {"x": 1, "IQ": 2, "iq_avg ": 3}, {"delay": DELAY}, ValueError,
                        lambda m: T.KEYWORDS_P_IQA_I + "['x', 'IQ', 'iq_avg ']", 0),
    "empty data": (["Q1"], {}, {"delay": DELAY}, ValueError,
                   lambda m: T.KEYWORDS_P_IQA_I + "[]", 0),
    "iq_avg 3-D": (["Q1"], {"iq_avg": np.ones((5, 2, 1), complex)}, {"delay": DELAY},
                   ValueError, lambda m: shape_msg(m[2], 2, "(5, 2)"), 1),
    "4-D data": (["Q1"], {"population": np.ones((5, 2, 1, 1))}, {"delay": DELAY}, ValueError,
                 lambda m: shape_msg(m[2], 4, "(5, 2, 1, 1)"), 1),
    "single number data": (["Q1"], {"population": 3.0}, {"delay": DELAY}, ValueError,
                           lambda m: shape_msg(m[2], 0, "()"), 1),
    "def length": (["Q1"], {"population": np.ones((7, 1))}, {"delay": DELAY}, ValueError,
                   lambda m: f"{m[3]}7{T.MID_DELAY_ARRAY}5{T.LEN_END}", 1),
    "def scalar": (["Q1"], {"population": np.ones((7, 1))}, {"delay": 2.0}, ValueError,
                   lambda m: shape_msg(m[1], 0, "()"), 1),
    "def 2-D first": (["Q1"], {"population": np.ones((7, 1, 1, 1))}, {"delay": [[1, 2]]},
                      ValueError, lambda m: shape_msg(m[1], 2, "(1, 2)"), 1),
    "second qubit fails": (["Q1", "Q2"], {"population": np.ones((5, 2)), "iq": 1},
                           {"delay": DELAY}, None, None, 1),
}  # fmt: skip


@pytest.mark.parametrize("case", FAILURES)
@pytest.mark.parametrize("name, tag", CONVERTERS)
def test_failures(fmt, logs, name, tag, case):
    qubits, data, axes, exc, message, nlogged = FAILURES[case]
    rec = record(qubits, data, axes)
    if data is None:
        del rec["data"]
    if exc is None:  # the second qubit lacks the axis once the first is done
        class Axes(dict):
            reads = 0

            def __contains__(self, key):
                Axes.reads += 1
                return Axes.reads == 1 and super().__contains__(key)

        rec["meta"]["axis"] = Axes(rec["meta"]["axis"])
        exc, message = ValueError, (lambda m: m[0])
    with pytest.raises(exc) as info:
        getattr(fmt, name)(rec)
    assert type(info.value) is exc
    assert info.value.args == (message(MSG[tag]),)
    assert len(logs.lines) == nlogged


@pytest.mark.parametrize(
    "qubits, exc",
    [([3], AttributeError), ([None], AttributeError), (["Q1", "Q2", "Q3"], IndexError)],
)
def test_host_errors_pass_unchanged(fmt, logs, qubits, exc):
    rec = record(qubits, {"population": np.ones((5, 2))}, {"delay": DELAY})
    with pytest.raises(exc):
        fmt.t1fit_convert(rec)


def test_mapping_subclass_record(fmt, logs):
    class Record(dict):
        pass

    rec = Record(record(["Q1"], {"population": np.ones((5, 1))}, {"delay": DELAY}))
    rec["data"] = Record(rec["data"])
    assert list(fmt.t2fit_convert(rec)["image"]) == ["Q1"]
