"""The figure both plot managers draw: one panel per qubit of a converted record.

A panel shows lines for one-dimensional arrays (against the entry's first
array when it is as long as the others), an image for a two-dimensional array
(the entry's first one-dimensional array runs along its columns, the second
along its rows) and an I/Q scatter for complex shots.  The answer's candidates
of the qubit (at the qubit's position) are marked on top.

The figure is a matplotlib `Figure` made directly, never registered with
pyplot, so drawing leaves pyplot's figure list unchanged.
"""

import math
import numbers
import os
from collections.abc import Mapping

import numpy as np
from matplotlib.figure import Figure

from ..layouts import LAYOUTS, kind_value
from ..tasks import NNTaskName, TaskName

MAX_COLUMNS = 4


def check_call(data_type, task_type, save_path):
    """The task kind's value, after checking the common arguments."""
    if data_type != "npy":
        raise ValueError(f"unsupported data_type {data_type!r}: only 'npy' is drawn")
    value = kind_value(task_type, (TaskName, NNTaskName))
    if save_path is None:
        raise TypeError("save_path is required")
    path = os.fspath(save_path)
    if not isinstance(path, str):
        raise TypeError("save_path must be a text path")
    return value, path


def record_image(dict_param):
    """The "image" mapping of the converted record inside `dict_param`."""
    record = dict_param
    if isinstance(record, np.ndarray):
        if record.dtype != object or record.ndim != 0:
            raise ValueError("dict_param must be a converted record or an array holding one")
        record = record.item()
    image = record.get("image") if isinstance(record, Mapping) else None
    if not isinstance(image, Mapping):
        raise ValueError("dict_param must hold a converted record with an 'image' mapping")
    return image


def plain_text(value):
    """`value` as text that matplotlib shows literally (no mathtext)."""
    return str(value).replace("$", r"\$")


def _arrays(entry):
    items = entry if isinstance(entry, (list, tuple)) else [entry]
    out = []
    for item in items:
        for a in item if isinstance(item, (list, tuple)) else [item]:
            a = np.asarray(a)
            if not (np.issubdtype(a.dtype, np.number) or a.dtype == bool):
                raise ValueError(f"cannot draw an array of dtype {a.dtype}")
            if a.ndim > 2:
                raise ValueError(f"cannot draw an array of {a.ndim} dimensions")
            if a.ndim > 0 and a.size:
                out.append(a)
    return out


def _number(v):
    if isinstance(v, numbers.Real) and not isinstance(v, bool):
        v = float(v)
        return v if math.isfinite(v) else None
    return None


def _candidates(result, layout, pos):
    """The qubit's candidates to mark: ("vline", [x...]) or ("point", [(x, y)...])."""
    if not layout.marker or not isinstance(result, Mapping):
        return None, []
    how, key = layout.marker
    per_qubit = result.get(key)
    if not isinstance(per_qubit, list) or pos >= len(per_qubit):
        return how, []
    cands = per_qubit[pos]
    if not isinstance(cands, (list, tuple)):
        return how, []
    if how == "vline":
        return how, [x for x in map(_number, cands) if x is not None]
    points = []
    for c in cands:
        if isinstance(c, (list, tuple)) and len(c) >= 2:
            x, y = _number(c[0]), _number(c[1])
            if x is not None and y is not None:
                points.append((x, y))
    return how, points


def _panel(ax, name, entry, result, layout, pos):
    ax.set_title(plain_text(name), fontsize=9)
    arrays = _arrays(entry)
    grids = [a for a in arrays if a.ndim == 2]
    lines = [a for a in arrays if a.ndim == 1]
    if grids:
        g = grids[0]
        img = np.abs(g) if np.iscomplexobj(g) else g.astype(np.float64)
        extent = None
        xs = lines[0] if lines and lines[0].size == g.shape[1] else None
        ys = lines[1] if len(lines) > 1 and lines[1].size == g.shape[0] else None
        if xs is not None:
            y0, y1 = (float(ys[0]), float(ys[-1])) if ys is not None else (0.0, g.shape[0] - 1.0)
            x0, x1 = float(xs[0]), float(xs[-1])
            if not all(map(math.isfinite, (x0, x1, y0, y1))):
                x0, x1, y0, y1 = 0.0, g.shape[1] - 1.0, 0.0, g.shape[0] - 1.0
            # a single row or column still gets a visible band
            x0, x1 = (x0 - 0.5, x1 + 0.5) if x0 == x1 else (x0, x1)
            y0, y1 = (y0 - 0.5, y1 + 0.5) if y0 == y1 else (y0, y1)
            extent = [x0, x1, y0, y1]
        ax.imshow(img, aspect="auto", origin="lower", extent=extent, interpolation="nearest")
    elif lines and all(np.iscomplexobj(a) for a in lines):
        for k, a in enumerate(lines):
            ax.scatter(a.real, a.imag, s=4, alpha=0.5, label=f"state {k}")
        ax.set_xlabel("I")
        ax.set_ylabel("Q")
        ax.legend(fontsize=7)
    elif lines:
        x = lines[0]
        rest = lines[1:]
        if rest and all(a.size == x.size for a in rest):
            for a in rest:
                ax.plot(x.real, np.abs(a) if np.iscomplexobj(a) else a)
        else:
            for a in lines:
                ax.plot(np.abs(a) if np.iscomplexobj(a) else a)
    else:
        ax.text(0.5, 0.5, "no data", ha="center", va="center", transform=ax.transAxes)
    how, cands = _candidates(result, layout, pos)
    if how == "vline":
        for x in cands:
            ax.axvline(x, color="red", linestyle="--", linewidth=1)
    elif how == "point" and cands:
        ax.scatter([p[0] for p in cands], [p[1] for p in cands], marker="x", color="red", s=30)


def draw(value, result, dict_param):
    """The figure for the task kind `value`, the per-file answer and the record."""
    image = record_image(dict_param)
    layout = LAYOUTS[value]
    n = len(image)
    ncols = max(1, min(n, MAX_COLUMNS))
    nrows = max(1, math.ceil(n / ncols))
    fig = Figure(figsize=(min(4.0 * ncols, 16.0), min(3.0 * nrows, 48.0)), layout="constrained")
    status = result.get("status") if isinstance(result, Mapping) else None
    title = value if status is None else f"{value} - status: {status}"
    fig.suptitle(plain_text(title))
    if n == 0:
        ax = fig.add_subplot(1, 1, 1)
        ax.set_axis_off()
        ax.text(0.5, 0.5, "no qubits in the record", ha="center", va="center")
        return fig
    for pos, (name, entry) in enumerate(image.items()):
        _panel(fig.add_subplot(nrows, ncols, pos + 1), name, entry, result, layout, pos)
    return fig
