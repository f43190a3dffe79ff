"""singleshot_update: the four readout keys per qubit, the gates on separation score,
phi and threshold, and the summary's dotted-name count."""

import inspect
import math

import pytest

from update_readout_texts import SS
from update_support import UnshowableFloat, call

NAN = float("nan")
INF = float("inf")


@pytest.fixture
def upd(caplog):
    import orvane.analysis.update as module
    return module


def image(*names):
    return {"image": {name: (None, None) for name in names}}


def answer(**fields):
    return {"results": [fields]}


def keys(q, threshold=None, phi=None, score=None):
    """The entries of one accepted qubit, in their order."""
    out = {}
    p = "gate.Measure." + q + ".params"
    if threshold is not None:
        out[p + ".threshold"] = threshold
    out[p + ".phi"] = phi
    out[p + ".signal"] = "state"
    out[p + ".PgPe"] = [1 - score, 1 - score]
    return out


def info(q, score, phi, threshold=None):
    line = f"{SS.InfoHead}{q}{SS.InfoScore}{score:.4f}{SS.InfoPhi}{phi:.5f}"
    if threshold is not None:
        line += f"{SS.InfoThreshold}{threshold:.5f}"
    return ("info", line)


def summary(params, qubits, total):
    return ("info", f"{SS.DoneHead}{params}{SS.DoneParams}{qubits}{SS.DoneQubits}{total}{SS.DoneTail}")


def invalid(q, value):
    return ("warning", f"{SS.Bit}{q}{SS.ScoreInvalid}{value}{SS.SkipTail}")


def bad_phi(q, value):
    return ("warning", f"{SS.Bit}{q}{SS.PhiInvalid}{value}{SS.SkipTail}")


def test_signature_and_docstring(upd):
    fn = upd.singleshot_update
    assert str(inspect.signature(fn)) == (
        "(data_converted, result: dict, file_idx: int = 0, visibility_threshold: float = 0.1)"
    )
    assert fn.__doc__.startswith("\n    根据Scatter实验结果更新量子比特测量参数（threshold/phi）\n    Args:\n")
    assert fn.__doc__.endswith("\n    Returns:\n        dict: 更新字典 {参数路径: 目标值}\n    ")
    assert fn.__module__ == "orvane.analysis.update"


CASES = {
    # one qubit: four keys in order, floats converted, PgPe = 1 - score twice
    "four keys": (
        image("Q1"),
        dict(sep_score_list=[0.75], phi_list=[1.2], threshold_list=[0.003]),
        {},
        keys("Q1", 0.003, 1.2, 0.75),
        [info("Q1", 0.75, 1.2, 0.003), summary(4, 1, 1)],
    ),
    # integer inputs: threshold and phi become floats, PgPe stays integer
    "integer score": (
        image("Q1"),
        dict(sep_score_list=[1], phi_list=[2], threshold_list=[3]),
        {},
        keys("Q1", 3.0, 2.0, 1),
        [info("Q1", 1, 2, 3), summary(4, 1, 1)],
    ),
    # thresholds shorter than the qubits: the second qubit gets no threshold key
    "short thresholds": (
        image("Q1", "Q2"),
        dict(sep_score_list=[0.75, 0.5], phi_list=[1.2, 0.3], threshold_list=[0.003]),
        {},
        {**keys("Q1", 0.003, 1.2, 0.75), **keys("Q2", None, 0.3, 0.5)},
        [info("Q1", 0.75, 1.2, 0.003), info("Q2", 0.5, 0.3), summary(7, 2, 2)],
    ),
    # names with dots count once, by the piece before their first dot
    "dotted names": (
        image("Q1.a", "Q1.b"),
        dict(sep_score_list=[0.5, 0.6], phi_list=[0.1, 0.2]),
        {},
        {**keys("Q1.a", None, 0.1, 0.5), **keys("Q1.b", None, 0.2, 0.6)},
        [info("Q1.a", 0.5, 0.1), info("Q1.b", 0.6, 0.2), summary(6, 1, 2)],
    ),
    # three qubits, two scores: index 2 is out of range; the total stays 3
    "out of range": (
        image("Q1", "Q2", "Q3"),
        dict(sep_score_list=[0.5, 0.6], phi_list=[0.1, 0.2]),
        {},
        {**keys("Q1", None, 0.1, 0.5), **keys("Q2", None, 0.2, 0.6)},
        [
            info("Q1", 0.5, 0.1),
            info("Q2", 0.6, 0.2),
            ("warning", f"{SS.Bit}Q3{SS.NoMatchMid}2{SS.NoMatchTail}"),
            summary(6, 2, 3),
        ],
    ),
    # a score equal to the threshold passes; just below it does not
    "threshold edge": (
        image("Q1", "Q2"),
        dict(sep_score_list=[0.1, 0.09994], phi_list=[0.0, 0.0]),
        {},
        keys("Q1", None, 0.0, 0.1),
        [
            info("Q1", 0.1, 0.0),
            ("warning", f"{SS.Bit}Q2{SS.Score}0.0999{SS.Less}0.1{SS.SkipTail}"),
            summary(3, 1, 2),
        ],
    ),
    # a list of names supplies the names and their order
    "names as a list": (
        {"image": ["B", "A"]},
        dict(sep_score_list=[0.5, 0.6], phi_list=[0.1, 0.2]),
        {},
        {**keys("B", None, 0.1, 0.5), **keys("A", None, 0.2, 0.6)},
        [info("B", 0.5, 0.1), info("A", 0.6, 0.2), summary(6, 2, 2)],
    ),
    # nothing accepted: the summary still comes, with 0 qubits
    "none accepted": (
        image("Q1"),
        dict(sep_score_list=[0.05], phi_list=[0.1]),
        {},
        {},
        [("warning", f"{SS.Bit}Q1{SS.Score}0.0500{SS.Less}0.1{SS.SkipTail}"), summary(0, 0, 1)],
    ),
    # no image, or an empty one
    "no image": (
        {},
        dict(sep_score_list=[0.5], phi_list=[0.1]),
        {},
        {},
        [("error", SS.NoQubits)],
    ),
    "empty image": (
        {"image": {}},
        dict(sep_score_list=[0.5], phi_list=[0.1]),
        {},
        {},
        [("error", SS.NoQubits)],
    ),
    # scores without phis: the four lengths, in the order scores, phis, thresholds, qubits
    "four lengths": (
        image("Q1", "Q2"),
        dict(sep_score_list=[0.5], threshold_list=[1, 2, 3]),
        {},
        {},
        [("warning", f"{SS.EmptyHead}1{SS.EmptyPhi}0{SS.EmptyThreshold}3{SS.EmptyQubits}2")],
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_cases(upd, caplog, name):
    data, fields, kwargs, expected, lines = CASES[name]
    out, logs = call(caplog, upd.singleshot_update, data, answer(**fields), **kwargs)
    assert type(out) is dict
    assert list(out.items()) == list(expected.items())
    for key, value in expected.items():
        if key.endswith(".PgPe"):
            assert [type(v) for v in out[key]] == [type(v) for v in value]
        else:
            assert type(out[key]) is type(value)
    assert logs == lines


def test_no_entry_at_file_idx(upd, caplog):
    out, logs = call(caplog, upd.singleshot_update, image("Q1"), answer(sep_score_list=[0.5]), 1)
    assert out == {}
    assert len(logs) == 1 and logs[0][0] == "error" and "Scatter" in logs[0][1]


class NanRsub(float):
    """A score whose 1 - score is NaN."""

    def __rsub__(self, other):
        return NAN


class NanFloat(int):
    """An int whose float() is NaN."""

    def __float__(self):
        return NAN


# Bad per-qubit values: each costs its own qubit only, none is written, none raises.
BAD = [
    # (score, phi, threshold, expected warning of Q1 or None when Q1 is kept)
    (NAN, 0.1, None, invalid("Q1", "nan")),
    (INF, 0.1, None, invalid("Q1", "inf")),
    (-INF, 0.1, None, invalid("Q1", "-inf")),
    (None, 0.1, None, invalid("Q1", "None")),
    ("0.5", 0.1, None, invalid("Q1", "0.5")),
    (1.5, 0.1, None, invalid("Q1", "1.5")),  # 1 - score must be a probability
    (-0.25, 0.1, None, invalid("Q1", "-0.25")),
    (2, 0.1, None, invalid("Q1", "2")),
    (10**30, 0.1, None, invalid("Q1", str(10**30))),
    (0.5, NAN, None, bad_phi("Q1", "nan")),
    (0.5, INF, None, bad_phi("Q1", "inf")),
    (0.5, None, None, bad_phi("Q1", "None")),
    (0.5, "x", None, bad_phi("Q1", "x")),
    (0.5, 0.1, NAN, None),
    (0.5, 0.1, INF, None),
    (0.5, 0.1, "0.3", None),
    (0.5, 0.1, [0.3], None),
    # the values written are 1 - score, float(phi) and float(threshold)
    (NanRsub(0.5), NanFloat(1), NanFloat(1), invalid("Q1", "0.5")),
    (0.5, NanFloat(1), None, bad_phi("Q1", "1")),
    (0.5, 0.1, NanFloat(1), None),
]


@pytest.mark.parametrize("score, phi, threshold, warning", BAD)
def test_bad_values(upd, caplog, score, phi, threshold, warning):
    fields = dict(
        sep_score_list=[score, 0.6],
        phi_list=[phi, 0.2],
        threshold_list=[threshold, 0.004],
    )
    out, logs = call(caplog, upd.singleshot_update, image("Q1", "Q2"), answer(**fields))
    good = keys("Q2", 0.004, 0.2, 0.6)
    if warning is None:
        # the threshold is not written and not shown; the rest of Q1 stands
        assert list(out.items()) == list({**keys("Q1", None, 0.1, 0.5), **good}.items())
        assert logs == [info("Q1", 0.5, 0.1), info("Q2", 0.6, 0.2, 0.004), summary(7, 2, 2)]
    else:
        assert list(out.items()) == list(good.items())
        assert logs == [warning, info("Q2", 0.6, 0.2, 0.004), summary(4, 1, 2)]
    for value in out.values():
        if isinstance(value, float):
            assert math.isfinite(value)


def test_lines_never_raise(upd, caplog):
    # a threshold and a phi that cannot be shown: each line shows object.__repr__
    visibility, phi = UnshowableFloat(0.7), UnshowableFloat(0.2)
    fields = dict(sep_score_list=[0.5, 0.8], phi_list=[0.1, phi])
    out, logs = call(caplog, upd.singleshot_update, image("Q1", "Q2"), answer(**fields), visibility_threshold=visibility)
    assert list(out.items()) == list(keys("Q2", None, 0.2, 0.8).items())
    assert type(out["gate.Measure.Q2.params.phi"]) is float
    assert logs == [
        ("warning", f"{SS.Bit}Q1{SS.Score}0.5000{SS.Less}{object.__repr__(visibility)}{SS.SkipTail}"),
        ("info", f"{SS.InfoHead}Q2{SS.InfoScore}0.8000{SS.InfoPhi}{object.__repr__(phi)}"),
        summary(3, 1, 2),
    ]


def test_nan_visibility_threshold_is_compared_as_written(upd, caplog):
    # 0.5 < nan is false: the qubit is not held back
    out, logs = call(
        caplog,
        upd.singleshot_update,
        image("Q1"),
        answer(sep_score_list=[0.5], phi_list=[0.1]),
        visibility_threshold=NAN,
    )
    assert out == {"gate.Measure.Q1.params.phi": 0.1, "gate.Measure.Q1.params.signal": "state",
                   "gate.Measure.Q1.params.PgPe": [0.5, 0.5]}
    assert logs == [info("Q1", 0.5, 0.1), summary(3, 1, 1)]


def test_subclasses_and_bool_score(upd, caplog):
    class Image(dict):
        pass

    class Answer(dict):
        pass

    class Entry(dict):
        pass

    data = {"image": Image(Q1=None)}
    result = Answer(results=[Entry(sep_score_list=[True], phi_list=[0.5])])
    out, _ = call(caplog, upd.singleshot_update, data, result)
    assert out == keys("Q1", None, 0.5, True)
    assert out["gate.Measure.Q1.params.PgPe"] == [0, 0]


def test_module_names_are_looked_up_at_call_time(upd, caplog, monkeypatch):
    seen = []

    def fake_validate(result, file_idx, exp_name):
        seen.append(exp_name)
        return {"sep_score_list": [0.5], "phi_list": [0.1]}

    monkeypatch.setattr(upd, "validate_result", fake_validate)
    out, _ = call(caplog, upd.singleshot_update, image("Q1"), None, 3)
    assert seen == ["Scatter"]
    assert out == keys("Q1", None, 0.1, 0.5)


def test_reading_errors_reach_the_caller(upd, caplog):
    def python_form():
        return None.get("image", [])

    with pytest.raises(AttributeError) as expected:
        python_form()
    with pytest.raises(AttributeError) as got:
        upd.singleshot_update(None, answer(sep_score_list=[0.5], phi_list=[0.1]))
    assert str(got.value) == str(expected.value)


def test_isfinite_is_the_modules_np(upd, caplog, monkeypatch):
    # np is looked up at every test, so a replaced np decides (plain floats included)
    seen = []

    class FakeNp:
        @staticmethod
        def isfinite(value):
            seen.append(value)
            return value != 0.2

    monkeypatch.setattr(upd, "np", FakeNp)
    fields = dict(sep_score_list=[0.5, 0.6], phi_list=[0.2, 0.3], threshold_list=[0.004, 7])
    out, logs = call(caplog, upd.singleshot_update, image("Q1", "Q2"), answer(**fields))
    assert seen == [0.5, 0.2, 0.6, 0.3, 7]
    assert list(out.items()) == list(keys("Q2", 7.0, 0.3, 0.6).items())
    assert logs[0] == bad_phi("Q1", "0.2")


def test_a_function_that_only_looks_like_numpys_isfinite_is_called(upd, caplog, monkeypatch):
    # a class can take the name of numpy's ufunc type, and its instance the name
    # isfinite: the function is still what decides, for plain floats too
    class Impostor:
        def __init__(self):
            self.__name__ = "isfinite"
            self.seen = []

        def __call__(self, value):
            self.seen.append(value)
            return False

    Impostor.__name__ = "numpy.ufunc"
    impostor = Impostor()

    class FakeNp:
        isfinite = impostor

    monkeypatch.setattr(upd, "np", FakeNp)
    out, logs = call(caplog, upd.singleshot_update, image("Q1"), answer(sep_score_list=[0.5], phi_list=[0.2]))
    assert out == {} and impostor.seen == [0.5]
    assert logs[0] == invalid("Q1", "0.5")


def test_numpy_decides_for_ints(upd, caplog):
    # an int threshold goes to numpy's isfinite, which accepts it
    out, _ = call(
        caplog, upd.singleshot_update, image("Q1"), answer(sep_score_list=[0], phi_list=[-3], threshold_list=[2]),
        visibility_threshold=0,
    )
    assert list(out.items()) == list(keys("Q1", 2.0, -3.0, 0).items())
