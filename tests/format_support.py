"""Shared fixtures for the converter tests: records and a log recorder."""

import types

import numpy as np
import pytest


def record(qubits, data, axes=None):
    """A morvik-style experiment record; `axes` maps axis name to its def."""
    meta = {"other": {"qubits": list(qubits)}}
    if axes is not None:
        meta["axis"] = {name: {"def": values} for name, values in axes.items()}
    return {"meta": meta, "data": data}


class LogRecorder:
    """Stands in for the module-level `logging`: keeps every info call."""

    def __init__(self):
        self.calls = []

    def info(self, *args, **kwargs):
        self.calls.append((args, kwargs))

    @property
    def lines(self):
        assert all(len(a) == 1 and not k for a, k in self.calls), self.calls
        return [a[0] for a, _ in self.calls]


@pytest.fixture
def fmt():
    import orvane.analysis.format as module

    return module


@pytest.fixture
def logs(fmt, monkeypatch):
    rec = LogRecorder()
    monkeypatch.setattr(fmt, "logging", types.SimpleNamespace(info=rec.info))
    return rec


def cplx(shape, dtype=np.complex128, seed=0):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=shape) + 1j * rng.normal(size=shape)).astype(dtype)


def same_values(got, want):
    """Equal values; floating ones to the last place, where numpy's vector loops
    and its scalar loop may differ by one unit depending on where the arrays lie in
    memory (the same call on a copy elsewhere can round once the other way)."""
    if not np.issubdtype(want.dtype, np.inexact):
        np.testing.assert_array_equal(got, want)
        return
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
    kept = ~np.isnan(want)
    for part in (np.real, np.imag) if np.iscomplexobj(want) else (np.asarray,):
        np.testing.assert_array_max_ulp(part(got[kept]), part(want[kept]), maxulp=1)


def check_entry(entry, expected, kind=tuple):
    """entry holds arrays equal in dtype, shape and values to `expected`."""
    assert type(entry) is kind and len(entry) == len(expected)
    for got, want in zip(entry, expected):
        assert isinstance(got, np.ndarray)
        assert got.dtype == want.dtype, (got.dtype, want.dtype)
        assert got.shape == want.shape
        same_values(got, want)
