"""The module orvane.analysis.update: its names in order, the updaters' signatures
and docstrings, and module-level names looked up at every call."""

import inspect
import sys

import pytest

import update_texts as T
from update_support import SIX, answer, assert_no_references_left, call, image, per_qubit_answer

import orvane
import orvane.analysis.update as update

IMPORTED = [
    "logging",
    "np",
    "query_param",
    "update_param",
    "validate_result",
    "select_best_by_conf",
    "validate_list_bounds",
    "validate_numeric_range",
]
UPDATERS = [
    "optpipulse_update",
    "drag_update",
    "s21_update",
    "spectrum_update",
    "ramsey_update",
    "singleshot_update",
    "s21multi_update",
    "powershift_update",
    "rabi_update",
    "delta_update",
]
BUILT_HERE = [*SIX, "ramsey_update"]


def test_namespace_in_order():
    names = [n for n in vars(update) if not n.startswith("__")]
    assert names[: len(IMPORTED)] == IMPORTED
    assert set(BUILT_HERE) <= set(names)
    assert names[len(IMPORTED) :] == [n for n in UPDATERS if n in names]
    assert update.__doc__ is None
    import logging

    import numpy

    import orvane.analysis.utils as utils

    assert update.logging is logging and update.np is numpy
    for name in IMPORTED[2:]:
        assert getattr(update, name) is getattr(utils, name)


# Python functions of the same signatures, for comparison.
def _six(data_converted, result: dict, file_idx: int = 0, conf_threshold: float = 0.7):
    pass


def _spectrum(data_converted, result: dict, file_idx: int = 0, conf_threshold: float = 0.7, top_n: int = 3):
    pass


def _ramsey(data_converted, result: dict, file_idx: int = 0, conf_threshold: float = 0.8, rotate_freq: float = 2000000.0):
    pass


DOCS = {
    "optpipulse_update": T.DOC_OPTPIPULSE,
    "drag_update": T.DOC_DRAG,
    "s21_update": T.DOC_S21,
    "spectrum_update": T.DOC_SPECTRUM,
    "rabi_update": T.DOC_RABI,
    "delta_update": T.DOC_DELTA,
    "ramsey_update": T.DOC_RAMSEY,
}


@pytest.mark.parametrize("name", BUILT_HERE)
def test_signature_and_docstring(name):
    f = getattr(update, name)
    model = {"spectrum_update": _spectrum, "ramsey_update": _ramsey}.get(name, _six)
    assert inspect.signature(f) == inspect.signature(model)
    assert f.__annotations__ == model.__annotations__
    assert f.__defaults__ == model.__defaults__
    assert [type(d) for d in f.__defaults__] == [type(d) for d in model.__defaults__]
    assert f.__name__ == f.__qualname__ == name
    assert f.__module__ == "orvane.analysis.update"
    assert f.__doc__ == DOCS[name]


def test_keywords_and_positions():
    a = per_qubit_answer("rabi_update", [[0.5]], [[0.6]])
    expected = {"gate.R.Q.params.amp": 0.5}
    assert update.rabi_update(image("Q"), a, 0, 0.5) == expected
    assert update.rabi_update(data_converted=image("Q"), result=a, conf_threshold=0.5) == expected
    with pytest.raises(TypeError):
        update.rabi_update(image("Q"))


class Recorder:
    def __init__(self):
        self.lines = []

    def __getattr__(self, level):
        return lambda text: self.lines.append((level, text))


def test_module_names_are_looked_up_at_every_call(monkeypatch, caplog):
    a = per_qubit_answer("optpipulse_update", [[0.5]], [[0.9]])
    recorder = Recorder()
    monkeypatch.setattr(update, "logging", recorder)
    result, lines = call(caplog, update.optpipulse_update, image("Q"), a)
    assert result == {"gate.R.Q.params.amp": 0.1}
    assert lines == [] and [level for level, _ in recorder.lines] == ["info"]
    monkeypatch.undo()

    seen = []

    def select(params, confs):
        seen.append((params, confs))
        return 0.25, 0.99, 0

    monkeypatch.setattr(update, "select_best_by_conf", select)
    assert update.spectrum_update(image("Q"), per_qubit_answer("spectrum_update", [[9.0]], [[0.1]])) == {
        "gate.R.Q.params.frequency": 0.25
    }
    assert seen == [([9.0], [0.1])]

    monkeypatch.setattr(update, "validate_list_bounds", lambda idx, lists, qubit, context: idx == 1)
    a2 = per_qubit_answer("spectrum_update", [[1.0], [2.0]], [[0.9], [0.9]])
    assert update.spectrum_update(image("A", "B"), a2) == {"gate.R.B.params.frequency": 0.25}

    monkeypatch.setattr(update, "validate_result", lambda result, file_idx, label: {"peaks_list": [[5.0], [6.0]], "confidences_list": [[0.9], [0.9]]})
    assert update.spectrum_update(image("A", "B"), None) == {"gate.R.B.params.frequency": 0.25}


def test_select_best_result_is_unpacked_as_python_does(monkeypatch):
    monkeypatch.setattr(update, "select_best_by_conf", lambda params, confs: (1, 2))
    a = per_qubit_answer("rabi_update", [[0.5]], [[0.9]])
    with pytest.raises(ValueError) as info:
        update.rabi_update(image("Q"), a)
    try:
        best, conf, _ = (1, 2)
    except ValueError as exc:
        assert str(info.value) == str(exc)
    monkeypatch.setattr(update, "select_best_by_conf", lambda params, confs: iter([0.5, 0.9, 0]))
    assert update.rabi_update(image("Q"), a) == {"gate.R.Q.params.amp": 0.5}


def test_arguments_of_the_answer_checks(monkeypatch):
    calls = []

    def bounds(idx, lists, qubit, context):
        calls.append((idx, type(lists), list(lists), qubit, context))
        return True

    monkeypatch.setattr(update, "validate_list_bounds", bounds)
    for name, spec in SIX.items():
        calls.clear()
        getattr(update, name)(image("Q"), per_qubit_answer(name, [[0.5]], [[0.9]]))
        assert calls == [(0, dict, list(spec["bounds"]), "Q", spec["context"])], name


def test_import_needs_no_framework(fresh):
    proc = fresh(
        """
        import sys
        sys.modules["morvik"] = None
        import orvane.analysis.update as u
        r = u.rabi_update({"image": {"Q": 0}}, {"results": [{"status": "success", "peaks": [[0.5]], "confs": [[0.9]]}]})
        print(r)
        """
    )
    assert proc.stdout.strip() == "{'gate.R.Q.params.amp': 0.5}"


def test_failed_import_leaves_nothing(fresh):
    proc = fresh(
        """
        import sys
        sys.modules["numpy"] = None
        try:
            import orvane.analysis.update
        except ImportError as exc:
            print("ImportError")
        print("orvane.analysis.update" in sys.modules)
        """
    )
    assert proc.stdout.split() == ["ImportError", "False"]


def test_repeated_calls_leave_no_references_behind():
    entries = {name: per_qubit_answer(name, [[0.5, 0.1], [float("nan")], ["x"], []], [[0.9, 0.2], [0.9], [0.1], []]) for name in SIX}
    entries["ramsey_update"] = answer(
        {"status": "success", "params_list": [[0, 0, 0, 1e7], [1, 2], [0, 0, 0, "w"]], "r2_list": [0.9, 0.9, 0.9]}
    )
    data = image("A", "B", "C", "D", "E")
    bad = {"results": [[]]}

    def run_all():
        for name, a in entries.items():
            getattr(update, name)(data, a)
            try:
                getattr(update, name)(data, bad)
            except AttributeError:
                pass

    assert_no_references_left(run_all, [data, *entries.values(), bad, *data["image"]])


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 hands extensions no package context")
def test_answer_checks_come_from_the_sibling_module_when_served_elsewhere(fresh, tmp_path):
    import json
    import os
    import shutil

    ext_dir = os.path.dirname(os.path.dirname(orvane.__file__))
    ext = [f for f in os.listdir(ext_dir) if f.startswith("orvane.") and f.endswith(".so")]
    lab = tmp_path / "lab"
    lab.mkdir()
    (lab / "__init__.py").write_text("")
    shutil.copy(os.path.join(ext_dir, ext[0]), lab / ext[0])
    proc = fresh(
        """
        import json, sys
        sys.path.insert(0, sys.argv[1])
        import lab.orvane.analysis.update as u, lab.orvane.analysis.utils as utils
        print(json.dumps({
            "same": all(getattr(u, n) is getattr(utils, n) for n in
                        ("validate_result", "select_best_by_conf", "validate_list_bounds",
                         "validate_numeric_range", "query_param", "update_param")),
            "bare": sorted(m for m in sys.modules if m == "orvane" or m.startswith("orvane.")),
            "r": u.rabi_update({"image": ["Q"]}, {"results": [{"status": "success", "peaks": [[0.5]], "confs": [[0.9]]}]}),
        }))
        """,
        str(tmp_path),
        env={"PYTHONPATH": os.pathsep.join(p for p in sys.path if "standins" in p)},
    )
    r = json.loads(proc.stdout)
    assert r == {"same": True, "bare": [], "r": {"gate.R.Q.params.amp": 0.5}}
