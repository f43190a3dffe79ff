"""Helpers of the updater tests: calling an updater with its log lines captured, and
answers laid out for each best-candidate updater from per-qubit candidates."""

import logging
import sys

import update_texts as T

LEVELS = {"DEBUG": "debug", "INFO": "info", "WARNING": "warning", "ERROR": "error"}


def call(caplog, fn, *args, **kwargs):
    """fn(*args, **kwargs) with every log line captured: (result, [(level, text)]).
    Each line must be one pre-formatted text on the root logger."""
    caplog.clear()
    with caplog.at_level(logging.DEBUG):
        result = fn(*args, **kwargs)
    lines = []
    for record in caplog.records:
        assert record.name == "root"
        assert not record.args
        assert isinstance(record.msg, str)
        lines.append((LEVELS[record.levelname], record.msg))
    return result, lines


def twin(name):
    """The plain-Python form of updater `name` (reference/reference_update*.py), to give
    the expected answer in the same process."""
    from conftest import REFERENCE

    if REFERENCE not in sys.path:
        sys.path.insert(0, REFERENCE)
    import reference_update
    import reference_update_readout

    return getattr(reference_update, name, None) or getattr(reference_update_readout, name)


def outcome(caplog, fn, *args, **kwargs):
    """("ok", list of the result's items, log lines) or ("raised", type, text) of a call."""
    try:
        result, lines = call(caplog, fn, *args, **kwargs)
    except Exception as exc:  # noqa: BLE001 - compared with the plain-Python form
        return ("raised", type(exc), str(exc))
    return ("ok", list(result.items()), lines)


class Unshowable:
    """Compares as a value that passes every gate (`<` answers False); its text form
    fails."""

    def __lt__(self, other):
        return False

    def __format__(self, spec):
        raise RuntimeError("no text")


class UnshowableFloat(float):
    """A real number whose text form fails."""

    def __format__(self, spec):
        raise RuntimeError("no text")


def image(*names):
    return {"image": {name: (None, None) for name in names}}


def answer(entry, key="results"):
    return {key: [entry]}


# The six best-candidate updaters: how each lays out per-qubit candidates and
# confidences in its per-file entry, the value it writes for a candidate, its key
# and its missing-candidate text.


def _drag_entry(candidates, confs):
    return {
        "intersections_list": [[[c, 0.0] for c in cands] for cands in candidates],
        "intersections_confs_list": confs,
    }


def _s21_entry(candidates, confs):
    return {"peaks": [list(range(len(c))) for c in candidates], "confs": confs, "freqs_list": candidates}


SIX = {
    "optpipulse_update": dict(
        entry=lambda c, f: {"params": c, "confs": f},
        value=lambda x: 0.2 * x,
        key="gate.R.{}.params.amp",
        missing=T.MISSING_OPTPI,
        label="OptPi",
        context="OptPi",
        bounds=("params", "confs"),
    ),
    "drag_update": dict(
        entry=_drag_entry,
        value=lambda x: 0.0 + x,
        key="gate.R.{}.params.beta",
        missing=T.MISSING_DRAG,
        label="Drag",
        context="Drag",
        bounds=("intersections", "confs"),
    ),
    "s21_update": dict(
        entry=_s21_entry,
        value=lambda x: 4432000000.0 + x,
        key="gate.Measure.{}.params.frequency",
        missing=T.MISSING_S21,
        label="S21PEAK",
        context="S21",
        bounds=("valleys_idx", "valleys_confs", "valleys_freqs"),
    ),
    "spectrum_update": dict(
        entry=lambda c, f: {"peaks_list": c, "confidences_list": f},
        value=lambda x: x,
        key="gate.R.{}.params.frequency",
        missing=T.MISSING_SPECTRUM,
        label="SPECTRUM",
        context="SPECTRUM",
        bounds=("peaks_list", "confidences_list"),
    ),
    "rabi_update": dict(
        entry=lambda c, f: {"status": "success", "peaks": c, "confs": f},
        value=lambda x: x,
        key="gate.R.{}.params.amp",
        missing=None,
        label="Rabi",
        context="Rabi",
        bounds=("peaks_list", "confs_list"),
    ),
    "delta_update": dict(
        entry=lambda c, f: {"params": c, "confs": f},
        value=lambda x: x,
        key="gate.R.{}.params.delta",
        missing=T.MISSING_DELTA,
        label="Delta",
        context="Delta",
        bounds=("params", "confs"),
    ),
}


def per_qubit_answer(name, candidates, confs):
    return answer(SIX[name]["entry"](candidates, confs))


def below(qubit, conf_text, threshold_text, head=T.BELOW_CONF):
    return ("warning", f"{qubit}{head}{conf_text}{T.BELOW_LT}{threshold_text}{T.BELOW_SKIP}")


def bounds_warning(qubit, context, name):
    a, b, c = T.UTILS_BOUNDS
    return ("warning", f"{qubit}{a}{context}{b}{name}{c}")


def bad_value(qubit, value_text):
    return ("warning", f"{qubit}{T.BAD_VALUE[0]}{value_text}{T.BAD_VALUE[1]}")


def without_info(lines):
    """The lines that are not information lines (the per-qubit success lines and
    the delta summary)."""
    return [line for line in lines if line[0] != "info"]


def assert_no_references_left(run_all, inputs):
    """run_all() repeated with logging quiet (the lines are built all the same) leaves
    the reference counts of `inputs` and the number of live objects as they were."""
    import gc
    import sys

    root = logging.getLogger()
    level = root.level
    root.setLevel(logging.CRITICAL)
    try:
        for _ in range(50):
            run_all()
        gc.collect()
        before = [sys.getrefcount(o) for o in inputs]
        objects = len(gc.get_objects())
        for _ in range(2000):
            run_all()
        gc.collect()
        assert [sys.getrefcount(o) for o in inputs] == before
        assert len(gc.get_objects()) - objects < 100
    finally:
        root.setLevel(level)
