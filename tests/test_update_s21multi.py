"""s21multi_update: trace-0 pairing, band and confidence filter, the max_n cut in answer
order, the stable sort by frequency, the argument checks and the shared default names."""

import inspect
import logging
import math
import time

import pytest

from update_readout_texts import DEFAULT_NAMES, MS
from update_support import Unshowable, bad_value, call, outcome, twin

NAN = float("nan")
INF = float("inf")


@pytest.fixture
def upd(caplog):
    import orvane.analysis.update as module
    return module


def answer(peaks, confs, freqs, status="success"):
    return {"results": [{"status": status, "peaks": [peaks], "confs": [confs], "freqs_list": [freqs]}]}


START = ("info", MS.Start)


def count(n):
    return ("info", f"{MS.Count}{n}")


def assigned(name, idx, peak, conf, freq):
    return ("info", f"{MS.InfoHead}{name}{MS.InfoIndex}{idx}{MS.InfoPeak}{peak}{MS.InfoConf}{conf:.6f}"
                    f"{MS.InfoFreq}{freq / 1000000000:.2f}{MS.InfoTail}")


def done(n):
    return ("info", f"{MS.DoneHead}{n}{MS.DoneTail}")


def outside(idx, peak, ghz, above=True):
    band = MS.AboveBand if above else MS.BelowBand
    return ("error", f"{MS.PeakHead}{idx}{band}{peak}{MS.Freq}{ghz}{MS.BandTail}")


class Claims(float):
    """A confidence whose `>=` and `<` both answer `claim`."""

    claim = True

    def __ge__(self, other):
        return self.claim

    def __lt__(self, other):
        return self.claim


class ClaimsNot(Claims):
    claim = False


def nothing(threshold=0.8):
    return ("warning", f"{MS.NoneValidHead}{threshold}{MS.NoneValidTail}")


def test_signature_and_docstring(upd):
    fn = upd.s21multi_update
    assert str(inspect.signature(fn)) == (
        "(result: dict, file_idx: int = 0, conf_threshold: float = 0.8, top_n: int = 13, "
        "MIN_FREQ: float = 5000000000, MAX_FREQ: float = 7000000000, qubits_lists: list = "
        + repr(DEFAULT_NAMES)
        + ")"
    )
    assert fn.__doc__.startswith("\n    处理S21全扫描的多峰数据，更新读取腔频率参数\n    Args:\n")
    assert fn.__doc__.endswith("\n    Returns:\n        dict: 更新字典 {参数路径: 频率值(Hz)}\n    ")


CASES = {
    # the example: one entry; the second peak dropped silently, the third above the band
    "example": (
        answer([10, 20, 30], [0.9, 0.5, 0.95], [5.2e9, 6.1e9, 7.3e9]),
        {},
        {"gate.R.Q1.params.freq_0": 5.2e9},
        [START, count(3), outside(2, 30, "7.30"), assigned("Q1", 0, 10, 0.9, 5.2e9), done(1)],
    ),
    # ascending frequency decides the names; the info lines carry the new indexes
    "reordered": (
        answer([10, 20], [0.9, 0.95], [6.5e9, 5.5e9]),
        {},
        {"gate.R.Q1.params.freq_0": 5.5e9, "gate.R.Q2.params.freq_1": 6.5e9},
        [START, count(2), assigned("Q1", 0, 20, 0.95, 5.5e9), assigned("Q2", 1, 10, 0.9, 6.5e9), done(2)],
    ),
    # top_n cuts in answer order before the sort: 6.0e9 (third) never comes in
    "top_n cut first": (
        answer([1, 2, 3], [0.9, 0.9, 0.9], [6.5e9, 5.5e9, 6.0e9]),
        {"top_n": 2},
        {"gate.R.Q1.params.freq_0": 5.5e9, "gate.R.Q2.params.freq_1": 6.5e9},
        [START, count(3), assigned("Q1", 0, 2, 0.9, 5.5e9), assigned("Q2", 1, 1, 0.9, 6.5e9), done(2)],
    ),
    # two names, five accepted peaks: the first two in answer order
    "two names": (
        answer([1, 2, 3, 4, 5], [0.9] * 5, [6.4e9, 6.3e9, 5.1e9, 5.2e9, 5.3e9]),
        {"qubits_lists": ["A", "B"]},
        {"gate.R.A.params.freq_0": 6.3e9, "gate.R.B.params.freq_1": 6.4e9},
        [START, count(5), assigned("A", 0, 2, 0.9, 6.3e9), assigned("B", 1, 1, 0.9, 6.4e9), done(2)],
    ),
    # bounds and threshold are inclusive; ints stay ints
    "edges": (
        answer([1, 2], [0.8, 1], [7000000000, 5000000000]),
        {},
        {"gate.R.Q1.params.freq_0": 5000000000, "gate.R.Q2.params.freq_1": 7000000000},
        [
            START,
            count(2),
            assigned("Q1", 0, 2, 1, 5000000000),
            assigned("Q2", 1, 1, 0.8, 7000000000),
            done(2),
        ],
    ),
    # traces of lengths 3, 2 and 4: two triples
    "shortest trace": (
        answer([1, 2, 3], [0.9, 0.9], [5.5e9, 5.6e9, 5.7e9, 5.8e9]),
        {},
        {"gate.R.Q1.params.freq_0": 5.5e9, "gate.R.Q2.params.freq_1": 5.6e9},
        [START, count(2), assigned("Q1", 0, 1, 0.9, 5.5e9), assigned("Q2", 1, 2, 0.9, 5.6e9), done(2)],
    ),
    # equal frequencies keep their answer order
    "stable": (
        answer([1, 2, 3], [0.9, 0.9, 0.9], [6e9, 5e9, 6e9]),
        {},
        {"gate.R.Q1.params.freq_0": 5e9, "gate.R.Q2.params.freq_1": 6e9, "gate.R.Q3.params.freq_2": 6e9},
        [
            START,
            count(3),
            assigned("Q1", 0, 2, 0.9, 5e9),
            assigned("Q2", 1, 1, 0.9, 6e9),
            assigned("Q3", 2, 3, 0.9, 6e9),
            done(3),
        ],
    ),
    # a text frequency, a None confidence: dropped without a line; below the band: a line
    "dropped": (
        answer([1, 2, 3], [0.9, None, 0.9], ["5.5e9", 5.5e9, 4.9e9]),
        {},
        {},
        [START, count(3), outside(2, 3, "4.90", above=False), nothing()],
    ),
    # an infinite band holds an infinite frequency: dropped silently when its
    # confidence fails; accepted, but never written, when it passes
    "infinite band, confidence fails": (
        answer([1, 2], [0.5, 0.9], [INF, 6e9]),
        {"MAX_FREQ": INF},
        {"gate.R.Q1.params.freq_0": 6e9},
        [START, count(2), assigned("Q1", 0, 2, 0.9, 6e9), done(1)],
    ),
    "infinite band, confidence passes": (
        answer([1, 2], [0.9, 0.9], [INF, 6e9]),
        {"MAX_FREQ": INF},
        {"gate.R.Q1.params.freq_0": 6e9},
        [START, count(2), assigned("Q1", 0, 2, 0.9, 6e9), bad_value("Q2", "inf"), done(1)],
    ),
    # the confidence gate is `c >= conf_threshold` as the confidence answers it
    "confidence's own >=": (
        answer([1, 2], [Claims(0.5), ClaimsNot(0.9)], [6e9, 5.5e9]),
        {},
        {"gate.R.Q1.params.freq_0": 6e9},
        [START, count(2), assigned("Q1", 0, 1, 0.5, 6e9), done(1)],
    ),
    # the band's texts name 5 and 7 GHz whatever the bounds
    "own band": (
        answer([1, 2], [0.9, 0.9], [3e9, 8e9]),
        {"MIN_FREQ": 4e9, "MAX_FREQ": 7.5e9},
        {},
        [START, count(2), outside(0, 1, "3.00", above=False), outside(1, 2, "8.00"), nothing()],
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_cases(upd, caplog, name):
    result, kwargs, expected, lines = CASES[name]
    out, logs = call(caplog, upd.s21multi_update, result, **kwargs)
    assert type(out) is dict
    assert list(out.items()) == list(expected.items())
    assert [type(v) for v in out.values()] == [type(v) for v in expected.values()]
    assert logs == lines


GOOD = answer([10], [0.9], [5.5e9])
RANGE_ERROR = "conf_threshold超出范围[0, 1]：1.5"

ARGUMENTS = [
    ({"qubits_lists": ("Q1",)}, [("error", MS.BadNames)]),
    ({"qubits_lists": []}, [("error", MS.BadNames)]),
    ({"top_n": 0}, [("error", f"{MS.TopNHead}0{MS.TopNTail}")]),
    ({"top_n": -1}, [("error", f"{MS.TopNHead}-1{MS.TopNTail}")]),
    ({"top_n": 2.0}, [("error", f"{MS.TopNHead}2.0{MS.TopNTail}")]),
    ({"top_n": None}, [("error", f"{MS.TopNHead}None{MS.TopNTail}")]),
    ({"conf_threshold": 1.5}, [("error", RANGE_ERROR)]),
]


@pytest.mark.parametrize("kwargs, lines", ARGUMENTS)
def test_argument_checks(upd, caplog, kwargs, lines):
    out, logs = call(caplog, upd.s21multi_update, GOOD, **kwargs)
    assert out == {}
    assert logs == lines


def test_nan_conf_threshold_is_refused(upd, caplog):
    out, logs = call(caplog, upd.s21multi_update, GOOD, conf_threshold=NAN)
    assert out == {} and [level for level, _ in logs] == ["error"]


@pytest.mark.parametrize("top_n, n", [(True, 1), (1, 1), (10**30, 2)])
def test_top_n_accepted(upd, caplog, top_n, n):
    out, logs = call(caplog, upd.s21multi_update, answer([1, 2], [0.9, 0.9], [6e9, 5e9]), top_n=top_n)
    assert len(out) == n
    assert logs[-1] == done(n)


def test_conf_threshold_one_passes(upd, caplog):
    out, _ = call(caplog, upd.s21multi_update, answer([1, 2], [1, 0.99], [6e9, 5e9]), conf_threshold=1)
    assert out == {"gate.R.Q1.params.freq_0": 6e9}


STRUCTURE = [
    # (per-file entry, lines after the start line)
    ({"status": "failed"}, [("error", f"{MS.StatusHead}0{MS.StatusMid}failed{MS.StatusTail}")]),
    ({}, [("error", f"{MS.StatusHead}0{MS.StatusMid}None{MS.StatusTail}")]),
    ({"status": "success", "peaks": [1, 2], "confs": [[0.9]], "freqs_list": [[5.5e9]]}, [("warning", MS.BadLists)]),
    ({"status": "success", "peaks": [[1]], "confs": [], "freqs_list": [[5.5e9]]}, [("warning", MS.BadLists)]),
    ({"status": "success", "peaks": [[1]], "confs": [[0.9]]}, [("warning", MS.BadLists)]),
    ({"status": "success", "peaks": ([1],), "confs": [[0.9]], "freqs_list": [[5.5e9]]}, [("warning", MS.BadLists)]),
]


@pytest.mark.parametrize("entry, lines", STRUCTURE)
def test_structure(upd, caplog, entry, lines):
    out, logs = call(caplog, upd.s21multi_update, {"results": [entry]})
    assert out == {}
    assert logs == [START] + lines


def test_no_entry_at_file_idx(upd, caplog):
    out, logs = call(caplog, upd.s21multi_update, GOOD, 1)
    assert out == {}
    assert logs[0] == START and len(logs) == 2 and "S21multi_scan" in logs[1][1]


# Bad per-peak values: none crashes, none is written, the good peak keeps its update.
BAD = [
    # (position, confidence, frequency, kwargs, lines for the bad peak at index 0)
    (1, NAN, 5.5e9, {}, []),
    (1, INF, 5.5e9, {}, []),
    (1, "0.9", 5.5e9, {}, []),
    (1, 0.9, NAN, {}, [outside(0, 1, "nan")]),
    (1, 0.9, INF, {}, [outside(0, 1, "inf")]),
    (1, 0.9, -INF, {}, [outside(0, 1, "-inf", above=False)]),
    (1, 0.9, None, {}, []),
    (1, 0.9, True, {"MIN_FREQ": 0}, []),  # a bool is no frequency
]


@pytest.mark.parametrize("peak, conf, freq, kwargs, lines", BAD)
def test_bad_values(upd, caplog, peak, conf, freq, kwargs, lines):
    result = answer([peak, 2], [conf, 0.9], [freq, 6e9])
    out, logs = call(caplog, upd.s21multi_update, result, **kwargs)
    assert out == {"gate.R.Q1.params.freq_0": 6e9}
    assert logs == [START, count(2)] + lines + [assigned("Q1", 0, 2, 0.9, 6e9), done(1)]


@pytest.mark.parametrize("peak", [None, "p7", [1]])
def test_position_without_format_keeps_updates(upd, caplog, peak):
    out, logs = call(caplog, upd.s21multi_update, answer([1, peak], [0.9, 0.9], [5e9, 6e9]))
    assert out == {"gate.R.Q1.params.freq_0": 5e9, "gate.R.Q2.params.freq_1": 6e9}
    assert logs[3] == (
        "info",
        f"{MS.InfoHead}Q2{MS.InfoIndex}1{MS.InfoPeak}{peak}{MS.InfoConf}0.900000{MS.InfoFreq}6.00{MS.InfoTail}",
    )


def test_positions_that_cannot_be_shown_keep_updates(upd, caplog):
    bad = Unshowable()
    out, logs = call(caplog, upd.s21multi_update, answer([bad, bad], [0.9, 0.9], [8e9, 6e9]))
    assert out == {"gate.R.Q1.params.freq_0": 6e9}
    shown = object.__repr__(bad)
    assert logs == [START, count(2), outside(0, shown, "8.00"), assigned("Q1", 0, shown, 0.9, 6e9), done(1)]


@pytest.mark.parametrize("found", [None, 1.0, -1, 1, 10**30, True], ids=repr)
def test_max_n_cuts_as_a_slice_does(upd, caplog, monkeypatch, found):
    # valid_data[:max_n] with whatever min() gives: None keeps every peak, a float is
    # refused with the slice's own error
    monkeypatch.setattr(upd, "min", lambda *args: found, raising=False)
    freqs = [6.5e9, 5.5e9, 6e9]
    result = answer([1, 2, 3], [0.9] * 3, freqs)
    try:
        kept = sorted(freqs[:found])
    except TypeError as exc:
        with pytest.raises(TypeError) as info:
            upd.s21multi_update(result)
        assert str(info.value) == str(exc)
        return
    out, logs = call(caplog, upd.s21multi_update, result)
    assert list(out.values()) == kept and logs[-1] == done(len(kept))


def test_default_names_shared_and_unchanged(upd, caplog):
    default = upd.s21multi_update.__defaults__[-1]
    assert default == DEFAULT_NAMES
    out, _ = call(caplog, upd.s21multi_update, answer(list(range(15)), [0.9] * 15, [5e9 + i for i in range(15)]))
    assert list(out) == [f"gate.R.{name}.params.freq_{i}" for i, name in enumerate(DEFAULT_NAMES)]
    assert upd.s21multi_update.__defaults__[-1] is default
    assert default == DEFAULT_NAMES


def test_bounds_that_cannot_compare_reach_the_caller(upd, caplog):
    def python_form(bound, freq):
        return bound <= freq

    with pytest.raises(TypeError) as expected:
        python_form("5e9", 5.5e9)
    with pytest.raises(TypeError) as got:
        upd.s21multi_update(GOOD, MIN_FREQ="5e9")
    assert str(got.value) == str(expected.value)


# --- the order of frequency, as sorted() gives it ------------------------------------------


class Everything:
    """A band bound that holds every frequency (`<=` and `>=` answer True), so that NaN
    and ints beyond the float range reach the sort."""

    def __le__(self, other):
        return True

    def __ge__(self, other):
        return True


ORDERS = {
    "descending": [6.9e9 - 1e7 * i for i in range(40)],
    "ascending": [5.1e9 + 1e7 * i for i in range(40)],
    "ties": [6e9, 5.5e9, 6e9, 5.5e9, 6e9, 5e9, 5e9],
    "int and float": [6000000001, 6.000000001e9, 5500000000, 5.5e9, 6000000000, 5999999999.5, 5500000001],
    "runs": [5.1e9, 5.2e9, 5.3e9, 6.9e9, 6.8e9, 6.7e9, 6.7e9, 5.0e9, 6.0e9, 5.9e9],
    "nan": [6e9, NAN, 5.5e9, NAN, 5e9, 6.5e9, NAN],
    "beyond floats": [2**63 + 1, 2.0**63, 2**63, 6e9, 10**400, 2**63 + 1],
}


@pytest.mark.parametrize("order", list(ORDERS))
def test_frequency_order_is_sorted_order(upd, caplog, order):
    # positions and confidences tell peaks of equal frequency apart in the lines
    freqs = ORDERS[order]
    n = len(freqs)
    result = answer(list(range(n)), [0.9 + 0.001 * i for i in range(n)], freqs)
    kwargs = dict(top_n=n, qubits_lists=[f"Q{i}" for i in range(n)], MIN_FREQ=Everything(), MAX_FREQ=Everything())
    got = outcome(caplog, upd.s21multi_update, result, **kwargs)
    assert got == outcome(caplog, twin("s21multi_update"), result, **kwargs)
    assert got[0] == "ok" and got[1]


def test_descending_frequencies_sort_in_n_log_n(upd, caplog):
    # descending, as a scan lists its peaks: 8 times the peaks take about 10
    # times as long (n log n), not 64 times (a sort that moves O(i) items per
    # insert took 37 times as long here). The updater is timed against itself,
    # so an instrumented build or a busy machine changes both sides alike.
    import time

    caplog.set_level(logging.WARNING)
    best = {}
    for n in (2000, 16000):
        result = answer(list(range(n)), [0.9] * n, [6.9e9 - 1e5 * i for i in range(n)])
        kwargs = dict(top_n=n, qubits_lists=[f"Q{i}" for i in range(n)])
        assert upd.s21multi_update(result, **kwargs) == twin("s21multi_update")(result, **kwargs)
        best[n] = math.inf
        for _ in range(5):
            start = time.perf_counter()
            upd.s21multi_update(result, **kwargs)
            best[n] = min(best[n], time.perf_counter() - start)
    assert best[16000] <= 20 * best[2000], best
