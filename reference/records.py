"""Well-formed experiment records for every converter, at a chosen size.

Used by the benchmarks and by the tests (both load it by path). `record_for(name,
qubits, points)` gives a record that `orvane.analysis.format.<name>` converts without
error; the extra sizes (second map axis, shots) have their own keywords.
"""

import numpy as np

DELAY = ("t1fit_convert", "t2fit_convert", "ramsey_convert")
AMPLITUDE = ("optpipulse_convert", "delta_convert")
S21 = ("s21_convert", "nns21_convert", "s21mulit_convert")
FLUX = ("s21vsflux_convert", "nns21vsflux_convert")
MAP2D = ("spectrum2d_convert", "nnspectrum2d_convert")
SPECTRUM = ("spectrum_convert", "nnspectrum_convert")
CONVERTERS = (
    DELAY
    + AMPLITUDE
    + ("rabicos_convert",)
    + S21
    + FLUX
    + ("drag_convert",)
    + MAP2D
    + SPECTRUM
    + ("powershift_convert", "singleshot_convert", "rb_convert")
)


def qubit_names(n):
    return [f"Q{i + 1}" for i in range(n)]


def _iq(shape, seed):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=shape) + 1j * rng.normal(size=shape)).astype(np.complex64)


def _record(qubits, data, axes=None, **other):
    meta = {"other": {"qubits": qubit_names(qubits), **other}}
    if axes is not None:
        meta["axis"] = {name: {"def": values} for name, values in axes.items()}
    return {"meta": meta, "data": data}


def record_for(name, qubits=2, points=11, rows=5, shots=50, seed=0):
    """A record `name` converts: `points` along the main scan axis, `rows` along a
    second map axis, `shots` shots per state for the single-shot record."""
    rng = np.random.default_rng(seed)
    axis = np.linspace(0.0, 1.0, points)
    if name in DELAY:
        return _record(qubits, {"population": rng.uniform(size=(points, qubits))}, {"delay": axis})
    if name in AMPLITUDE:
        pop = rng.uniform(size=(3, points, qubits))
        return _record(qubits, {"population": pop}, {"amp": axis})
    if name == "rabicos_convert":
        return _record(qubits, {"iq_avg": _iq((points, qubits), seed)}, {"amp": axis})
    if name in S21:
        freq = np.linspace(6.0e9, 6.1e9, points)
        return _record(qubits, {"iq_avg": _iq((points, qubits), seed)}, {"freq": freq})
    if name in FLUX:
        axes = {"freq": np.linspace(6.0e9, 6.1e9, points), "read_bias": np.linspace(-0.5, 0.5, rows)}
        return _record(qubits, {"iq_avg": _iq((rows, points, qubits), seed)}, axes)
    if name == "drag_convert":
        return _record(qubits, {"iq_avg": _iq((rows, points, qubits), seed)}, {"lamb": axis})
    if name in MAP2D:
        axes = {"freq": np.linspace(4.0e9, 4.5e9, points), "bias": np.linspace(-0.3, 0.3, rows)}
        return _record(qubits, {"iq_avg": _iq((rows, points, qubits), seed)}, axes)
    if name in SPECTRUM:
        freq = np.linspace(4.0e9, 4.5e9, points)
        return _record(qubits, {"iq_avg": _iq((points, qubits), seed)}, {"freq": freq})
    if name == "powershift_convert":
        axes = {"amp": np.linspace(0.0, 1.0, rows), "freq": np.linspace(5.0e9, 5.1e9, points)}
        return _record(qubits, {"iq_avg": _iq((points, rows, qubits), seed)}, axes)
    if name == "singleshot_convert":
        return _record(qubits, {"iq_avg": _iq((2, shots, qubits), seed)})
    if name == "rb_convert":
        pop = rng.uniform(size=(2, qubits, points))
        return _record(
            qubits, {"population": pop}, {"cycle": list(range(1, points + 1))}, signal="population"
        )
    raise KeyError(name)
