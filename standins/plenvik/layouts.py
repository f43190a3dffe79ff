"""What the answer of each task kind holds, for filtering and drawing.

Every per-file answer is a mapping with "status" ("success" or "failed") and
per-qubit lists: element i of each list belongs to the i-th qubit of the
converted record.  A *candidate group* names a confidence list and the lists
parallel to it: for every qubit, element k of the confidence list is the
confidence of candidate k of each parallel list.
"""

from typing import NamedTuple


class Layout(NamedTuple):
    # (confidence key, parallel keys) pairs whose candidates the threshold filters
    groups: tuple = ()
    # how candidates are marked on a qubit's panel: ("vline", key) draws a
    # vertical line at each value, ("point", key) a marker at each [x, y] pair
    marker: tuple = ()


_PEAKS = Layout((("confs", ("peaks",)),), ("vline", "peaks"))
_PARAMS = Layout((("confs", ("params",)),), ("vline", "params"))
_S21 = Layout((("confs", ("peaks", "freqs_list")),), ("vline", "freqs_list"))
_SPECTRUM = Layout((("confidences_list", ("peaks_list",)),), ("vline", "peaks_list"))
_GRID = Layout((("confs", ("peaks",)),), ("point", "peaks"))
_DRAG = Layout(
    (("intersections_confs_list", ("intersections_list",)),), ("point", "intersections_list")
)
_POWERSHIFT = Layout((), ("point", "keypoints_list"))
_FIT = Layout()

LAYOUTS = {
    # classic service
    "spectrum2d": _GRID,
    "powershift": _POWERSHIFT,
    "spectrum": _SPECTRUM,
    "s21peak": _S21,
    "s21peakmulti": _S21,
    "rabicos": _PEAKS,
    "ramsey": _FIT,
    "t1fit": _FIT,
    "t2fit": _FIT,
    "optpipulse": _PARAMS,
    "s21vflux": _GRID,
    "drag": _DRAG,
    "singleshot": _FIT,
    "rb": _FIT,
    "delta": _PARAMS,
    # neural-network service
    "nn_spectrum2d": _GRID,
    "nn_powershift": _POWERSHIFT,
    "nn_spectrum": _SPECTRUM,
    "nn_s21peak": _S21,
    "nn_s21vflux": _GRID,
}


def kind_value(task_type, enums):
    """The text of a task kind given as a member of `enums` or as its value."""
    for enum in enums:
        if isinstance(task_type, enum):
            return task_type.value
    if isinstance(task_type, str):
        for enum in enums:
            for member in enum:
                if member.value == task_type:
                    return task_type
    names = " or ".join(e.__name__ for e in enums)
    raise ValueError(f"unknown task kind {task_type!r}: expected a member of {names} or its value")
