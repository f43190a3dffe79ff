"""S21 converters: magnitude and detrended unwrapped phase, the first-qubit variant, the alias."""

import inspect

import numpy as np
import pytest

import format_texts as T
from conftest import python_error
from convert_ii_support import assert_same_as_reference, check_image, dim_text, iq_line, len_text, shape_line
from format_support import cplx, fmt, logs, record  # noqa: F401

N = 101
FREQ = np.linspace(6.0e9, 6.1e9, N)
AXES = {"freq": FREQ}


def mag(a):
    return np.abs(np.asarray(a).astype(np.complex64))


def winding(slope=0.4, offset=1.0, scale=1.0):
    """A trace whose phase winds linearly through several turns (steps below pi)."""
    k = np.arange(N)
    return scale * (1.0 + 0.5 * np.cos(k / 7.0)) * np.exp(1j * (offset + slope * k))


def test_winding_phase_comes_back_flat(fmt, logs):
    data = np.stack([winding(), winding(slope=-1.1, offset=-2.0, scale=3.0)], axis=1)
    assert (np.abs(np.diff(np.angle(data[:, 1]))) > np.pi).any()  # the raw angle jumps
    out = fmt.s21_convert(record(["Q1", "Q2"], {"iq_avg": data}, {"freq": FREQ.tolist()}))
    assert list(out["image"]) == ["Q1", "Q2"]
    for index, entry in enumerate(out["image"].values()):
        assert type(entry) is tuple and len(entry) == 3
        x_array, amp, phi = entry
        assert (x_array.dtype, amp.dtype, phi.dtype) == (np.float64, np.float32, np.float32)
        assert x_array.shape == amp.shape == phi.shape == (N,)
        np.testing.assert_array_equal(x_array, FREQ)
        np.testing.assert_array_equal(amp, mag(data[:, index]))
        np.testing.assert_allclose(phi, 0.0, atol=2e-4)
        assert not np.shares_memory(x_array, FREQ)
    assert logs.lines == [shape_line("s21", q, "iq_avg", (N,)) for q in ("Q1", "Q2")]


def test_phase_keeps_what_a_line_cannot_remove(fmt, logs):
    k = np.arange(N)
    bump = 0.8 * np.exp(-(((k - 50) / 6.0) ** 2))
    data = np.exp(1j * (0.3 * k + bump))[:, None]
    _, _, phi = fmt.s21_convert(record(["Q1"], {"iq": data}, AXES))["image"]["Q1"]
    np.testing.assert_allclose(phi, bump - np.polyval(np.polyfit(k, bump, 1), k), atol=2e-4)


def test_iq_repetitions_keep_position_0_and_log_before_the_shape(fmt, logs):
    data = cplx((N, 3, 2))
    rec = record([" Q1", "Q2 "], {"population": np.ones((N, 2)), "iq": data}, AXES)
    out = fmt.s21_convert(rec)
    for index, name in enumerate(["Q1", "Q2"]):
        np.testing.assert_array_equal(out["image"][name][1], mag(data[:, 0, index]))
    assert logs.lines == [
        iq_line("s21", "Q1", (N,)),
        shape_line("s21", "Q1", "iq", (N,)),
        iq_line("s21", "Q2", (N,)),
        shape_line("s21", "Q2", "iq", (N,)),
    ]


@pytest.mark.parametrize(
    "shapes, key, used",
    [
        ({"iq": (N, 2)}, "iq", lambda d: d["iq"][:, 1]),
        ({"iq": (N, 2), "iq_avg": (N, 2)}, "iq_avg", lambda d: d["iq_avg"][:, 1]),
        ({"iq_avg": (N,)}, "iq_avg", lambda d: d["iq_avg"]),
    ],
    ids=["2d-iq-not-reduced", "iq_avg-first", "one-trace-for-all"],
)
def test_keyword_and_layout(fmt, logs, shapes, key, used):
    data = {k: cplx(shape, seed=i) for i, (k, shape) in enumerate(shapes.items())}
    out = fmt.s21_convert(record(["Q1", "Q2"], data, AXES))
    np.testing.assert_array_equal(out["image"]["Q2"][1], mag(used(data)))
    assert logs.lines == [shape_line("s21", q, key, (N,)) for q in ("Q1", "Q2")]


FAILURES = [
    ("no-freq", {"iq_avg": np.ones((N, 1))}, {"amp": FREQ}, lambda t: T.MISSING_FREQ_FIXED),
    ("no-keyword", {"population": 1, "IQ": 2}, AXES, lambda t: T.KEYWORDS_IQA_I + "['population', 'IQ']"),
    ("3d-iq_avg", {"iq_avg": np.ones((201, 2, 1))}, AXES, lambda t: dim_text(t[1], 2, "(201, 2)")),
    ("4d-iq", {"iq": np.ones((N, 2, 3, 1))}, AXES, lambda t: dim_text(t[1], 4, f"({N}, 2, 3, 1)")),
    ("scalar-axis", {"iq_avg": np.ones((N, 1))}, {"freq": 5.0}, lambda t: dim_text(t[0], 0, "()")),
    ("2d-axis-first", {"iq_avg": np.ones((3, 2, 1))}, {"freq": [[1.0, 2.0]]}, lambda t: dim_text(t[0], 2, "(1, 2)")),
    ("length", {"iq_avg": np.ones((N, 1))}, {"freq": FREQ[:-1]}, lambda t: len_text(t[2], N, T.MID_X_ARRAY, N - 1)),
    ("length-2d-trace", {"iq_avg": np.ones((N, 2, 1))}, {"freq": FREQ[:-1]}, lambda t: dim_text(t[1], 2, f"({N}, 2)")),
]  # fmt: skip

TEXTS = {
    "s21_convert": (T.S21_DIM_X_ARRAY, T.S21_DIM_IQ_AVG, T.S21_LEN_AMP),
    "nns21_convert": (T.S21_DIM_X_ARRAY, T.S21_DIM_IQ_AVG, T.S21_LEN_AMP),
    "s21mulit_convert": (T.S21MULTI_DIM_X_ARRAY, T.S21MULTI_DIM_IQ_AVG, T.S21MULTI_LEN_AMP),
}


@pytest.mark.parametrize("name", TEXTS)
@pytest.mark.parametrize("data, axes, message", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_failure_texts(fmt, logs, name, data, axes, message):
    with pytest.raises(ValueError) as err:
        getattr(fmt, name)(record(["Q1"], data, axes))
    assert type(err.value) is ValueError
    assert err.value.args == (message(TEXTS[name]),)


def test_names_and_malformed_records(fmt, logs):
    data = {"iq_avg": np.ones((N, 2))}
    for names in (["Q1", "   "], ["", "Q1"]):
        with pytest.raises(AssertionError) as err:
            fmt.s21_convert(record(names, data, AXES))
        assert err.value.args == (T.BLANK_NAME,)
    assert logs.lines == [shape_line("s21", "Q1", "iq_avg", (N,))]  # the first qubit, then failed
    with pytest.raises(AttributeError):
        fmt.s21_convert(record([7], data, AXES))
    with pytest.raises(IndexError):
        fmt.s21_convert(record(["Q1", "Q2", "Q3"], data, AXES))
    with pytest.raises(IndexError):  # an empty repetition axis
        fmt.s21_convert(record(["Q1"], {"iq": np.ones((N, 0, 1))}, AXES))
    logs.calls.clear()
    with pytest.raises(ValueError) as err:  # a bare number: numpy's own error, after the shape line
        fmt.s21_convert(record(["Q1"], {"iq_avg": 1.0 + 2.0j}, AXES))
    assert T.DIM_MID not in str(err.value)
    assert logs.lines == [shape_line("s21", "Q1", "iq_avg", ())]


def test_s21mulit_first_name_unstripped_column_0(fmt, logs):
    data = cplx((N, 3, 2))
    out = fmt.s21mulit_convert(record([" Q1 ", "Q2", 7], {"iq": data}, AXES))
    assert list(out["image"]) == [" Q1 "]
    np.testing.assert_array_equal(out["image"][" Q1 "][1], mag(data[:, 0, 0]))
    assert logs.lines == [iq_line("s21multi", " Q1 ", (N,)), shape_line("s21multi", " Q1 ", "iq", (N,))]
    blank = fmt.s21mulit_convert(record(["   "], {"iq_avg": data[:, 0, :]}, AXES))
    assert list(blank["image"]) == ["   "]
    np.testing.assert_array_equal(blank["image"]["   "][1], mag(data[:, 0, 0]))


def test_s21mulit_first_name_failures(fmt, logs):
    with pytest.raises(IndexError) as err:
        fmt.s21mulit_convert(record([], {}))
    assert err.value.args == python_error("def first(names):\n    return names[0]", []).args
    for first in ("", b"Q1", 5, None):
        with pytest.raises(AssertionError) as err:
            fmt.s21mulit_convert(record([first, "Q2"], {}))
        assert err.value.args == (T.BLANK_NAME,)
    assert logs.lines == []


def test_nns21_is_s21_looked_up_at_each_call(fmt, logs, monkeypatch):
    rec = record(["Q1", "Q2"], {"iq": cplx((N, 2, 2))}, AXES)
    want = fmt.s21_convert(rec)
    lines = list(logs.lines)
    logs.calls.clear()
    check_image(fmt.nns21_convert(rec), want)
    assert logs.lines == lines
    monkeypatch.setattr(fmt, "s21_convert", lambda result: ("patched", result))
    assert fmt.nns21_convert(rec) == ("patched", rec)


def test_delegates_fail_once_their_target_is_gone(fresh):
    # In a fresh interpreter: deleting a module attribute would reorder the
    # module's names for the tests that follow.
    out = fresh(
        """
        import orvane.analysis.format as fmt
        for delegate, target in [("nns21_convert", "s21_convert"),
                                 ("nns21vsflux_convert", "s21vsflux_convert"),
                                 ("spectrum_convert", "nnspectrum_convert")]:
            delattr(fmt, target)
            try:
                getattr(fmt, delegate)({})
            except NameError as err:
                print(err.name, err)
        """
    ).stdout.splitlines()
    source = "def convert(result):\n    return {}(result)"
    assert out == [
        f"{name} {python_error(source.format(name), {})}"
        for name in ("s21_convert", "s21vsflux_convert", "nnspectrum_convert")
    ]


def test_docstrings_and_signatures(fmt):
    assert fmt.s21_convert.__doc__ == T.DOC_GENERIC
    assert fmt.s21mulit_convert.__doc__ == T.DOC_S21MULIT
    assert fmt.nns21_convert.__doc__ is None
    for f in (fmt.s21_convert, fmt.nns21_convert, fmt.s21mulit_convert):
        assert list(inspect.signature(f).parameters) == ["result"]


REFERENCE_CASES = [
    (["Q1", " Q2", "Q1 "], {"iq": cplx((N, 4, 3))}, AXES),
    (["Q1", "Q2"], {"iq_avg": cplx((N, 2)).tolist()}, {"freq": FREQ.tolist()}),
    (["Q1"], {"iq_avg": np.arange(N, dtype=np.int32)}, AXES),
    (["Q1"], {"iq_avg": np.ones((N, 2, 1))}, AXES),
    ([], {}, None),
]


@pytest.mark.parametrize("name", TEXTS)
@pytest.mark.parametrize("case", range(len(REFERENCE_CASES)))
def test_same_calls_as_the_reference(fmt, monkeypatch, name, case):
    rec = record(*REFERENCE_CASES[case])
    assert_same_as_reference(fmt, monkeypatch, name, rec)
