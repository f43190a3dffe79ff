"""powershift_update: the walk over the answer's own qubits, the key-point filter, the
3-point and all-points means, the [0.01, 0.9] fallback and naming by "image" position."""

import decimal
import inspect
import math

import numpy as np
import pytest

from update_readout_texts import PS
from update_support import Unshowable, UnshowableFloat, bad_value, call

NAN = float("nan")
INF = float("inf")


@pytest.fixture
def upd(caplog):
    import orvane.analysis.update as module
    return module


def image(*names):
    return {"image": {name: (None, None) for name in names}}


def answer(q_list, confs, keypoints_list):
    return {"results": [{"q_list": q_list, "confs": confs, "keypoints_list": keypoints_list}]}


def points(*amps):
    return [[4.0e9 + i, amp] for i, amp in enumerate(amps)]


def three(q):
    return ("debug", f"{q}{PS.ThreeFound}")


def all_points(q, n):
    return ("warning", f"{q}{PS.Found}{n}{PS.AllTail}")


def too_few(q, n):
    return ("warning", f"{q}{PS.Found}{n}{PS.TooFewTail}")


def low_conf(q, conf, threshold=0.5):
    return ("warning", f"{q}{PS.Conf}{conf}{PS.Less}{threshold}{PS.SkipTail}")


def fallback(q, mean, base=0.05):
    return ("warning", f"{q}{PS.Target}{mean:.4f}{PS.Fallback}{base}")


def info(name, conf, mean, target):
    return ("info", f"{PS.InfoHead}{name}{PS.InfoConf}{conf:.4f}{PS.InfoMean}{mean:.4f}{PS.InfoTarget}{target:.4f}")


def done(n):
    return ("info", f"{PS.DoneHead}{n}{PS.DoneTail}")


def test_signature_and_docstring(upd):
    fn = upd.powershift_update
    assert str(inspect.signature(fn)) == (
        "(data_converted, result: dict, file_idx: int = 0, conf_threshold: float = 0.5, base_amp: float = 0.05)"
    )
    assert fn.__doc__.startswith("\n    基于S21功率扫描（s21vsamp）结果更新腔/比特的AMP振幅参数\n    Args:\n")
    assert fn.__doc__.endswith("\n    Returns:\n        dict: 更新字典 {gate.R.比特名.params.amp: 目标振幅值}\n    ")


CASES = {
    # three valid points: the mean of the first two, with the debug line
    "three points": (
        image("Q1"),
        answer(["a"], [0.8], [points(0.2, 0.3, 0.5)]),
        {},
        {"gate.R.Q1.params.amp": 0.25},
        [three("a"), info("Q1", 0.8, 0.25, 0.25), done(1)],
    ),
    # two and four points: the mean of all, with the warning that names the count
    "two and four points": (
        image("Q1", "Q2"),
        answer(["a", "b"], [0.5, 0.9], [points(0.2, 0.4), points(0.1, 0.2, 0.3, 0.4)]),
        {},
        {"gate.R.Q1.params.amp": 0.3, "gate.R.Q2.params.amp": 0.25},
        [
            all_points("a", 2),
            info("Q1", 0.5, 0.3, 0.3),
            all_points("b", 4),
            info("Q2", 0.9, 0.25, 0.25),
            done(2),
        ],
    ),
    # tuples, single elements, negative and text amplitudes are dropped; 0 counts
    "dropped key points": (
        image("Q1", "Q2"),
        answer(
            ["a", "b"],
            [0.9, 0.9],
            [
                [(1, 0.3), [1], [1, -0.1], [1, "0.3"], [1, 0], [1, 0.4], [1, None], [1, NAN]],
                [(1, 0.3), [1, 0.2], [1, -0.2]],
            ],
        ),
        {},
        {"gate.R.Q1.params.amp": 0.2},
        [all_points("a", 2), info("Q1", 0.9, 0.2, 0.2), too_few("b", 1), done(1)],
    ),
    "no key points": (
        image("Q1"),
        answer(["a"], [0.9], [[]]),
        {},
        {},
        [too_few("a", 0), done(0)],
    ),
    # the fallback: 0.95 and 0.005 replaced; exactly 0.9 and 0.01 kept
    "fallback": (
        image("Q1", "Q2", "Q3", "Q4"),
        answer(
            ["a", "b", "c", "d"],
            [0.9] * 4,
            [points(0.95, 0.95), points(0.005, 0.005), points(0.9, 0.9), points(0.01, 0.01)],
        ),
        {},
        {
            "gate.R.Q1.params.amp": 0.05,
            "gate.R.Q2.params.amp": 0.05,
            "gate.R.Q3.params.amp": 0.9,
            "gate.R.Q4.params.amp": 0.01,
        },
        [
            all_points("a", 2),
            fallback("a", 0.95),
            info("Q1", 0.9, 0.95, 0.05),
            all_points("b", 2),
            fallback("b", 0.005),
            info("Q2", 0.9, 0.005, 0.05),
            all_points("c", 2),
            info("Q3", 0.9, 0.9, 0.9),
            all_points("d", 2),
            info("Q4", 0.9, 0.01, 0.01),
            done(4),
        ],
    ),
    # the gate: equal passes, lower is skipped with its own text
    "confidence gate": (
        image("Q1", "Q2"),
        answer(["a", "b"], [0.5, 0.4], [points(0.2, 0.4), points(0.2, 0.4)]),
        {},
        {"gate.R.Q1.params.amp": 0.3},
        [all_points("a", 2), info("Q1", 0.5, 0.3, 0.3), low_conf("b", "0.4000"), done(1)],
    ),
    # fewer image keys than answer qubits: the rest keep their own names
    "fewer image keys": (
        image("Q1"),
        answer(["a", "b"], [0.9, 0.9], [points(0.2, 0.4), points(0.2, 0.4)]),
        {},
        {"gate.R.Q1.params.amp": 0.3, "gate.R.b.params.amp": 0.3},
        [all_points("a", 2), info("Q1", 0.9, 0.3, 0.3), all_points("b", 2), info("b", 0.9, 0.3, 0.3), done(2)],
    ),
    # an image that is not a mapping renames nobody
    "image a list": (
        {"image": ["Q1", "Q2"]},
        answer(["a"], [0.9], [points(0.2, 0.4)]),
        {},
        {"gate.R.a.params.amp": 0.3},
        [all_points("a", 2), info("a", 0.9, 0.3, 0.3), done(1)],
    ),
    # coinciding final names: one key, the later value; the summary counts entries
    "coinciding names": (
        image("a"),
        answer(["x", "a"], [0.9, 0.9], [points(0.2, 0.4), points(0.6, 0.8)]),
        {},
        {"gate.R.a.params.amp": 0.7},
        [all_points("x", 2), info("a", 0.9, 0.3, 0.3), all_points("a", 2), info("a", 0.9, 0.7, 0.7), done(1)],
    ),
    # a non-text answer name goes into the key as its text
    "numbered qubit": (
        {},
        answer([7], [0.9], [points(0.2, 0.4)]),
        {"conf_threshold": 0.9, "base_amp": 0.1},
        {"gate.R.7.params.amp": 0.3},
        [all_points(7, 2), info(7, 0.9, 0.3, 0.3), done(1)],
    ),
    # mismatched lengths: nobody is updated
    "mismatch": (
        image("Q1", "Q2", "Q3"),
        answer(["a", "b", "c"], [0.9, 0.9], [points(0.2, 0.4)] * 3),
        {},
        {},
        [("error", PS.Mismatch)],
    ),
    "no qubits": (image("Q1"), {"results": [{"confs": [0.9]}]}, {}, {}, [("warning", PS.NoQubits)]),
    "q_list None": (image("Q1"), answer(None, [], []), {}, {}, [("warning", PS.NoQubits)]),
}


@pytest.mark.parametrize("name", list(CASES))
def test_cases(upd, caplog, name):
    data, result, kwargs, expected, lines = CASES[name]
    out, logs = call(caplog, upd.powershift_update, data, result, **kwargs)
    assert type(out) is dict
    assert list(out) == list(expected)
    for key, value in expected.items():
        assert out[key] == pytest.approx(value, abs=1e-15)
    assert logs == lines


def test_value_types(upd, caplog):
    base = 0.07
    result = answer(["a", "b"], [0.9, 0.9], [points(0.2, 0.4), points(0.95, 0.95)])
    out, _ = call(caplog, upd.powershift_update, image("Q1", "Q2"), result, base_amp=base)
    mean = out["gate.R.Q1.params.amp"]
    assert type(mean) is np.float64 and mean == np.mean([0.2, 0.4])
    assert out["gate.R.Q2.params.amp"] is base


def test_no_entry_at_file_idx(upd, caplog):
    out, logs = call(caplog, upd.powershift_update, image("Q1"), answer(["a"], [0.9], [points(0.2, 0.4)]), 2)
    assert out == {}
    assert len(logs) == 1 and logs[0][0] == "error" and "PowerShift" in logs[0][1]


# Bad per-qubit values: qubit "a" fails, "b" keeps its update, nothing raises.
BAD = [
    # (confidence, key points, kwargs, lines of "a")
    (NAN, points(0.2, 0.4), {}, [low_conf("a", "nan")]),
    (INF, points(0.2, 0.4), {}, [low_conf("a", "inf")]),
    # a confidence that cannot be compared with the threshold is no confidence
    (None, points(0.2, 0.4), {}, [bad_value("a", "None")]),
    ("0.9", points(0.2, 0.4), {}, [bad_value("a", "0.9")]),
    (0.9, None, {}, [too_few("a", 0)]),
    (0.9, 5, {}, [too_few("a", 0)]),
    (0.9, "0.3", {}, [too_few("a", 0)]),
    (0.9, points(INF, 0.4), {}, [all_points("a", 2), fallback("a", INF)]),
]


@pytest.mark.parametrize("conf, keypoints, kwargs, lines", BAD)
def test_bad_values(upd, caplog, conf, keypoints, kwargs, lines):
    result = answer(["a", "b"], [conf, 0.9], [keypoints, points(0.2, 0.4)])
    out, logs = call(caplog, upd.powershift_update, image("Q1", "Q2"), result, **kwargs)
    written = {"gate.R.Q2.params.amp": 0.30000000000000004}
    if lines[-1][1].startswith("a" + PS.Target):
        written = {"gate.R.Q1.params.amp": 0.05, **written}
        lines = lines + [info("Q1", 0.9, INF, 0.05)]
    assert out == written
    assert logs == lines + [all_points("b", 2), info("Q2", 0.9, 0.3, 0.3), done(len(written))]


# Confidences compared as `conf < conf_threshold` compares them: (confidence, its text
# in the line that shows it, accepted). What is no numbers.Real shows its plain text.
COMPARED = [
    (decimal.Decimal("0.9"), "0.9", True),
    (decimal.Decimal("0.1"), "0.1", False),
    (np.True_, "True", True),
    (np.False_, "False", False),
    (np.array(0.9), "0.9", True),
    (np.array(0.1), "0.1", False),
    (np.float32(0.9), "0.9000", True),
    # an infinity or NaN never passes
    (decimal.Decimal("Infinity"), "Infinity", False),
    (np.array(NAN), "nan", False),
]


@pytest.mark.parametrize("conf, shown, accepted", COMPARED, ids=repr)
def test_confidences_that_compare(upd, caplog, conf, shown, accepted):
    result = answer(["a", "b"], [conf, 0.9], [points(0.2, 0.4), points(0.2, 0.4)])
    out, logs = call(caplog, upd.powershift_update, image("Q1", "Q2"), result)
    tail = [all_points("b", 2), info("Q2", 0.9, 0.3, 0.3)]
    if accepted:
        assert list(out) == ["gate.R.Q1.params.amp", "gate.R.Q2.params.amp"]
        line = f"{PS.InfoHead}Q1{PS.InfoConf}{shown}{PS.InfoMean}0.3000{PS.InfoTarget}0.3000"
        assert logs == [all_points("a", 2), ("info", line), *tail, done(2)]
    else:
        assert list(out) == ["gate.R.Q2.params.amp"]
        assert logs == [low_conf("a", shown), *tail, done(1)]


def test_confidence_that_cannot_be_compared(upd, caplog):
    conf = decimal.Decimal("NaN")  # its comparisons raise
    result = answer(["a", "b"], [conf, 0.9], [points(0.2, 0.4), points(0.2, 0.4)])
    out, logs = call(caplog, upd.powershift_update, image("Q1", "Q2"), result)
    assert list(out) == ["gate.R.Q2.params.amp"]
    assert logs[0] == bad_value("a", "NaN")


def test_lines_never_raise(upd, caplog):
    # an answer qubit name and a fallback amplitude that cannot be shown: the
    # lines show object.__repr__, the keys take the image names
    qubit, base = Unshowable(), UnshowableFloat(0.05)
    result = answer([qubit, "b"], [0.9, 0.9], [points(0.95, 0.95), points(0.2, 0.4)])
    out, logs = call(caplog, upd.powershift_update, image("Q1", "Q2"), result, base_amp=base)
    assert list(out) == ["gate.R.Q1.params.amp", "gate.R.Q2.params.amp"]
    assert out["gate.R.Q1.params.amp"] is base
    q, b = object.__repr__(qubit), object.__repr__(base)
    assert logs == [
        all_points(q, 2),
        ("warning", f"{q}{PS.Target}0.9500{PS.Fallback}{b}"),
        ("info", f"{PS.InfoHead}Q1{PS.InfoConf}0.9000{PS.InfoMean}0.9500{PS.InfoTarget}{b}"),
        all_points("b", 2),
        info("Q2", 0.9, 0.3, 0.3),
        done(2),
    ]


@pytest.mark.parametrize("base", [True, np.True_])
def test_fallback_to_a_bool_writes_nothing(upd, caplog, base):
    result = answer(["a"], [0.9], [points(0.95, 0.95)])
    out, logs = call(caplog, upd.powershift_update, image("Q1"), result, base_amp=base)
    assert out == {}
    assert logs[-2:] == [bad_value("a", str(base)), done(0)]


@pytest.mark.parametrize("base", [NAN, INF, None, "0.05"])
def test_fallback_to_a_bad_base_writes_nothing(upd, caplog, base):
    result = answer(["a", "b"], [0.9, 0.9], [points(0.95, 0.95), points(0.2, 0.4)])
    out, logs = call(caplog, upd.powershift_update, image("Q1", "Q2"), result, base_amp=base)
    assert list(out) == ["gate.R.Q2.params.amp"]
    assert all(math.isfinite(v) for v in out.values())
    assert logs == [
        all_points("a", 2),
        fallback("a", 0.95, base),
        bad_value("a", format(base)),
        all_points("b", 2),
        info("Q2", 0.9, 0.3, 0.3),
        done(1),
    ]


def test_nan_conf_threshold_is_compared_as_written(upd, caplog):
    # 0.9 < nan is false: the qubit is not held back
    result = answer(["a"], [0.9], [points(0.2, 0.4)])
    out, logs = call(caplog, upd.powershift_update, image("Q1"), result, conf_threshold=NAN)
    assert out == {"gate.R.Q1.params.amp": pytest.approx(0.3)}
    assert logs == [all_points("a", 2), info("Q1", 0.9, 0.3, 0.3), done(1)]


def test_mean_is_looked_up_at_call_time(upd, caplog, monkeypatch):
    class FakeNp:
        @staticmethod
        def mean(values):
            return sum(values) * 10.0

    monkeypatch.setattr(upd, "np", FakeNp)
    out, _ = call(caplog, upd.powershift_update, image("Q1"), answer(["a"], [0.9], [points(0.02, 0.04)]))
    assert out == {"gate.R.Q1.params.amp": pytest.approx(0.6)}


def test_reading_errors_reach_the_caller(upd, caplog):
    def python_form(confs):
        return len(confs)

    with pytest.raises(TypeError) as expected:
        python_form(None)
    with pytest.raises(TypeError) as got:
        upd.powershift_update(image("Q1"), answer(["a"], None, [points(0.2, 0.4)]))
    assert str(got.value) == str(expected.value)
