"""The updaters call built-in names (len, list, isinstance, dict, float, int, enumerate,
min, max, sorted, zip) as their Python statements would: looked up in the module first,
then in the built-ins the module's functions captured, never in the caller's."""

import builtins

import pytest
from update_support import answer, image, per_qubit_answer

import orvane.analysis.update as update

S21MULTI = answer({"status": "success", "peaks": [[1, 2, 3]], "confs": [[0.9, 0.9, 0.9]],
                   "freqs_list": [[6.5e9, 5.5e9, 6e9]]})


def recorder(name, calls, answer=None):
    own = getattr(builtins, name)

    def rebound(*args, **kwargs):
        calls.append(name)
        return own(*args, **kwargs) if answer is None else answer(*args, **kwargs)

    return rebound


def optpipulse():
    return update.optpipulse_update(image("A", "B"), per_qubit_answer("optpipulse_update", [[0.5], [0.25]], [[0.9], [0.9]]))


def drag():
    return update.drag_update(image("A"), per_qubit_answer("drag_update", [[0.1, 0.2]], [[0.8, 0.95]]))


def delta_done_count(caplog):
    import logging

    caplog.set_level(logging.INFO)
    caplog.clear()
    update.delta_update(image("A"), per_qubit_answer("delta_update", [[0.5]], [[0.9]]))
    return [r.getMessage() for r in caplog.records][-1]


def singleshot():
    return update.singleshot_update(image("A"), answer({"sep_score_list": [1], "phi_list": [1], "threshold_list": [2]}))


def s21multi(**kwargs):
    return update.s21multi_update(S21MULTI, **kwargs)


def powershift():
    return update.powershift_update(
        image("Q7"), answer({"q_list": ["q"], "confs": [0.9], "keypoints_list": [[[1, 0.2], [2, 0.4]]]})
    )


def float_class(calls):
    class Float(float):
        def __new__(cls, value):
            calls.append("float")
            return float.__new__(cls, 0.25)

    return Float


def class_in_place(name, other):
    def make(calls):
        calls.append(name)  # a class name: read by isinstance, never called
        return other

    return make


# name, what takes its place (made with the list of calls), the operation, what it
# gives with the name rebound
CASES = [
    ("len", lambda calls: recorder("len", calls, lambda obj: 7), delta_done_count,
     "Delta参数更新完成，共更新7个比特"),
    ("list", lambda calls: recorder("list", calls, lambda keys: builtins.list(reversed(builtins.list(keys)))),
     optpipulse, {"gate.R.B.params.amp": 0.2 * 0.5, "gate.R.A.params.amp": 0.2 * 0.25}),
    ("isinstance", lambda calls: recorder("isinstance", calls, lambda obj, cls: False), s21multi, {}),
    ("dict", class_in_place("dict", tuple), powershift, {"gate.R.q.params.amp": 0.30000000000000004}),
    ("float", float_class, singleshot,
     {"gate.Measure.A.params.threshold": 0.25, "gate.Measure.A.params.phi": 0.25,
      "gate.Measure.A.params.signal": "state", "gate.Measure.A.params.PgPe": [0, 0]}),
    ("int", class_in_place("int", str), s21multi, {}),
    ("enumerate", lambda calls: recorder("enumerate", calls, lambda items: builtins.enumerate(items, 1)),
     optpipulse, {"gate.R.A.params.amp": 0.2 * 0.25}),
    ("max", lambda calls: recorder("max", calls, builtins.min), drag, {"gate.R.A.params.beta": 0.1}),
    ("min", lambda calls: recorder("min", calls, lambda *values: 1), s21multi, {"gate.R.Q1.params.freq_0": 6.5e9}),
    ("sorted", lambda calls: recorder("sorted", calls, lambda items, key: builtins.sorted(items, key=key, reverse=True)),
     s21multi, {"gate.R.Q1.params.freq_0": 6.5e9, "gate.R.Q2.params.freq_1": 6e9, "gate.R.Q3.params.freq_2": 5.5e9}),
    ("zip", lambda calls: recorder("zip", calls), s21multi,
     {"gate.R.Q1.params.freq_0": 5.5e9, "gate.R.Q2.params.freq_1": 6e9, "gate.R.Q3.params.freq_2": 6.5e9}),
]


@pytest.mark.parametrize("name, make, operation, rebound_gives", CASES, ids=[c[0] for c in CASES])
def test_builtin_names_are_module_names_first(name, make, operation, rebound_gives, monkeypatch, request):
    run = (lambda: operation(request.getfixturevalue("caplog"))) if operation is delta_done_count else operation
    plain = run()
    calls = []
    monkeypatch.setattr(update, name, make(calls), raising=False)
    assert run() == rebound_gives
    assert calls and all(called == name for called in calls)
    monkeypatch.delattr(update, name)
    assert run() == plain


def test_the_callers_builtins_are_not_the_updaters():
    # The updaters' built-ins are their module's, captured when they were made; a
    # caller evaluating with no built-ins at all still gets the plain answer.
    namespace = {"__builtins__": {}, "update": update, "image": image, "per_qubit_answer": per_qubit_answer}
    source = ("update.optpipulse_update(image('A', 'B'),"
              " per_qubit_answer('optpipulse_update', [[0.5], [0.25]], [[0.9], [0.9]]))")
    assert eval(source, namespace) == optpipulse()
    namespace = {"__builtins__": {}, "update": update, "S21MULTI": S21MULTI}
    assert eval("update.s21multi_update(S21MULTI)", namespace) == s21multi()
