"""Helpers of the S21, S21-versus-flux, DRAG and spectrum converter tests."""

import types

import numpy as np

import conftest
import format_texts as T
from format_support import check_entry


def shape_line(tag, qubit, key, shape):
    return f"{tag} | qubit={qubit} | key={key} | shape={shape}"


def iq_line(tag, qubit, shape):
    return f"{tag} | qubit={qubit}{T.IQ_LAST_DROPPED}{shape}"


def dim_text(head, ndim, shape):
    return f"{head}{ndim}{T.DIM_MID}{shape}"


def len_text(head, a, mid, b):
    return f"{head}{a}{mid}{b}{T.LEN_END}"


def check_image(out, want, kind=tuple):
    """`out` is {"image": ...} with the keys of `want` in order and equal entries."""
    assert type(out) is dict and list(out) == ["image"]
    assert list(out["image"]) == list(want["image"])
    for name, entry in want["image"].items():
        check_entry(out["image"][name], list(entry), kind)


def load_reference(name="converters"):
    """One of the plain-Python references (reference/), loaded by path."""
    return conftest.load_reference(name)


class Recording:
    """Stands in for a module (numpy, scipy): records each attribute taken from it."""

    def __init__(self, module, used, prefix=""):
        self._module, self._used, self._prefix = module, used, prefix

    def __getattr__(self, name):
        self._used.append(self._prefix + name)
        value = getattr(self._module, name)
        if isinstance(value, types.ModuleType):
            return Recording(value, self._used, self._prefix + name + ".")
        return value


def run_recorded(module, monkeypatch, name, rec):
    """Calls module.<name>(rec) with numpy, scipy and logging recorded; returns
    (result or exception, names taken from numpy/scipy, log lines)."""
    import scipy

    used, lines = [], []
    monkeypatch.setattr(module, "np", Recording(np, used))
    monkeypatch.setattr(module, "scipy", Recording(scipy, used, "scipy."))
    monkeypatch.setattr(module, "logging", types.SimpleNamespace(info=lines.append))
    try:
        out = getattr(module, name)(rec)
    except Exception as exc:  # noqa: BLE001 - compared below
        out = exc
    return out, used, lines


def assert_same_as_reference(fmt, monkeypatch, name, rec, kind=tuple):
    """The native converter makes the reference's numpy/scipy calls, logs its lines
    and returns (or raises) what it returns (raises)."""
    ref = load_reference()
    want, want_used, want_lines = run_recorded(ref, monkeypatch, name, rec)
    got, got_used, got_lines = run_recorded(fmt, monkeypatch, name, rec)
    assert got_used == want_used
    assert got_lines == want_lines
    if isinstance(want, Exception):
        assert type(got) is type(want) and got.args == want.args
    else:
        check_image(got, want, kind)
    return got, got_lines
