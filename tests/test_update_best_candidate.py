"""The six best-candidate updaters: results and log lines, gates, the answer's
structure, values that must never be written, Drag's own selection."""

import decimal
import fractions

import numpy as np
import pytest

import update_texts as T
from update_support import (
    SIX,
    Unshowable,
    UnshowableFloat,
    answer,
    bad_value,
    below,
    bounds_warning,
    call,
    image,
    per_qubit_answer,
    without_info,
)

import orvane.analysis.update as update  # noqa: E402

NAMES = list(SIX)


def fn(name):
    return getattr(update, name)


# --- happy paths -------------------------------------------------------------------------


def line(pieces, values):
    """pieces[0] v0 pieces[1] v1 ... : the information line's layout."""
    text = ""
    for piece, value in zip(pieces, values):
        text += piece + value
    return text


HAPPY = [
    (
        "optpipulse_update",
        {},
        {"params": [[0.5, 0.2], [0.3]], "confs": [[0.9, 0.8], [0.7]]},
        [("gate.R.Q1.params.amp", 0.1, float), ("gate.R.Q2.params.amp", 0.2 * 0.3, float)],
        [
            line(T.OPTPI_INFO, ["Q1", "0.50000", "0.9000", "0.10000"]),
            line(T.OPTPI_INFO, ["Q2", "0.30000", "0.7000", "0.06000"]),
        ],
    ),
    (
        "drag_update",
        {},
        {"intersections_list": [[[0.001, 5.0], [0.003, 7.0]]], "intersections_confs_list": [[0.5, 0.9]]},
        [("gate.R.Q1.params.beta", 0.003, float)],
        [line(T.DRAG_INFO, ["Q1", "0.000000e+00", "3.000000e-03", "3.000000e-03", "0.90"])],
    ),
    (
        "s21_update",
        {},
        {"peaks": [[12]], "confs": [[0.8]], "freqs_list": [[0.0]]},
        [("gate.Measure.Q1.params.frequency", 4432000000.0, float)],
        [line(T.S21_INFO, ["Q1", "4.4320", "4.4320", "0.80"])],
    ),
    (
        "spectrum_update",
        {"top_n": 1},
        {"peaks_list": [[4.25e9, 4.3e9]], "confidences_list": [[0.75, 0.5]]},
        [("gate.R.Q1.params.frequency", 4.25e9, float)],
        [line(T.SPECTRUM_INFO, ["Q1", "4.1000", "4.2500", "0.75"])],
    ),
    (
        "rabi_update",
        {},
        {"status": "success", "peaks": [[0.45], [1]], "confs": [[0.8], [0.95]]},
        [("gate.R.Q1.params.amp", 0.45, float), ("gate.R.Q2.params.amp", 1, int)],
        [
            line(T.RABI_INFO, ["Q1", "0.45000", "0.8000", "0.45000"]),
            line(T.RABI_INFO, ["Q2", "1.00000", "0.9500", "1.00000"]),
        ],
    ),
    (
        "delta_update",
        {},
        {"params": [[0.12, 0.3]], "confs": [[0.9, 0.4]]},
        [("gate.R.Q1.params.delta", 0.12, float)],
        [
            line(T.DELTA_INFO, ["Q1", "0.12000", "0.9000", "0.10000", "0.12000"]),
            f"{T.DELTA_DONE_HEAD}1{T.DELTA_DONE_TAIL}",
        ],
    ),
]


@pytest.mark.parametrize("name, kwargs, entry, expected, infos", HAPPY, ids=[h[0] for h in HAPPY])
def test_happy_path(caplog, name, kwargs, entry, expected, infos):
    qubits = sorted({key.split(".")[2] for key, _, _ in expected})
    data = image(*qubits)
    result, lines = call(caplog, fn(name), data, answer(entry), **kwargs)
    assert type(result) is dict
    assert [(k, v, type(v)) for k, v in result.items()] == expected
    assert lines == [("info", text) for text in infos]
    # the inputs are left as they were
    assert list(data["image"]) == qubits


def test_value_types_are_kept(caplog):
    cases = [
        ("rabi_update", np.float32(0.25), np.float32),
        ("spectrum_update", np.float64(4.2e9), np.float64),
        ("delta_update", 2, int),
        ("s21_update", 5, float),
        ("optpipulse_update", np.int64(2), np.float64),
        ("drag_update", np.float64(0.001), np.float64),
    ]
    for name, candidate, kind in cases:
        result, _ = call(caplog, fn(name), image("Q1"), per_qubit_answer(name, [[candidate]], [[0.9]]))
        (value,) = result.values()
        assert type(value) is kind, name
        assert value == SIX[name]["value"](candidate)


def test_order_follows_the_qubit_sequence_and_a_repeated_name_overwrites(caplog):
    data = {"image": ["Q2", "Q1", "Q2"]}
    entry = {"params": [[0.1], [0.2], [0.3]], "confs": [[0.9], [0.9], [0.9]]}
    result, _ = call(caplog, update.delta_update, data, answer(entry))
    assert list(result.items()) == [("gate.R.Q2.params.delta", 0.3), ("gate.R.Q1.params.delta", 0.2)]


def test_non_text_qubit_names_are_rendered_as_text(caplog):
    result, lines = call(caplog, update.rabi_update, {"image": [7]}, answer(SIX["rabi_update"]["entry"]([[0.5]], [[0.9]])))
    assert result == {"gate.R.7.params.amp": 0.5}
    assert lines == [("info", line(T.RABI_INFO, ["7", "0.50000", "0.9000", "0.50000"]))]


# --- gates -------------------------------------------------------------------------------

NAN, INF = float("nan"), float("inf")

GATES = [
    # confidences of one qubit, threshold (None: default), accepted index or None, shown conf, shown threshold
    ([0.7], None, 0, None, None),
    ([0.69994], None, None, "0.6999", "0.7"),
    ([0.9, 0.9], None, 0, None, None),
    ([0.3, 0.95, 0.95], None, 1, None, None),
    ([NAN], None, None, "nan", "0.7"),
    ([INF], None, None, "inf", "0.7"),
    ([0.5, INF], None, None, "inf", "0.7"),
    ([0.9], NAN, 0, None, None),  # 0.9 < nan is false
    ([0.9], 0.95, None, "0.9000", "0.95"),
    ([0.5], 0.5, 0, None, None),
    ([1], 1, 0, None, None),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("confs, threshold, accepted, shown, shown_threshold", GATES)
def test_gates(caplog, name, confs, threshold, accepted, shown, shown_threshold):
    candidates = [0.01 * (i + 1) for i in range(len(confs))]
    kwargs = {} if threshold is None else {"conf_threshold": threshold}
    result, lines = call(caplog, fn(name), image("Q1"), per_qubit_answer(name, [candidates], [confs]), **kwargs)
    spec = SIX[name]
    if accepted is None:
        assert result == {}
        assert without_info(lines) == [below("Q1", shown, shown_threshold)]
    else:
        assert result == {spec["key"].format("Q1"): spec["value"](candidates[accepted])}
        assert without_info(lines) == []


# --- the answer's structure --------------------------------------------------------------


@pytest.mark.parametrize("name", NAMES)
def test_answer_unusable(caplog, name):
    label = SIX[name]["label"]
    good = per_qubit_answer(name, [[0.5]], [[0.9]])
    entry = good["results"][0]
    a, b = T.UTILS_NOT_DICT
    c, d = T.UTILS_FILE_IDX
    cases = [
        ([entry], [("error", f"{label}{a}{type([])}{b}")], {}),
        ({"results": [entry]}, [], {"file_idx": 1}),
        ({"results": [entry]}, [], {"file_idx": -1}),
    ]
    for result_arg, expected, kwargs in cases:
        result, lines = call(caplog, fn(name), image("Q1"), result_arg, **kwargs)
        assert result == {}
        if "file_idx" in kwargs:
            expected = [("error", f"{label}{c}{kwargs['file_idx']}{d}0")]
        assert lines == expected
    # "result" is read when there is no "results"
    result, _ = call(caplog, fn(name), image("Q1"), {"result": [entry]})
    assert len(result) == 1
    result, _ = call(caplog, fn(name), image("Q1"), {"result": [{}, entry]}, file_idx=1)
    assert len(result) == 1


@pytest.mark.parametrize("name", NAMES)
def test_missing_list_key_fails_every_qubit_on_bounds(caplog, name):
    spec = SIX[name]
    entry = per_qubit_answer(name, [[0.5], [0.6]], [[0.9], [0.9]])["results"][0]
    # the first key the bounds check names: its list is the one that is missing
    first_key = next(k for k in entry if k != "status")
    del entry[first_key]
    result, lines = call(caplog, fn(name), image("Q1", "Q2"), answer(entry))
    assert result == {}
    if name == "spectrum_update":
        assert lines == [("warning", T.SPECTRUM_EMPTY)]
        return
    context, bound = spec["context"], spec["bounds"][0]
    assert without_info(lines) == [bounds_warning("Q1", context, bound), bounds_warning("Q2", context, bound)]


@pytest.mark.parametrize("name", NAMES)
def test_qubit_sequences(caplog, name):
    spec = SIX[name]
    key = spec["key"].format
    # "image" as a list of names; lists longer than the qubits are fine
    result, _ = call(caplog, fn(name), {"image": ["A"]}, per_qubit_answer(name, [[0.5], [0.6]], [[0.9], [0.9]]))
    assert result == {key("A"): spec["value"](0.5)}
    # no "image": no qubits, nothing logged past the answer
    result, lines = call(caplog, fn(name), {}, per_qubit_answer(name, [[0.5]], [[0.9]]))
    assert result == {} and without_info(lines) == []
    # lists shorter than the qubits: the qubit past their end gets the bounds warning
    result, lines = call(caplog, fn(name), image("A", "B"), per_qubit_answer(name, [[0.5]], [[0.9]]))
    assert result == {key("A"): spec["value"](0.5)}
    assert without_info(lines) == [bounds_warning("B", spec["context"], spec["bounds"][0])]


@pytest.mark.parametrize("name", NAMES)
def test_empty_candidates(caplog, name):
    spec = SIX[name]
    result, lines = call(caplog, fn(name), image("A", "B"), per_qubit_answer(name, [[], [0.4]], [[], [0.9]]))
    assert result == {spec["key"].format("B"): spec["value"](0.4)}
    if spec["missing"] is None:
        assert without_info(lines) == []
    else:
        assert without_info(lines) == [("warning", "A" + spec["missing"])]


def test_status_is_read_by_rabi_only(caplog):
    for name in NAMES:
        entry = per_qubit_answer(name, [[0.5]], [[0.9]])["results"][0]
        for status in ("failed", None):
            entry["status"] = status
            result, lines = call(caplog, fn(name), image("Q1"), answer(entry))
            if name == "rabi_update":
                assert result == {} and lines == [("error", T.RABI_FAILED)]
            else:
                assert len(result) == 1
    entry = per_qubit_answer("rabi_update", [[0.5]], [[0.9]])["results"][0]
    del entry["status"]
    result, lines = call(caplog, update.rabi_update, image("Q1"), answer(entry))
    assert result == {} and lines == [("error", T.RABI_FAILED)]


def test_spectrum_returns_early_without_peaks_or_confidences(caplog):
    for entry in ({}, {"peaks_list": [], "confidences_list": [[0.9]]}, {"peaks_list": [[1.0]], "confidences_list": []}):
        result, lines = call(caplog, update.spectrum_update, {"image": None}, answer(entry))
        assert result == {} and lines == [("warning", T.SPECTRUM_EMPTY)]


def test_s21_peaks_take_part_in_the_bounds_check_only(caplog):
    entry = {"peaks": [[1]], "confs": [[0.9], [0.9]], "freqs_list": [[1.0], [2.0]]}
    result, lines = call(caplog, update.s21_update, image("A", "B"), answer(entry))
    assert result == {"gate.Measure.A.params.frequency": 4432000001.0}
    assert without_info(lines) == [bounds_warning("B", "S21", "valleys_idx")]


def test_delta_list_checks_and_summary(caplog):
    entry = {
        "params": [(0.1,), [0.1], [0.1, 0.2], np.array([0.1]), [0.3]],
        "confs": [[0.9], (0.9,), [0.9], [0.9], [0.9]],
    }
    result, lines = call(caplog, update.delta_update, image("A", "B", "C", "D", "E"), answer(entry))
    assert result == {"gate.R.E.params.delta": 0.3}
    assert lines == [
        ("warning", "A" + T.DELTA_FORMAT),
        ("warning", "B" + T.DELTA_FORMAT),
        ("warning", "C" + T.DELTA_MISMATCH),
        ("warning", "D" + T.DELTA_FORMAT),
        ("info", line(T.DELTA_INFO, ["E", "0.30000", "0.9000", "0.10000", "0.30000"])),
        ("info", f"{T.DELTA_DONE_HEAD}1{T.DELTA_DONE_TAIL}"),
    ]
    # nothing updated: the summary still counts 0; an unusable answer logs no summary
    result, lines = call(caplog, update.delta_update, image("A"), answer({"params": [[0.1]], "confs": [[0.1]]}))
    assert lines[-1] == ("info", f"{T.DELTA_DONE_HEAD}0{T.DELTA_DONE_TAIL}")
    result, lines = call(caplog, update.delta_update, image("A"), {"results": []})
    assert result == {} and [level for level, _ in lines] == ["error"]


def test_spectrum_ignores_top_n(caplog):
    a = per_qubit_answer("spectrum_update", [[1.0, 2.0, 3.0]], [[0.8, 0.9, 0.85]])
    for top_n in (0, 1, 3, "x"):
        result, _ = call(caplog, update.spectrum_update, image("Q"), a, top_n=top_n)
        assert result == {"gate.R.Q.params.frequency": 2.0}


# --- values that are never written -------------------------------------------------------

BAD = [
    (NAN, "nan"),
    (INF, "inf"),
    (-INF, "-inf"),
    ("x", "x"),
    ([0.5], "[0.5]"),
    (complex(1, 1), "(1+1j)"),
    (decimal.Decimal("0.5"), "0.5"),
    (np.float32("nan"), "nan"),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("bad, shown", BAD, ids=[repr(b) for b, _ in BAD])
def test_bad_candidate_is_passed_over(caplog, name, bad, shown):
    spec = SIX[name]
    result, lines = call(
        caplog, fn(name), image("A", "B"), per_qubit_answer(name, [[bad], [0.25]], [[0.9], [0.9]])
    )
    assert result == {spec["key"].format("B"): spec["value"](0.25)}
    assert without_info(lines) == [bad_value("A", shown)]


@pytest.mark.parametrize("name", NAMES)
def test_none_candidate(caplog, name):
    spec = SIX[name]
    result, lines = call(
        caplog, fn(name), image("A", "B"), per_qubit_answer(name, [[None], [0.25]], [[0.9], [0.9]])
    )
    assert result == {spec["key"].format("B"): spec["value"](0.25)}
    if name == "drag_update":  # drag reads element 0 itself: None is a value like any other
        assert without_info(lines) == [bad_value("A", "None")]
    elif spec["missing"] is None:
        assert without_info(lines) == []
    else:
        assert without_info(lines) == [("warning", "A" + spec["missing"])]


def test_candidates_shorter_than_confidences(caplog):
    # the largest confidence lies beyond the candidates: no candidate for the qubit
    for name in ("optpipulse_update", "spectrum_update", "rabi_update", "s21_update"):
        spec = SIX[name]
        a = per_qubit_answer(name, [[0.1], [0.2]], [[0.5, 0.9], [0.9]])
        result, lines = call(caplog, fn(name), image("A", "B"), a)
        assert result == {spec["key"].format("B"): spec["value"](0.2)}, name


# --- log lines that cannot take their format spec ----------------------------------------


class Score:
    """A confidence that compares but has no numeric format."""

    def __lt__(self, other):
        return False

    def __format__(self, spec):
        if spec:
            raise TypeError("unsupported format string passed to Score.__format__")
        return "high"


def test_a_line_that_cannot_take_its_spec_keeps_the_update(caplog):
    result, lines = call(caplog, update.optpipulse_update, image("A", "B"), answer({"params": [[0.5], [0.5]], "confs": [[Score()], [0.8]]}))
    assert result == {"gate.R.A.params.amp": 0.1, "gate.R.B.params.amp": 0.1}
    assert lines[0] == ("info", line(T.OPTPI_INFO, ["A", "0.50000", "high", "0.10000"]))


def test_fraction_confidence(caplog):
    conf = fractions.Fraction(9, 10)
    try:
        shown = format(conf, ".2f")
    except TypeError:  # no format spec for fractions before 3.12
        shown = str(conf)
    result, lines = call(caplog, update.s21_update, image("A"), per_qubit_answer("s21_update", [[0.0]], [[conf]]))
    assert result == {"gate.Measure.A.params.frequency": 4432000000.0}
    assert lines == [("info", line(T.S21_INFO, ["A", "4.4320", "4.4320", shown]))]


@pytest.mark.parametrize("name", NAMES)
def test_a_candidate_that_cannot_be_shown_costs_only_its_qubit(caplog, name):
    spec = SIX[name]
    bad = Unshowable()
    result, lines = call(caplog, fn(name), image("Q1", "Q2"), per_qubit_answer(name, [[0.25], [bad]], [[0.9], [0.9]]))
    assert result == {spec["key"].format("Q1"): spec["value"](0.25)}
    assert without_info(lines) == [bad_value("Q2", object.__repr__(bad))]


@pytest.mark.parametrize("name", NAMES)
def test_information_lines_never_raise(caplog, name):
    # Q2's confidence passes the gate, Q3's candidate is a real number: both are
    # written, and what cannot be shown is shown by object.__repr__
    spec = SIX[name]
    conf, value = Unshowable(), UnshowableFloat(0.5)
    a = per_qubit_answer(name, [[0.25], [0.25], [value]], [[0.9], [conf], [0.9]])
    result, lines = call(caplog, fn(name), image("Q1", "Q2", "Q3"), a)
    assert list(result) == [spec["key"].format(q) for q in ("Q1", "Q2", "Q3")]
    assert result[spec["key"].format("Q3")] == spec["value"](0.5)
    infos = [text for level, text in lines if level == "info" and "Q" in text]
    assert len(infos) == 3
    assert object.__repr__(conf) in infos[1]
    # s21 and spectrum show a new float made from the candidate
    shows_candidate = name not in ("s21_update", "spectrum_update")
    assert (object.__repr__(value) in infos[2]) == shows_candidate


def test_a_threshold_that_cannot_be_shown(caplog):
    threshold = UnshowableFloat(0.7)
    a = per_qubit_answer("rabi_update", [[0.25], [0.5]], [[0.5], [0.9]])
    result, lines = call(caplog, update.rabi_update, image("Q1", "Q2"), a, conf_threshold=threshold)
    assert result == {"gate.R.Q2.params.amp": 0.5}
    assert without_info(lines) == [below("Q1", "0.5000", object.__repr__(threshold))]


BOOLS = [True, False, np.True_, np.False_]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("flag", BOOLS, ids=repr)
def test_a_bool_is_never_written(caplog, name, flag):
    spec = SIX[name]
    result, lines = call(caplog, fn(name), image("Q1", "Q2"), per_qubit_answer(name, [[flag], [0.25]], [[0.9], [0.9]]))
    assert result == {spec["key"].format("Q2"): spec["value"](0.25)}
    assert without_info(lines) == [bad_value("Q1", str(flag))]


# --- Drag's own selection ----------------------------------------------------------------


def test_drag_intersections_that_cannot_supply_the_best(caplog):
    entry = {
        "intersections_list": [[[0.1, 0]], [[]], [{}], [{0: 0.004}], [[0.005]]],
        "intersections_confs_list": [[0.5, 0.9], [0.9], [0.9], [0.9], [0.9]],
    }
    result, lines = call(caplog, update.drag_update, image("A", "B", "C", "D", "E"), answer(entry))
    assert result == {"gate.R.D.params.beta": 0.004, "gate.R.E.params.beta": 0.005}
    assert without_info(lines) == [("warning", q + T.MISSING_DRAG) for q in "ABC"]


def test_drag_intersections_that_cannot_be_indexed(caplog):
    # an intersection (or a qubit's intersections) that is None or a number
    # supplies no beta offset: the qubit is passed over, the others keep theirs
    entry = {
        "intersections_list": [[None], [5], 7, [2.5], [[0.004]]],
        "intersections_confs_list": [[0.9], [0.9], [0.9], [0.9], [0.9]],
    }
    result, lines = call(caplog, update.drag_update, image("A", "B", "C", "D", "E"), answer(entry))
    assert result == {"gate.R.E.params.beta": 0.004}
    assert without_info(lines) == [("warning", q + T.MISSING_DRAG) for q in "ABCD"]


def test_drag_empty_lists_and_its_max(caplog, monkeypatch):
    entry = {"intersections_list": [[], [[0.1]], [[0.2], [0.3]]], "intersections_confs_list": [[0.9], [], [0.8, 0.9]]}
    result, lines = call(caplog, update.drag_update, image("A", "B", "C"), answer(entry))
    assert result == {"gate.R.C.params.beta": 0.3}
    assert without_info(lines) == [("warning", "A" + T.MISSING_DRAG), ("warning", "B" + T.MISSING_DRAG)]
    # `max` is looked up as the module's code finds it
    monkeypatch.setattr(update, "max", min, raising=False)
    result, _ = call(caplog, update.drag_update, image("A", "B", "C"), answer(entry))
    assert result == {"gate.R.C.params.beta": 0.2}


# --- what still raises --------------------------------------------------------------------


def python_error(code):
    try:
        exec(code, {})
    except Exception as exc:  # noqa: BLE001
        return type(exc), str(exc)
    raise AssertionError("no error")


def test_unexpected_inputs_raise_as_python_would(caplog):
    with pytest.raises(AttributeError) as info:
        update.optpipulse_update([], answer({"params": [], "confs": []}))
    assert (AttributeError, str(info.value)) == python_error("[].get('image', [])")
    with pytest.raises(AttributeError):
        update.rabi_update(image("A"), {"results": [[1]]})
    # A confidence that cannot be compared with the threshold passes its qubit
    # over, naming it; the other qubits keep their updates.
    caplog.clear()
    result = update.optpipulse_update(image("A", "B"), answer({"params": [[0.5], [0.4]], "confs": [["0.9"], [0.9]]}))
    assert list(result) == ["gate.R.B.params.amp"]
    assert [r.getMessage() for r in caplog.records if r.levelname == "WARNING"] == ["A 参数值异常 | 值=0.9 | 跳过更新"]
    with pytest.raises(TypeError):
        update.optpipulse_update({"image": 5}, answer({"params": [], "confs": []}))


def test_parameter_store_is_never_touched(caplog, monkeypatch):
    def refuse(*args):
        raise AssertionError("store used")

    monkeypatch.setattr(update, "update_param", refuse)
    monkeypatch.setattr(update, "query_param", refuse)
    for name in NAMES:
        call(caplog, fn(name), image("A"), per_qubit_answer(name, [[0.5]], [[0.9]]))


def test_numbers_in_lines_are_formatted_as_python_formats_them(caplog):
    values = [0.0, -0.0, 1e-300, 5e-324, 123456.789012345, -2.5e-7, 1e300, 0.5, 2.675, 1 / 3, 7, -3]
    for value in values:
        result, lines = call(caplog, update.rabi_update, image("Q"), per_qubit_answer("rabi_update", [[value]], [[0.9]]))
        assert result == {"gate.R.Q.params.amp": value}
        assert lines == [("info", line(T.RABI_INFO, ["Q", f"{value:.5f}", "0.9000", f"{value:.5f}"]))]
        result, lines = call(caplog, update.drag_update, image("Q"), per_qubit_answer("drag_update", [[value]], [[0.9]]))
        assert lines == [("info", line(T.DRAG_INFO, ["Q", f"{0.0:.6e}", f"{value:.6e}", f"{0.0 + value:.6e}", "0.90"]))]
