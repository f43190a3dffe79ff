"""The Rabi converter: rabicos_convert."""

import numpy as np
import pytest

import format_texts as T
from format_support import check_entry, cplx, fmt, logs, record  # noqa: F401

X = [0.0, 0.1, 0.2, 0.3, 0.4, 0.5]
XA = np.array(X)
IQAVG = cplx((6, 2), np.complex64)
IQ3 = cplx((6, 4, 3), np.complex128, seed=5)
POP = np.random.default_rng(6).normal(size=(6, 2))
INT = np.arange(-6, 6).reshape(6, 2)


def qubit_axis_msg(n):
    return f"{T.RABICOS_QUBIT_AXIS_HEAD}{n}{T.RABICOS_QUBIT_AXIS_TAIL}"


def shape_line(q, key, shape):
    return f"rabicos | qubit={q} | key={key} | shape={shape}"


def iq_line(q, shape):
    return f"rabicos | qubit={q}{T.IQ_MIDDLE_DROPPED}{shape}"


# name -> (qubits, data, axes, expected {name: amp_array}, log lines)
CASES = {
    "iq_avg complex64": (["Q1", "Q2"], {"iq_avg": IQAVG}, {"amp": X},
                         {"Q1": np.abs(IQAVG[:, 0]), "Q2": np.abs(IQAVG[:, 1])},
                         [shape_line("Q1", "iq_avg", "(6, 2)"),
                          shape_line("Q2", "iq_avg", "(6, 2)")]),
    "iq 3-D reduced": (["Q1", "Q2", "Q3"], {"iq": IQ3}, {"amp": X},
                       {f"Q{i + 1}": np.abs(IQ3[:, 0, i]) for i in range(3)},
                       [line for q in ["Q1", "Q2", "Q3"]
                        for line in (shape_line(q, "iq", "(6, 4, 3)"), iq_line(q, "(6, 3)"))]),
    "population negative": (["Q1", "Q2"], {"population": POP}, {"amp": X},
                            {"Q1": np.abs(POP[:, 0]), "Q2": np.abs(POP[:, 1])},
                            [shape_line("Q1", "population", "(6, 2)"),
                             shape_line("Q2", "population", "(6, 2)")]),
    "int data keeps int": (["Q1", "Q2"], {"population": INT}, {"amp": X},
                           {"Q1": np.abs(INT[:, 0]), "Q2": np.abs(INT[:, 1])},
                           [shape_line("Q1", "population", "(6, 2)"),
                            shape_line("Q2", "population", "(6, 2)")]),
    "drive_amp only": (["Q1", "Q2"], {"iq_avg": IQAVG}, {"drive_amp": X},
                       {"Q1": np.abs(IQAVG[:, 0]), "Q2": np.abs(IQAVG[:, 1])},
                       [shape_line("Q1", "iq_avg", "(6, 2)"),
                        shape_line("Q2", "iq_avg", "(6, 2)")]),
    "amp before drive_amp": (["Q1", "Q2"], {"iq_avg": IQAVG},
                             {"drive_amp": [[1]], "amp": X},
                             {"Q1": np.abs(IQAVG[:, 0]), "Q2": np.abs(IQAVG[:, 1])},
                             [shape_line("Q1", "iq_avg", "(6, 2)"),
                              shape_line("Q2", "iq_avg", "(6, 2)")]),
    "iq_avg before population": (["Q1", "Q2"], {"population": POP, "iq_avg": IQAVG},
                                 {"amp": X},
                                 {"Q1": np.abs(IQAVG[:, 0]), "Q2": np.abs(IQAVG[:, 1])},
                                 [shape_line("Q1", "iq_avg", "(6, 2)"),
                                  shape_line("Q2", "iq_avg", "(6, 2)")]),
    "population before iq": (["Q1", "Q2"], {"iq": IQAVG, "population": POP}, {"amp": X},
                             {"Q1": np.abs(POP[:, 0]), "Q2": np.abs(POP[:, 1])},
                             [shape_line("Q1", "population", "(6, 2)"),
                              shape_line("Q2", "population", "(6, 2)")]),
    "iq 2-D not reduced": (["Q1", "Q2"], {"iq": IQAVG}, {"amp": X},
                           {"Q1": np.abs(IQAVG[:, 0]), "Q2": np.abs(IQAVG[:, 1])},
                           [shape_line("Q1", "iq", "(6, 2)"), shape_line("Q2", "iq", "(6, 2)")]),
    "padded and repeated": ([" Q1", "Q2", "Q1 "], {"iq": IQ3}, {"amp": X},
                            {"Q1": np.abs(IQ3[:, 0, 2]), "Q2": np.abs(IQ3[:, 0, 1])},
                            [line for q in ["Q1", "Q2", "Q1"]
                             for line in (shape_line(q, "iq", "(6, 4, 3)"),
                                          iq_line(q, "(6, 3)"))]),
}  # fmt: skip


@pytest.mark.parametrize("case", CASES)
def test_records_convert(fmt, logs, case):
    qubits, data, axes, want, lines = CASES[case]
    out = fmt.rabicos_convert(record(qubits, data, axes))
    assert list(out) == ["image"] and list(out["image"]) == list(want)
    for q, values in want.items():
        check_entry(out["image"][q], [XA, values])
    assert logs.lines == lines


@pytest.mark.parametrize(
    "dtype, real", [(np.complex64, np.float32), (np.complex128, np.float64),
                    (np.float32, np.float32), (np.int16, np.int16)]
)  # fmt: skip
def test_magnitudes_keep_the_matching_real_type(fmt, logs, dtype, real):
    data = np.ones((6, 1), dtype)
    (x, a), = fmt.rabicos_convert(record(["Q1"], {"iq_avg": data}, {"amp": X}))["image"].values()
    assert x.dtype == np.float64 and a.dtype == real
    assert not np.shares_memory(a, data)


def dim_msg(head, n, shape):
    return f"{head}{n}{T.DIM_MID}{shape}"


# name -> (qubits, data, axes, exception, message, lines logged)
FAILURES = {
    "no axis": (["Q1"], {"iq_avg": IQAVG}, {"AMP": X}, ValueError, T.RABICOS_MISSING_AMP, 0),
    "blank name": (["Q1 ", " "], {"iq_avg": IQAVG}, {"amp": X}, AssertionError,
                   T.BLANK_NAME, 1),
    "missing keyword": (["Q1"], {"pop": 1}, {"amp": X}, ValueError,
                        T.KEYWORDS_IQA_P_I + "['pop']", 0),
    "three columns, two names": (["Q1", "Q2"], {"iq_avg": np.ones((6, 3))}, {"amp": X},
                                 AssertionError, qubit_axis_msg(3), 1),
    "iq_avg 3-D, k differs": (["Q1", "Q2"], {"iq_avg": np.ones((6, 4, 2))}, {"amp": X},
                              AssertionError, qubit_axis_msg(4), 1),
    "iq_avg 3-D, k equal": (["Q1", "Q2"], {"iq_avg": np.ones((6, 2, 2))}, {"amp": X},
                            ValueError, dim_msg(T.RABICOS_DIM_AMP_ARRAY, 2, "(6, 2)"), 1),
    "iq 4-D": (["Q1"], {"iq": np.ones((6, 1, 1, 1))}, {"amp": X},
               ValueError, dim_msg(T.RABICOS_DIM_AMP_ARRAY, 3, "(6, 1, 1)"), 1),
    "def 2-D": (["Q1"], {"iq_avg": np.ones((6, 1))}, {"amp": [X]}, ValueError,
                dim_msg(T.RABICOS_DIM_X_ARRAY, 2, "(1, 6)"), 1),
    "length": (["Q1"], {"iq_avg": np.ones((8, 1))}, {"amp": X}, ValueError,
               f"{T.RABICOS_LEN_AMP_ARRAY}8{T.MID_X_ARRAY}6{T.LEN_END}", 1),
}  # fmt: skip


@pytest.mark.parametrize("case", FAILURES)
def test_failures(fmt, logs, case):
    qubits, data, axes, exc, message, nlogged = FAILURES[case]
    with pytest.raises(exc) as info:
        fmt.rabicos_convert(record(qubits, data, axes))
    assert type(info.value) is exc and info.value.args == (message,)
    assert len(logs.lines) == nlogged


@pytest.mark.parametrize("data", [np.ones(6), np.float64(2.0)])
def test_data_without_a_qubit_axis(fmt, logs, data):
    with pytest.raises(IndexError):
        fmt.rabicos_convert(record(["Q1"], {"iq_avg": data}, {"amp": X}))
    assert len(logs.lines) == 1
