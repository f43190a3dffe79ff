"""Amplitude-sweep converters: optpipulse_convert and delta_convert."""

import numpy as np
import pytest

import format_texts as T
from format_support import check_entry, cplx, fmt, logs, record  # noqa: F401

AMP = np.linspace(0, 1, 41)
F64, F32 = np.float64, np.float32
TEXTS = {
    "optpipulse": (T.OPTPIPULSE_MISSING_AMP, T.OPTPIPULSE_DIM_WAVEFORMS,
                   T.OPTPIPULSE_DIM_X_ARRAY, T.OPTPIPULSE_LEN_WAVEFORMS),
    "delta": (T.DELTA_MISSING_AMP, T.DELTA_DIM_WAVEFORMS, T.DELTA_DIM_X_ARRAY,
              T.DELTA_LEN_WAVEFORMS),
}  # fmt: skip
TAGS = ["optpipulse", "delta"]


def mag(a, tag):
    m = np.abs(np.asarray(a).astype(np.complex64))
    return m.astype(F64) if tag == "optpipulse" else m


POP3 = np.random.default_rng(2).normal(size=(3, 41, 2))
IQ3 = cplx((3, 41, 2), np.complex64)
IQ3_128 = cplx((3, 41, 3), np.complex128, seed=3)
POP2 = np.random.default_rng(4).normal(size=(3, 41))
INT3 = np.arange(3 * 41 * 2).reshape(3, 41, 2) - 100

# name -> (qubits, data, expected per qubit as f(tag), shape text)
CASES = {
    "population 3-D": (["Q1", "Q2"], {"population": POP3},
                       lambda t: {"Q1": POP3[:, :, 0], "Q2": POP3[:, :, 1]}, "(3, 41)"),
    "int population": (["Q1", "Q2"], {"population": INT3},
                       lambda t: {"Q1": INT3[:, :, 0].astype(F64),
                                  "Q2": INT3[:, :, 1].astype(F64)}, "(3, 41)"),
    "iq_avg complex64": (["Q1", "Q2"], {"iq_avg": IQ3},
                         lambda t: {"Q1": mag(IQ3[:, :, 0], t), "Q2": mag(IQ3[:, :, 1], t)},
                         "(3, 41)"),
    "iq like iq_avg": (["Q1", "Q2"], {"iq": IQ3},
                       lambda t: {"Q1": mag(IQ3[:, :, 0], t), "Q2": mag(IQ3[:, :, 1], t)},
                       "(3, 41)"),
    "complex128": (["Q1", "Q2", "Q3"], {"iq_avg": IQ3_128},
                   lambda t: {f"Q{i + 1}": mag(IQ3_128[:, :, i], t) for i in range(3)},
                   "(3, 41)"),
    "2-D whole for all": (["Q1", "Q2"], {"population": POP2},
                          lambda t: {"Q1": POP2, "Q2": POP2}, "(3, 41)"),
    "population first": (["Q1", "Q2"], {"iq_avg": IQ3, "population": POP3},
                         lambda t: {"Q1": POP3[:, :, 0], "Q2": POP3[:, :, 1]}, "(3, 41)"),
    "padded and repeated": (["Q2 ", " Q1", "Q2"], {"iq_avg": IQ3_128},
                            lambda t: {"Q2": mag(IQ3_128[:, :, 2], t),
                                       "Q1": mag(IQ3_128[:, :, 1], t)}, "(3, 41)"),
}  # fmt: skip


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("tag", TAGS)
def test_records_convert(fmt, logs, tag, case):
    qubits, data, want, shape = CASES[case]
    rec = record(qubits, data, {"amp": AMP.tolist()})
    out = getattr(fmt, f"{tag}_convert")(rec)
    want = want(tag)
    assert list(out) == ["image"] and list(out["image"]) == list(want)
    for q, values in want.items():
        check_entry(out["image"][q], [values, AMP])
    key = next(k for k in ("population", "iq_avg", "iq") if k in data)
    assert logs.lines == [f"{tag} | qubit={q.strip()} | key={key} | shape={shape}" for q in qubits]
    arrays = [a for e in out["image"].values() for a in e]
    for i, a in enumerate(arrays):
        assert all(not np.shares_memory(a, b) for b in arrays[i + 1 :])
        assert all(not np.shares_memory(a, d) for d in data.values())


def test_delta_keeps_signs_and_single_precision(fmt, logs):
    rec = record(["Q1"], {"population": -np.ones((2, 41, 1))}, {"amp": AMP})
    (w, _), = fmt.delta_convert(rec)["image"].values()
    assert w.dtype == F64 and (w == -1).all()
    rec = record(["Q1"], {"iq_avg": -np.ones((2, 41, 1))}, {"amp": AMP})
    (w, _), = fmt.delta_convert(rec)["image"].values()
    assert w.dtype == F32 and (w == 1).all()


def dim_msg(head, n, shape):
    return f"{head}{n}{T.DIM_MID}{shape}"


# name -> (qubits, data, axes, exception, message from texts, lines logged)
FAILURES = {
    "missing axis, no data": (["Q1"], None, {"lamb": AMP}, ValueError, lambda m: m[0], 0),
    "blank name first": (["\n"], None, {}, AssertionError, lambda m: T.BLANK_NAME, 0),
    "missing keyword": (["Q1"], {"IQ_avg": 1, "s": 2}, {"amp": AMP}, ValueError,
                        lambda m: T.KEYWORDS_P_IQA_I + "['IQ_avg', 's']", 0),
    "1-D data": (["Q1"], {"population": np.ones(41)}, {"amp": AMP}, ValueError,
                 lambda m: dim_msg(m[1], 1, "(41,)"), 1),
    "4-D iq refused": (["Q1"], {"iq": np.ones((3, 41, 2, 1), complex)}, {"amp": AMP},
                       ValueError, lambda m: dim_msg(m[1], 4, "(3, 41, 2, 1)"), 1),
    "nested def": (["Q1"], {"population": np.ones((3, 2, 1))}, {"amp": [[1, 2], [3, 4]]},
                   ValueError, lambda m: dim_msg(m[2], 2, "(2, 2)"), 1),
    "length": (["Q1"], {"population": np.ones((3, 41, 1))}, {"amp": AMP[:40]}, ValueError,
               lambda m: f"{m[3]}41{T.MID_X_ARRAY}40{T.LEN_END}", 1),
    "second qubit length": (["Q1", "Q2"], {"population": np.ones((3, 41))}, {"amp": AMP},
                            None, None, 2),
}  # fmt: skip


@pytest.mark.parametrize("case", FAILURES)
@pytest.mark.parametrize("tag", TAGS)
def test_failures(fmt, logs, tag, case):
    qubits, data, axes, exc, message, nlogged = FAILURES[case]
    rec = record(qubits, data, axes)
    if data is None:
        del rec["data"]
    if exc is None:  # the def grows between the two qubits
        class Axis(dict):
            reads = 0

            def __getitem__(self, key):
                Axis.reads += 1
                return AMP if Axis.reads == 1 else np.append(AMP, 2.0)

        rec["meta"]["axis"]["amp"] = Axis()
        exc, message = ValueError, (lambda m: f"{m[3]}41{T.MID_X_ARRAY}42{T.LEN_END}")
    with pytest.raises(exc) as info:
        getattr(fmt, f"{tag}_convert")(rec)
    assert type(info.value) is exc
    assert info.value.args == (message(TEXTS[tag]),)
    assert len(logs.lines) == nlogged


def test_index_beyond_qubit_axis(fmt, logs):
    rec = record(["Q1", "Q2", "Q3"], {"population": np.ones((3, 41, 2))}, {"amp": AMP})
    with pytest.raises(IndexError):
        fmt.optpipulse_convert(rec)
    assert len(logs.lines) == 2
