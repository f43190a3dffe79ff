"""Spectrum converters: two-dimensional maps kept complex, and the one-dimensional spectrum."""

import numpy as np
import pytest

import format_texts as T
from convert_ii_support import (
    assert_same_as_reference,
    check_image,
    dim_text,
    iq_line,
    len_text,
    shape_line,
)
from format_support import cplx, fmt, logs, record  # noqa: F401

B, F, Q = 4, 6, 3
FREQ = np.linspace(4.0e9, 4.5e9, F)
BIAS = np.linspace(-0.3, 0.3, B)
AXES = {"freq": FREQ, "bias": BIAS}
TAGS = ["nnspectrum2d", "spectrum2d"]
TEXTS_2D = {
    "nnspectrum2d": dict(
        missing_freq=T.NNSPECTRUM2D_MISSING_FREQ, missing_bias=T.NNSPECTRUM2D_MISSING_BIAS,
        freq=T.NNSPECTRUM2D_DIM_FREQ, bias=T.NNSPECTRUM2D_DIM_BIAS, s=T.NNSPECTRUM2D_DIM_S,
        s0=T.NNSPECTRUM2D_LEN_S0, s1=T.NNSPECTRUM2D_LEN_S1,
    ),
    "spectrum2d": dict(
        missing_freq=T.SPECTRUM2D_MISSING_FREQ, missing_bias=T.SPECTRUM2D_MISSING_BIAS,
        freq=T.SPECTRUM2D_DIM_FREQ, bias=T.SPECTRUM2D_DIM_BIAS, s=T.SPECTRUM2D_DIM_S,
        s0=T.SPECTRUM2D_LEN_S0, s1=T.SPECTRUM2D_LEN_S1,
    ),
}  # fmt: skip


def convert2d(fmt, tag, rec):
    return getattr(fmt, tag + "_convert")(rec)


@pytest.mark.parametrize("tag", TAGS)
def test_2d_complex_kept_and_transposed(fmt, logs, tag):
    data = cplx((B, F, Q))
    out = convert2d(fmt, tag, record(["Q1", "Q2", " Q3 "], {"iq": data, "IQ": 1}, AXES))
    assert list(out["image"]) == ["Q1", "Q2", "Q3"]
    for index, entry in enumerate(out["image"].values()):
        assert type(entry) is tuple and len(entry) == 3
        s_t, bias, freq = entry
        assert (s_t.dtype, bias.dtype, freq.dtype) == (np.complex64, np.float64, np.float64)
        assert (s_t.shape, bias.shape, freq.shape) == ((F, B), (B,), (F,))
        np.testing.assert_array_equal(s_t, data[:, :, index].T.astype(np.complex64))
        np.testing.assert_array_equal(bias, BIAS)
        np.testing.assert_array_equal(freq, FREQ)
        assert not np.shares_memory(s_t, data)
    assert logs.lines == [shape_line(tag, q, "iq", (B, F)) for q in ("Q1", "Q2", "Q3")]
    first, second = out["image"]["Q1"], out["image"]["Q2"]
    assert not any(np.shares_memory(a, b) for a, b in zip(first, second))


@pytest.mark.parametrize("tag", TAGS)
def test_2d_keyword_order_and_one_map(fmt, logs, tag):
    pop = np.arange(B * F * 2).reshape(B, F, 2)
    data = cplx((B, F, 2))
    by_pop = convert2d(fmt, tag, record(["Q1", "Q2"], {"iq": data, "population": pop}, AXES))
    assert by_pop["image"]["Q2"][0].dtype == np.float64
    np.testing.assert_array_equal(by_pop["image"]["Q2"][0], pop[:, :, 1].T)
    by_avg = convert2d(fmt, tag, record(["Q1", "Q2"], {"population": pop, "iq_avg": data}, AXES))
    check_image(by_avg, convert2d(fmt, tag, record(["Q1", "Q2"], {"iq": data}, AXES)))
    one = convert2d(fmt, tag, record(["Q1", "Q2"], {"iq_avg": data[:, :, 0]}, AXES))["image"]
    np.testing.assert_array_equal(one["Q1"][0], data[:, :, 0].T.astype(np.complex64))
    np.testing.assert_array_equal(one["Q2"][0], one["Q1"][0])


def test_2d_square_swap_is_accepted(fmt, logs):
    axes = {"freq": FREQ[:B], "bias": BIAS}
    out = fmt.spectrum2d_convert(record(["Q1"], {"iq_avg": np.ones((B, B, 1))}, axes))
    assert out["image"]["Q1"][0].shape == (B, B)


FAILURES_2D = [
    ("no-axes", {"iq_avg": np.ones((B, F, 1))}, {}, lambda t: t["missing_freq"]),
    ("no-bias", {"iq_avg": np.ones((B, F, 1))}, {"freq": FREQ}, lambda t: t["missing_bias"]),
    ("no-keyword", {"IQ": 1, "iq_": 2}, AXES, lambda t: T.KEYWORDS_IQA_P_I + "['IQ', 'iq_']"),
    ("freq-0d", {"iq_avg": np.ones((B, F, 1))}, {"freq": 3.0, "bias": 1.0}, lambda t: dim_text(t["freq"], 0, "()")),
    ("bias-2d", {"iq_avg": np.ones((B, F, 1))}, {"freq": FREQ, "bias": [BIAS]}, lambda t: dim_text(t["bias"], 2, f"(1, {B})")),
    ("1d", {"population": np.ones(F)}, AXES, lambda t: dim_text(t["s"], 1, f"({F},)")),
    ("4d-iq", {"iq": np.ones((B, F, 2, 1))}, AXES, lambda t: dim_text(t["s"], 4, f"({B}, {F}, 2, 1)")),
    ("swapped", {"iq_avg": np.ones((F, B, 1))}, AXES, lambda t: len_text(t["s0"], F, T.MID_BIAS, B)),
    ("axis-1", {"iq_avg": np.ones((B, F - 1, 1))}, AXES, lambda t: len_text(t["s1"], F - 1, T.MID_FREQ, F)),
]  # fmt: skip


@pytest.mark.parametrize("tag", TAGS)
@pytest.mark.parametrize(
    "data, axes, message", [f[1:] for f in FAILURES_2D], ids=[f[0] for f in FAILURES_2D]
)
def test_2d_failure_texts(fmt, logs, tag, data, axes, message):
    with pytest.raises(ValueError) as err:
        convert2d(fmt, tag, record(["Q1"], data, axes))
    assert type(err.value) is ValueError and err.value.args == (message(TEXTS_2D[tag]),)


def test_2d_name_check_and_docstrings(fmt, logs):
    for tag in TAGS:
        with pytest.raises(AssertionError) as err:
            convert2d(fmt, tag, record([""], {}, {}))
        assert err.value.args == (T.BLANK_NAME,)
        assert getattr(fmt, tag + "_convert").__doc__ == T.DOC_GENERIC


# One-dimensional spectrum

N = 11
SWEEP = np.linspace(5.0e9, 5.2e9, N)
OWN = np.linspace(4.0e9, 4.1e9, N)


def spectrum_record(qubits, data, own=(), with_def=True, axis="freq"):
    rec = record(qubits, data, {axis: SWEEP})
    freq = rec["meta"]["axis"][axis]
    for name, values in dict(own).items():
        freq["$gate.R." + name + ".params.frequency"] = values
    if not with_def:
        del freq["def"]
    return rec


def mag(a):
    return np.abs(np.asarray(a).astype(np.complex64))


def test_spectrum_iq_avg_and_population(fmt, logs):
    data = cplx((N, 2))
    out = fmt.nnspectrum_convert(spectrum_record(["Q1", "Q2"], {"iq_avg": data, "population": 1}))
    for index, entry in enumerate(out["image"].values()):
        assert type(entry) is list and len(entry) == 2
        freq, s = entry
        assert (freq.dtype, s.dtype, freq.shape, s.shape) == (np.float64, np.float32, (N,), (N,))
        np.testing.assert_array_equal(freq, SWEEP)
        np.testing.assert_array_equal(s, mag(data[:, index]))
    pop = -np.arange(2 * N).reshape(N, 2)
    out = fmt.nnspectrum_convert(spectrum_record(["Q1", "Q2"], {"iq": data, "population": pop}))
    assert out["image"]["Q2"][1].dtype == np.float64
    np.testing.assert_array_equal(out["image"]["Q2"][1], pop[:, 1])
    assert logs.lines == [
        shape_line("nnspectrum", q, key, (N,)) for key in ("iq_avg", "population") for q in ("Q1", "Q2")
    ]


def test_spectrum_iq_reduced_after_the_shape_line(fmt, logs):
    data = cplx((N, 3, 2))
    out = fmt.nnspectrum_convert(spectrum_record(["Q1", "Q2"], {"iq": data}))
    np.testing.assert_array_equal(out["image"]["Q2"][1], mag(data[:, 0, 1]))
    assert out["image"]["Q2"][1].dtype == np.float32
    assert logs.lines == [
        shape_line("nnspectrum", "Q1", "iq", (N, 3)),
        iq_line("nnspectrum", "Q1", (N,)),
        shape_line("nnspectrum", "Q2", "iq", (N, 3)),
        iq_line("nnspectrum", "Q2", (N,)),
    ]


def test_spectrum_per_qubit_frequency_key(fmt, logs):
    data = {"iq_avg": np.ones((N, 3))}
    rec = spectrum_record([" Q1 ", "Q2", "Q3"], data, own={"Q1": OWN, " Q3": OWN})
    out = fmt.nnspectrum_convert(rec)["image"]
    np.testing.assert_array_equal(out["Q1"][0], OWN)  # found by the stripped name
    np.testing.assert_array_equal(out["Q2"][0], SWEEP)
    np.testing.assert_array_equal(out["Q3"][0], SWEEP)  # that key holds a blank: not Q3's
    assert not np.shares_memory(out["Q2"][0], out["Q3"][0])
    with pytest.raises(KeyError) as err:
        fmt.nnspectrum_convert(spectrum_record(["Q1"], data, own={"Q1": OWN}, with_def=False))
    assert err.value.args == ("def",)
    with pytest.raises(ValueError) as err:
        fmt.nnspectrum_convert(spectrum_record(["Q2", "Q1"], data, own={"Q1": 7.0}))
    assert err.value.args == (dim_text(T.NNSPECTRUM_DIM_FREQ, 0, "()"),)
    short = spectrum_record(["Q1"], {"iq_avg": np.ones((N, 1))}, own={"Q1": OWN[:-2]})
    with pytest.raises(ValueError) as err:
        fmt.nnspectrum_convert(short)
    assert err.value.args == (len_text(T.NNSPECTRUM_LEN_S, N, T.MID_FREQ, N - 2),)


class FreqRecord(dict):
    """A freq axis record that notes the keys asked of its get."""

    def __init__(self, *args):
        super().__init__(*args)
        self.asked = []

    def get(self, key, default=None):
        self.asked.append(key)
        return super().get(key, default)


def test_spectrum_reads_the_per_qubit_key_with_get(fmt, logs):
    rec = spectrum_record([" Q1", "Q2"], {"iq_avg": np.ones((N, 2))}, own={"Q2": OWN})
    rec["meta"]["axis"]["freq"] = FreqRecord(rec["meta"]["axis"]["freq"])
    out = fmt.spectrum_convert(rec)["image"]
    assert rec["meta"]["axis"]["freq"].asked == [
        "$gate.R.Q1.params.frequency",
        "$gate.R.Q2.params.frequency",
    ]
    np.testing.assert_array_equal(out["Q2"][0], OWN)


FAILURES_1D = [
    ("no-freq", {"iq_avg": np.ones((N, 1))}, "amp", T.NNSPECTRUM_MISSING_FREQ),
    ("no-keyword", {"I": 1}, "freq", T.KEYWORDS_IQA_P_I + "['I']"),
    ("3d-iq_avg", {"iq_avg": np.ones((N, 2, 1))}, "freq", dim_text(T.NNSPECTRUM_DIM_S, 2, f"({N}, 2)")),
    ("3d-population", {"population": np.ones((N, 2, 1))}, "freq", dim_text(T.NNSPECTRUM_DIM_S, 2, f"({N}, 2)")),
    ("4d-iq", {"iq": np.ones((N, 2, 2, 1))}, "freq", dim_text(T.NNSPECTRUM_DIM_S, 4, f"({N}, 2, 2, 1)")),
    ("length", {"iq_avg": np.ones((N + 1, 1))}, "freq", len_text(T.NNSPECTRUM_LEN_S, N + 1, T.MID_FREQ, N)),
]  # fmt: skip


@pytest.mark.parametrize("name", ["nnspectrum_convert", "spectrum_convert"])
@pytest.mark.parametrize(
    "data, axis, message", [f[1:] for f in FAILURES_1D], ids=[f[0] for f in FAILURES_1D]
)
def test_spectrum_failure_texts(fmt, logs, name, data, axis, message):
    with pytest.raises(ValueError) as err:
        getattr(fmt, name)(spectrum_record(["Q1"], data, axis=axis))
    assert type(err.value) is ValueError and err.value.args == (message,)


def test_spectrum_alias_and_docstring(fmt, logs, monkeypatch):
    rec = spectrum_record(["Q1", "Q2"], {"iq": cplx((N, 2, 2))}, own={"Q2": OWN})
    want = fmt.nnspectrum_convert(rec)
    lines = list(logs.lines)
    logs.calls.clear()
    check_image(fmt.spectrum_convert(rec), want, list)
    assert logs.lines == lines
    assert fmt.nnspectrum_convert.__doc__ == T.DOC_NNSPECTRUM
    assert fmt.spectrum_convert.__doc__ is None
    with pytest.raises(AssertionError) as err:
        fmt.spectrum_convert(record(["  "], {}, {}))
    assert err.value.args == (T.BLANK_NAME,)
    monkeypatch.setattr(fmt, "nnspectrum_convert", lambda result: "patched")
    assert fmt.spectrum_convert(rec) == "patched"


REFERENCE_CASES = [
    ("nnspectrum2d_convert", record(["Q1", "Q2", "Q1"], {"iq": cplx((B, F, 3))}, AXES), tuple),
    ("spectrum2d_convert", record(["Q1"], {"population": np.ones((B, F), np.int8)}, {"freq": FREQ.tolist(), "bias": BIAS.tolist()}), tuple),
    ("spectrum2d_convert", record(["Q1"], {"iq_avg": np.ones((F, B, 1))}, AXES), tuple),
    ("nnspectrum_convert", spectrum_record(["Q1", "Q2"], {"iq": cplx((N, 2, 2)).tolist()}, own={"Q2": OWN.tolist()}), list),
    ("spectrum_convert", spectrum_record(["Q1", "Q2"], {"population": np.ones((N, 2), np.float32)}), list),
    ("spectrum_convert", spectrum_record(["Q1", "Q2"], {"iq_avg": np.ones(N, np.int16)}), list),
    ("nnspectrum_convert", spectrum_record(["Q1"], {"iq_avg": np.ones((N, 2, 1))}), list),
]  # fmt: skip


@pytest.mark.parametrize("case", range(len(REFERENCE_CASES)))
def test_same_calls_as_the_reference(fmt, monkeypatch, case):
    name, rec, kind = REFERENCE_CASES[case]
    assert_same_as_reference(fmt, monkeypatch, name, rec, kind)
