"""ramsey_update: the corrected frequency and its lines, the checks of rotate_freq,
status, R² and w, and values that are never written."""

import math

import numpy as np
import pytest

import update_texts as T
from update_support import Unshowable, UnshowableFloat, answer, bounds_warning, call, image

import orvane.analysis.update as update

TWO_PI = 2 * np.pi


def entry(params_list, r2_list, status="success"):
    return {"status": status, "params_list": params_list, "r2_list": r2_list}


def fit(w):
    return [0.1, 0.2, 0.3, w]


def w_line(qubit, w_text):
    return ("info", f"{qubit}{T.RAMSEY_W[0]}{w_text}{T.RAMSEY_W[1]}")


def info_line(qubit, *numbers):
    pieces = T.RAMSEY_INFO
    text = pieces[0] + qubit
    for piece, number in zip(pieces[1:], numbers):
        text += piece + number
    return ("info", text)


def physically_wrong(qubit, w_text):
    return ("warning", f"{qubit}{T.RAMSEY_W_BAD[0]}{w_text}{T.RAMSEY_W_BAD[1]}")


def format_error(qubit, params):
    return ("error", f"{qubit}{T.RAMSEY_W_ERROR}{params}")


def test_happy_path(caplog):
    params = [fit(TWO_PI * 2.5e6), fit(TWO_PI * 1.5e6)]
    result, lines = call(caplog, update.ramsey_update, image("Q1", "Q2"), answer(entry(params, [0.95, 0.8])))
    assert list(result) == ["gate.R.Q1.params.frequency", "gate.R.Q2.params.frequency"]
    q1, q2 = result.values()
    assert type(q1) is np.float64 and type(q2) is np.float64
    assert q1 == pytest.approx(4000500000.0) and q2 == pytest.approx(3999500000.0)
    assert q1 == 4000000000.0 + (np.abs(TWO_PI * 2.5e6 / (2 * np.pi)) - 2000000.0)
    assert lines == [
        w_line("Q1", "1.57e+07"),
        info_line("Q1", "2.500000", "500.000", "4.00000000", "4.00050000", "0.9500"),
        w_line("Q2", "9.42e+06"),
        info_line("Q2", "1.500000", "-500.000", "4.00000000", "3.99950000", "0.8000"),
    ]


def test_rotate_freq_zero_is_in_range(caplog):
    a = answer(entry([fit(TWO_PI * 2.5e6)], [0.9]))
    result, _ = call(caplog, update.ramsey_update, image("Q"), a, rotate_freq=0)
    assert result["gate.R.Q.params.frequency"] == pytest.approx(4002500000.0)


@pytest.mark.parametrize(
    "bad, message",
    [
        (-1, "rotate_freq{b1}0{b2}inf{b3}-1"),
        (None, "rotate_freq{a1}<class 'NoneType'>{a2}"),
        ("2e6", "rotate_freq{a1}<class 'str'>{a2}"),
    ],
    ids=["negative", "none", "text"],
)
def test_rotate_freq_out_of_range(bad, message, caplog):
    (a1, a2), (b1, b2, b3) = T.UTILS_TYPE, T.UTILS_RANGE
    a = answer(entry([fit(TWO_PI * 2.5e6)], [0.9]))
    result, lines = call(caplog, update.ramsey_update, image("Q"), a, rotate_freq=bad)
    assert result == {} and lines == [("error", message.format(a1=a1, a2=a2, b1=b1, b2=b2, b3=b3))]


def test_infinite_rotate_freq_writes_nothing(caplog):
    a = answer(entry([fit(TWO_PI * 2.5e6), fit(-1.0)], [0.9, 0.9]))
    result, lines = call(caplog, update.ramsey_update, image("A", "B"), a, rotate_freq=math.inf)
    assert result == {}
    assert lines == [
        w_line("A", "1.57e+07"),
        physically_wrong("A", "1.57e+07"),
        w_line("B", "-1.00e+00"),
        physically_wrong("B", "-1.00e+00"),
    ]


@pytest.mark.parametrize("status, shown", [("failed", "failed"), (None, "None"), ("absent", "None")])
def test_status(status, shown, caplog):
    e = entry([fit(TWO_PI * 2.5e6)], [0.9], status=None if status == "absent" else status)
    if status == "absent":
        del e["status"]
    result, lines = call(caplog, update.ramsey_update, None, answer(e), file_idx=0)
    assert result == {}
    assert lines == [("error", f"{T.RAMSEY_STATUS[0]}0{T.RAMSEY_STATUS[1]}{shown}")]


# r2, conf_threshold (None: the default), the texts of the refusal (None: accepted)
R2_CASES = [
    (0.8, None, None),
    (0.79999, None, ("0.8000", "0.8")),
    (math.nan, None, ("nan", "0.8")),
    (math.inf, None, ("inf", "0.8")),
    (0.99, math.nan, None),  # 0.99 < nan is false
    (1, 1, None),
]


@pytest.mark.parametrize("r2, threshold, shown", R2_CASES,
                         ids=["equal", "below", "nan", "inf", "nan-threshold", "int-equal"])
def test_r2_gate(r2, threshold, shown, caplog):
    kwargs = {} if threshold is None else {"conf_threshold": threshold}
    a = answer(entry([fit(TWO_PI * 2.5e6)], [r2]))
    result, lines = call(caplog, update.ramsey_update, image("Q"), a, **kwargs)
    if shown is None:
        assert len(result) == 1
    else:
        assert result == {}
        assert lines == [("warning", f"Q{T.RAMSEY_BELOW_R2}{shown[0]}{T.BELOW_LT}{shown[1]}{T.BELOW_SKIP}")]


def test_w_checks(caplog):
    good = fit(TWO_PI * 2.5e6)
    qubits = ["short", "zero", "text", "none", "nan", "inf", "list", "ok"]
    params = [[1, 2, 3], fit(0), fit("abc"), fit(None), fit(math.nan), fit(math.inf), fit([1.0]), good]
    result, lines = call(caplog, update.ramsey_update, image(*qubits), answer(entry(params, [0.9] * 8)))
    assert list(result) == ["gate.R.ok.params.frequency"]
    assert lines[:-2] == [
        format_error("short", [1, 2, 3]),
        w_line("zero", "0.00e+00"),
        physically_wrong("zero", "0.00e+00"),
        format_error("text", fit("abc")),
        format_error("none", fit(None)),
        w_line("nan", "nan"),
        physically_wrong("nan", "nan"),
        w_line("inf", "inf"),
        physically_wrong("inf", "inf"),
        format_error("list", fit([1.0])),
    ]


@pytest.mark.parametrize("w", [np.float32(TWO_PI * 2.5e6), int(TWO_PI * 2.5e6), True],
                         ids=["float32", "int", "bool"])
def test_numeric_w_types(w, caplog):
    result, _ = call(caplog, update.ramsey_update, image("Q"), answer(entry([fit(w)], [0.9])), rotate_freq=0)
    (value,) = result.values()
    assert value == 4000000000.0 + (np.abs(w / (2 * np.pi)) - 0)


def test_lines_never_raise(caplog):
    # a threshold and an R² that cannot be shown: each line shows object.__repr__
    threshold, r2 = UnshowableFloat(0.8), Unshowable()
    a = answer(entry([fit(TWO_PI * 2.5e6)] * 2, [0.5, r2]))
    result, lines = call(caplog, update.ramsey_update, image("A", "B"), a, conf_threshold=threshold)
    assert list(result) == ["gate.R.B.params.frequency"]
    assert lines[0] == ("warning", f"A{T.RAMSEY_BELOW_R2}0.5000{T.BELOW_LT}{object.__repr__(threshold)}{T.BELOW_SKIP}")
    assert lines[-1][0] == "info" and lines[-1][1].endswith("R²=" + object.__repr__(r2))


def test_structure(caplog):
    w = TWO_PI * 2.5e6
    # three qubits, answer lists of two
    result, lines = call(caplog, update.ramsey_update, image("A", "B", "C"), answer(entry([fit(w)] * 2, [0.9] * 2)))
    assert list(result) == ["gate.R.A.params.frequency", "gate.R.B.params.frequency"]
    assert lines[-1] == bounds_warning("C", "Ramsey", "params_list")
    result, lines = call(caplog, update.ramsey_update, image("A"), answer(entry([fit(w)], [])))
    assert result == {} and lines == [bounds_warning("A", "Ramsey", "r2_list")]
    # no "image": nothing after the status
    result, lines = call(caplog, update.ramsey_update, {}, answer(entry([fit(w)], [0.9])))
    assert result == {} and lines == []
    # a list of names, and "result" in place of "results"
    result, _ = call(caplog, update.ramsey_update, {"image": ["X"]}, {"result": [entry([fit(w)], [0.9])]})
    assert list(result) == ["gate.R.X.params.frequency"]
    # the answer unusable
    a, b = T.UTILS_FILE_IDX
    result, lines = call(caplog, update.ramsey_update, image("A"), {"results": []})
    assert result == {} and lines == [("error", f"Ramsey{a}0{b}-1")]


def test_what_still_raises(caplog):
    w = TWO_PI * 2.5e6
    # An R² that cannot be compared with the threshold passes its qubit over.
    result, lines = call(caplog, update.ramsey_update, image("A", "B"), answer(entry([fit(w)] * 2, ["0.9", 0.9])))
    assert list(result) == ["gate.R.B.params.frequency"]
    assert lines[0] == ("warning", "A 参数值异常 | 值=0.9 | 跳过更新")
    with pytest.raises(KeyError):
        update.ramsey_update(image("A"), answer(entry([{0: 1.0}], [0.9])))
    with pytest.raises(TypeError):
        update.ramsey_update(image("A"), answer(entry([None], [0.9])))


def test_np_is_looked_up_at_every_call(caplog, monkeypatch):
    class FakeNp:
        pi = np.pi

        @staticmethod
        def abs(x):
            return 3000000.0

    monkeypatch.setattr(update, "np", FakeNp)
    result, _ = call(caplog, update.ramsey_update, image("Q"), answer(entry([fit(1.0)], [0.9])))
    assert result == {"gate.R.Q.params.frequency": 4001000000.0}
