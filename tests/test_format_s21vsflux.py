"""S21-versus-flux converters and the DRAG converter: a two-dimensional map per qubit."""

import numpy as np
import pytest

import format_texts as T
from convert_ii_support import assert_same_as_reference, check_image, dim_text, len_text, shape_line
from format_support import cplx, fmt, logs, record  # noqa: F401

B, F, Q = 5, 7, 3
FREQ = np.linspace(6.0e9, 6.1e9, F)
BIAS = np.linspace(-0.5, 0.5, B)
AXES = {"freq": FREQ, "read_bias": BIAS}


def mag(a):
    return np.abs(np.asarray(a).astype(np.complex64))


def test_s21vsflux_crossed_names_shapes_and_dtypes(fmt, logs):
    data = cplx((B, F, Q))
    out = fmt.s21vsflux_convert(record(["Q1", " Q2", "Q3"], {"iq_avg": data, "iq": data * 2}, AXES))
    assert list(out["image"]) == ["Q1", "Q2", "Q3"]
    for index, entry in enumerate(out["image"].values()):
        assert type(entry) is tuple and len(entry) == 3
        volt, freq, s = entry
        assert (volt.dtype, freq.dtype, s.dtype) == (np.float64, np.float64, np.float32)
        assert (volt.shape, freq.shape, s.shape) == ((F,), (B,), (B, F))
        np.testing.assert_array_equal(volt, FREQ)  # volt holds the "freq" axis
        np.testing.assert_array_equal(freq, BIAS)  # freq holds the "read_bias" axis
        np.testing.assert_array_equal(s, mag(data[:, :, index]))
    assert logs.lines == [shape_line("s21vsflux", q, "iq_avg", (B, F)) for q in ("Q1", "Q2", "Q3")]


def test_s21vsflux_iq_is_converted_like_iq_avg(fmt, logs):
    data = cplx((B, F, Q))
    names = ["Q1", "Q2", "Q3"]
    via_avg = fmt.s21vsflux_convert(record(names, {"iq_avg": data}, AXES))
    logs.calls.clear()
    check_image(fmt.s21vsflux_convert(record(names, {"iq": data}, AXES)), via_avg)
    assert logs.lines == [shape_line("s21vsflux", q, "iq", (B, F)) for q in names]


def test_s21vsflux_one_map_for_every_qubit(fmt, logs):
    data = cplx((B, F))
    out = fmt.s21vsflux_convert(record(["Q1", "Q2"], {"iq_avg": data}, AXES))["image"]
    np.testing.assert_array_equal(out["Q1"][2], mag(data))
    np.testing.assert_array_equal(out["Q2"][2], mag(data))
    assert not any(np.shares_memory(a, b) for a, b in zip(out["Q1"], out["Q2"]))


VSFLUX_FAILURES = [
    ("no-axes", {"iq_avg": np.ones((B, F, 1))}, {}, T.S21VSFLUX_MISSING_FREQ),
    ("no-read_bias", {"iq_avg": np.ones((B, F, 1))}, {"freq": FREQ}, T.S21VSFLUX_MISSING_READ_BIAS),
    ("no-keyword", {"population": np.ones((B, F, 1))}, AXES, T.KEYWORDS_IQA_I + "['population']"),
    ("volt-2d", {"iq": np.ones((B, F, 1))}, {"freq": [FREQ], "read_bias": 1.0}, dim_text(T.S21VSFLUX_DIM_VOLT, 2, f"(1, {F})")),
    ("freq-0d", {"iq": np.ones((B, F, 1))}, {"freq": FREQ, "read_bias": 1.0}, dim_text(T.S21VSFLUX_DIM_FREQ, 0, "()")),
    ("swapped", {"iq_avg": np.ones((F, B, 1))}, AXES, len_text(T.S21VSFLUX_LEN_S0, F, T.MID_FREQ, B)),
    ("axis-1", {"iq_avg": np.ones((B, F + 1, 1))}, AXES, len_text(T.S21VSFLUX_LEN_S1, F + 1, T.MID_VOLT, F)),
    ("1d", {"iq_avg": np.ones(B)}, AXES, dim_text(T.S21VSFLUX_DIM_S, 1, f"({B},)")),
    ("0d", {"iq_avg": 1.0}, AXES, dim_text(T.S21VSFLUX_DIM_S, 0, "()")),
    ("4d-iq", {"iq": np.ones((B, F, 2, 1))}, AXES, dim_text(T.S21VSFLUX_DIM_S, 4, f"({B}, {F}, 2, 1)")),
]  # fmt: skip


@pytest.mark.parametrize("name", ["s21vsflux_convert", "nns21vsflux_convert"])
@pytest.mark.parametrize(
    "data, axes, message", [f[1:] for f in VSFLUX_FAILURES], ids=[f[0] for f in VSFLUX_FAILURES]
)
def test_s21vsflux_failure_texts(fmt, logs, name, data, axes, message):
    with pytest.raises(ValueError) as err:
        getattr(fmt, name)(record(["Q1"], data, axes))
    assert type(err.value) is ValueError and err.value.args == (message,)


def test_nns21vsflux_is_s21vsflux_looked_up_at_each_call(fmt, logs, monkeypatch):
    rec = record(["Q1", "Q2"], {"iq": cplx((B, F, 2))}, AXES)
    want = fmt.s21vsflux_convert(rec)
    lines = list(logs.lines)
    logs.calls.clear()
    check_image(fmt.nns21vsflux_convert(rec), want)
    assert logs.lines == lines
    assert fmt.nns21vsflux_convert.__doc__ is None
    assert fmt.s21vsflux_convert.__doc__ == T.DOC_GENERIC
    monkeypatch.setattr(fmt, "s21vsflux_convert", lambda result: "patched")
    assert fmt.nns21vsflux_convert(rec) == "patched"


# DRAG

M, L = 2, 9
LAMB = np.linspace(-1.0, 1.0, L)


def test_drag_population_keeps_sign_and_magnitudes_widen(fmt, logs):
    pop = -np.arange(M * L * 2, dtype=np.float32).reshape(M, L, 2)
    iq = cplx((M, L, 2))
    out = fmt.drag_convert(record(["Q1", "Q2"], {"iq_avg": iq, "population": pop}, {"lamb": LAMB}))
    for index, entry in enumerate(out["image"].values()):
        assert type(entry) is tuple and len(entry) == 2
        x, y0y1 = entry
        assert (x.dtype, y0y1.dtype, x.shape, y0y1.shape) == (np.float64, np.float64, (L,), (M, L))
        np.testing.assert_array_equal(y0y1, pop[:, :, index])
    by_iq = fmt.drag_convert(record(["Q1", "Q2"], {"iq": iq}, {"lamb": LAMB}))["image"]
    by_avg = fmt.drag_convert(record(["Q1", "Q2"], {"iq": 0 * iq, "iq_avg": iq}, {"lamb": LAMB}))
    for index, name in enumerate(["Q1", "Q2"]):
        want = mag(iq[:, :, index]).astype(np.float64)
        np.testing.assert_array_equal(by_iq[name][1], want)
        np.testing.assert_array_equal(by_avg["image"][name][1], want)
    assert logs.lines == [
        shape_line("drag", q, key, (M, L)) for key in ("population", "iq", "iq_avg") for q in ("Q1", "Q2")
    ]


def test_drag_one_map_for_every_qubit(fmt, logs):
    data = np.arange(M * L).reshape(M, L)
    out = fmt.drag_convert(record(["Q1", "Q2"], {"population": data}, {"lamb": LAMB}))["image"]
    np.testing.assert_array_equal(out["Q1"][1], data)
    assert not np.shares_memory(out["Q1"][1], out["Q2"][1])
    assert logs.lines == [shape_line("drag", q, "population", (M, L)) for q in ("Q1", "Q2")]


DRAG_FAILURES = [
    ("no-lamb", {"population": np.ones((M, L, 1))}, {"LAMB": LAMB}, T.DRAG_MISSING_LAMB),
    ("no-keyword", {"IQ": 1}, {"lamb": LAMB}, T.KEYWORDS_P_IQA_I + "['IQ']"),
    ("x-2d", {"population": np.ones((M, L, 1))}, {"lamb": [LAMB]}, dim_text(T.DRAG_DIM_X, 2, f"(1, {L})")),
    ("1d", {"population": np.ones(L)}, {"lamb": LAMB}, dim_text(T.DRAG_DIM_Y0Y1, 1, f"({L},)")),
    ("4d-iq", {"iq": np.ones((M, L, 3, 1))}, {"lamb": LAMB}, dim_text(T.DRAG_DIM_Y0Y1, 4, f"({M}, {L}, 3, 1)")),
    ("length", {"iq_avg": np.ones((M, L + 2, 1))}, {"lamb": LAMB}, len_text(T.DRAG_LEN_Y0Y1, L + 2, T.MID_X, L)),
]  # fmt: skip


@pytest.mark.parametrize(
    "data, axes, message", [f[1:] for f in DRAG_FAILURES], ids=[f[0] for f in DRAG_FAILURES]
)
def test_drag_failure_texts(fmt, logs, data, axes, message):
    with pytest.raises(ValueError) as err:
        fmt.drag_convert(record(["Q1"], data, axes))
    assert type(err.value) is ValueError and err.value.args == (message,)


def test_names_docstring_and_qubit_axis(fmt, logs):
    assert fmt.drag_convert.__doc__ == T.DOC_GENERIC
    for name in ("drag_convert", "s21vsflux_convert"):
        with pytest.raises(AssertionError) as err:
            getattr(fmt, name)(record([" \t"], {}, {}))
        assert err.value.args == (T.BLANK_NAME,)
    with pytest.raises(IndexError):
        fmt.drag_convert(record(["Q1", "Q2"], {"population": np.ones((M, L, 1))}, {"lamb": LAMB}))
    assert logs.lines == [shape_line("drag", "Q1", "population", (M, L))]


REFERENCE_CASES = [
    ("s21vsflux_convert", ["Q1", "Q2 ", " Q1"], {"iq": cplx((B, F, 3))}, AXES),
    ("nns21vsflux_convert", ["Q1"], {"iq_avg": np.ones((B, F), np.int64)}, {"freq": FREQ.tolist(), "read_bias": BIAS.tolist()}),
    ("s21vsflux_convert", ["Q1"], {"iq_avg": np.ones((F, B, 1))}, AXES),
    ("drag_convert", ["Q1", "Q2"], {"population": np.ones((M, L, 2), np.float32)}, {"lamb": LAMB}),
    ("drag_convert", ["Q1", "Q2"], {"iq": cplx((M, L, 2)).tolist()}, {"lamb": LAMB.tolist()}),
    ("drag_convert", [], {}, None),
]  # fmt: skip


@pytest.mark.parametrize("case", range(len(REFERENCE_CASES)))
def test_same_calls_as_the_reference(fmt, monkeypatch, case):
    name, *args = REFERENCE_CASES[case]
    assert_same_as_reference(fmt, monkeypatch, name, record(*args))
