"""The log lines of the S21, S21-versus-flux, DRAG and spectrum converters, in order."""

import numpy as np
import pytest

from convert_ii_support import iq_line, shape_line
from format_support import cplx, fmt, logs, record  # noqa: F401

N, R = 8, 3
AX1 = {"freq": np.arange(N)}
AX2 = {"freq": np.arange(N), "read_bias": np.arange(R), "bias": np.arange(R), "lamb": np.arange(N)}
IQ3 = {"iq": cplx((N, R, 2))}
MAP3 = {"iq": cplx((R, N, 2))}


def both(*lines):
    """Each line for Q1, then each for Q2."""
    return [line("Q1") for line in lines] + [line("Q2") for line in lines]


def iq(tag, shape):
    return lambda q: iq_line(tag, q, shape)


def key(tag, k, shape):
    return lambda q: shape_line(tag, q, k, shape)


# converter, axes, data, the lines in order
TABLE = [
    ("s21_convert", AX1, IQ3, both(iq("s21", (N,)), key("s21", "iq", (N,)))),
    ("nns21_convert", AX1, IQ3, both(iq("s21", (N,)), key("s21", "iq", (N,)))),
    ("s21mulit_convert", AX1, IQ3, [iq_line("s21multi", "Q1", (N,)), shape_line("s21multi", "Q1", "iq", (N,))]),
    ("s21_convert", AX1, {"iq": np.ones((N, 2))}, both(key("s21", "iq", (N,)))),
    ("s21vsflux_convert", AX2, MAP3, both(key("s21vsflux", "iq", (R, N)))),
    ("nns21vsflux_convert", AX2, MAP3, both(key("s21vsflux", "iq", (R, N)))),
    ("drag_convert", AX2, MAP3, both(key("drag", "iq", (R, N)))),
    ("nnspectrum2d_convert", AX2, MAP3, both(key("nnspectrum2d", "iq", (R, N)))),
    ("spectrum2d_convert", AX2, MAP3, both(key("spectrum2d", "iq", (R, N)))),
    ("nnspectrum_convert", AX1, IQ3, both(key("nnspectrum", "iq", (N, R)), iq("nnspectrum", (N,)))),
    ("spectrum_convert", AX1, IQ3, both(key("nnspectrum", "iq", (N, R)), iq("nnspectrum", (N,)))),
    ("nnspectrum_convert", AX1, {"iq_avg": np.ones((N, 2))}, both(key("nnspectrum", "iq_avg", (N,)))),
]  # fmt: skip


@pytest.mark.parametrize("name, axes, data, lines", TABLE, ids=[f"{i}-{r[0]}" for i, r in enumerate(TABLE)])
def test_log_lines_in_order(fmt, logs, name, axes, data, lines):
    getattr(fmt, name)(record(["Q1", "Q2"], data, axes))
    assert logs.lines == lines


@pytest.mark.parametrize("name", sorted({row[0] for row in TABLE} - {"s21mulit_convert"}))
def test_nothing_logged_for_an_empty_qubit_list(fmt, logs, name):
    assert getattr(fmt, name)({"meta": {"other": {"qubits": []}}}) == {"image": {}}
    assert logs.lines == []
