"""The ten updaters of orvane.analysis.update, each over a valid answer (their order in
the module: test_update_module)."""

import decimal
import fractions
import math
import numbers

import numpy as np
import pytest
import update_texts as T
from conftest import python_error
from update_support import SIX, Unshowable, answer, assert_no_references_left, bad_value, below, bounds_warning
from update_support import call, image, outcome, per_qubit_answer, twin, without_info

import orvane.analysis.update as update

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

MEASURE = "gate.Measure.Q1.params"

# name -> (arguments, keys of the result in order)
VALID = {
    **{name: ((image("Q1"), per_qubit_answer(name, [[0.5]], [[0.9]])), [spec["key"].format("Q1")])
       for name, spec in SIX.items()},
    "ramsey_update": (
        (image("Q1"), answer({"status": "success", "params_list": [[0, 0, 0, 2 * math.pi * 2.5e6]], "r2_list": [0.9]})),
        ["gate.R.Q1.params.frequency"],
    ),
    "singleshot_update": (
        (image("Q1"), answer({"sep_score_list": [0.75], "phi_list": [1.2], "threshold_list": [0.003]})),
        [MEASURE + ".threshold", MEASURE + ".phi", MEASURE + ".signal", MEASURE + ".PgPe"],
    ),
    "s21multi_update": (
        (answer({"status": "success", "peaks": [[10]], "confs": [[0.9]], "freqs_list": [[5.2e9]]}),),
        ["gate.R.Q1.params.freq_0"],
    ),
    "powershift_update": (
        (image("Q1"), answer({"q_list": ["q"], "confs": [0.9], "keypoints_list": [[[1, 0.2], [2, 0.4]]]})),
        ["gate.R.Q1.params.amp"],
    ),
}


@pytest.mark.parametrize("name", UPDATERS)
def test_each_updater_over_a_valid_answer(name, caplog):
    fn = getattr(update, name)
    assert fn.__name__ == name and fn.__module__ == "orvane.analysis.update"
    args, keys = VALID[name]
    out, lines = call(caplog, fn, *args)
    assert type(out) is dict and list(out) == keys
    assert not [line for line in lines if line[0] == "error"]


def test_readout_updaters_leave_no_references_behind():
    nan = float("nan")
    data = image("A", "B.c", "D")
    calls = [
        (update.singleshot_update, (data, answer({"sep_score_list": [0.75, nan, 1], "phi_list": [1.2, 0.1, "x"],
                                                   "threshold_list": [0.003, nan]}))),
        (update.singleshot_update, (data, answer({"sep_score_list": [0.5], "phi_list": [0.1], "threshold_list": None}))),
        (update.s21multi_update, (answer({"status": "success", "peaks": [[1, None, 3, 4]], "confs": [[0.9, 0.9, nan, 0.95]],
                                          "freqs_list": [[6.5e9, 5.5e9, 6e9, 8e9]]}),)),
        (update.s21multi_update, (answer({"status": "success", "peaks": [[1]], "confs": [[0.9]], "freqs_list": [[5.5e9]]}),
                                  0, 0.8, 13, "5e9")),
        (update.powershift_update, (data, answer({"q_list": ["a", "b", "c"], "confs": [0.9, None, 0.9],
                                                  "keypoints_list": [[[1, 0.2], [2, 0.3], [3, 0.5]], None, [[1, 0.95], [2, 0.95]]]}),
                                    0, 0.5, nan)),
        (update.powershift_update, (data, answer({"q_list": ["a"], "confs": None, "keypoints_list": [[]]}))),
    ]
    inputs = [data, *[a for _, args in calls for a in args if isinstance(a, dict)]]
    for arg in list(inputs):
        for entry in arg.get("results", []):
            inputs.extend(v for v in entry.values() if isinstance(v, list))

    def run_all():
        for fn, args in calls:
            try:
                fn(*args)
            except TypeError:
                pass

    assert_no_references_left(run_all, inputs)


# --- what the gated updaters share ----------------------------------------------------------

TWO_PI_W = 2 * math.pi * 2.5e6

# name -> (threshold keyword, its default, answer of one qubit "Q1" whose confidence
# is `conf`, head of the below-threshold warning)
GATED = {
    **{name: ("conf_threshold", 0.7, lambda conf, name=name: (image("Q1"), per_qubit_answer(name, [[0.5]], [[conf]])),
              T.BELOW_CONF)
       for name in SIX},
    "ramsey_update": ("conf_threshold", 0.8,
                      lambda conf: (image("Q1"), answer({"status": "success", "params_list": [[0, 0, 0, TWO_PI_W]],
                                                         "r2_list": [conf]})),
                      T.RAMSEY_BELOW_R2),
    "powershift_update": ("conf_threshold", 0.5,
                          lambda conf: (image("Q1"), answer({"q_list": ["Q1"], "confs": [conf],
                                                             "keypoints_list": [[[1, 0.2], [2, 0.4]]]})),
                          T.BELOW_CONF),
    "singleshot_update": ("visibility_threshold", 0.1,
                          lambda conf: (image("Q1"), answer({"sep_score_list": [conf], "phi_list": [1.2]})),
                          None),
}


@pytest.mark.parametrize("name", list(GATED))
@pytest.mark.parametrize("threshold", [None, "0.7", [0.7]], ids=["None", "text", "list"])
@pytest.mark.parametrize("conf", [0.75, None], ids=["number", "None"])
def test_a_threshold_no_number_compares_with_raises_the_comparison_error(name, threshold, conf):
    keyword, _, make, _ = GATED[name]
    if name == "singleshot_update" and conf is None:
        pytest.skip("a score that is no number is refused before any comparison")
    with pytest.raises(TypeError) as info:
        getattr(update, name)(*make(conf), **{keyword: threshold})
    expected = python_error("def gate(conf, threshold):\n    return conf < threshold", conf, threshold)
    assert (TypeError, str(info.value)) == (type(expected), str(expected))


# threshold, whether a confidence of 0.9 passes it (`0.9 < threshold` is false; None: the
# comparison, or its truth, raises)
THRESHOLDS = [
    (np.array(math.nan), True),
    (np.float64(math.nan), True),
    (math.nan, True),
    (np.array(0.5), True),
    (np.array(0.95), False),
    (decimal.Decimal("0.5"), True),
    (decimal.Decimal("0.95"), False),
    (fractions.Fraction(9, 10), True),
    (fractions.Fraction(19, 20), False),
    (-math.inf, True),
    (math.inf, False),
    (decimal.Decimal("NaN"), None),
    (np.array([0.5, 0.95]), None),
]


@pytest.mark.parametrize("name", [*GATED, "s21multi_update"])
@pytest.mark.parametrize("threshold, passes", THRESHOLDS, ids=[repr(t) for t, _ in THRESHOLDS])
def test_the_threshold_is_compared_as_the_plain_updater_compares_it(name, threshold, passes, caplog):
    # the gate is the comparison as written, on the values as given, its truth taken:
    # the same answer, lines and error as the plain-Python updater
    if name == "s21multi_update":
        keyword, args = "conf_threshold", (answer({"status": "success", "peaks": [[10]], "confs": [[0.9]],
                                                   "freqs_list": [[5.2e9]]}),)
    else:
        keyword, _, make, _ = GATED[name]
        args = make(0.9)
    got = outcome(caplog, getattr(update, name), *args, **{keyword: threshold})
    assert got == outcome(caplog, twin(name), *args, **{keyword: threshold})
    if name != "s21multi_update":  # its range check refuses all but floats in [0, 1]
        assert got[0] == ("raised" if passes is None else "ok")
        assert passes is None or bool(got[1]) == passes


@pytest.mark.parametrize("name", [name for name in GATED if name != "singleshot_update"])
def test_a_confidence_that_cannot_be_compared_passes_its_qubit_over(name, caplog):
    keyword, _, make, _ = GATED[name]
    # the threshold compares with numbers: the confidence is what cannot be compared
    out, lines = call(caplog, getattr(update, name), *make("0.9"), **{keyword: decimal.Decimal("0.7")})
    assert out == {}
    assert without_info(lines) == [bad_value("Q1", "0.9")]
    # no qubit reaches the comparison: a threshold that cannot be compared is never used
    if name == "powershift_update":
        empty = (image("Q1"), answer({"q_list": []}))
    else:
        empty = ({"image": []}, make(0.9)[1])
    out, _ = call(caplog, getattr(update, name), *empty, **{keyword: None})
    assert out == {}


class OddReal:
    """A real number (registered with numbers.Real) without a float value."""

    def __init__(self, value):
        self.value = value

    def __lt__(self, other):
        return self.value < other

    def __ge__(self, other):
        return self.value >= other

    def __float__(self):
        raise ValueError("no float value")

    def __format__(self, spec):
        return "~" + format(self.value, spec)


numbers.Real.register(OddReal)


@pytest.mark.parametrize("name", [name for name in GATED if name != "singleshot_update"])
def test_a_real_confidence_without_a_float_value_takes_the_spec(name, caplog):
    keyword, threshold, make, head = GATED[name]
    out, lines = call(caplog, getattr(update, name), *make(OddReal(0.25)))
    assert out == {}
    assert without_info(lines) == [below("Q1", "~0.2500", str(threshold), head)]


@pytest.mark.parametrize("name", [*SIX, "ramsey_update"])
def test_a_qubit_name_that_cannot_be_shown_keeps_the_updates_built(name, caplog):
    keyword, _, make, _ = GATED[name]
    data, result = make(0.9)
    bad = Unshowable()
    out, lines = call(caplog, getattr(update, name), {"image": ["Q1", bad]}, result)
    assert len(out) == 1
    bounds = "params_list" if name == "ramsey_update" else SIX[name]["bounds"][0]
    context = "Ramsey" if name == "ramsey_update" else SIX[name]["context"]
    assert without_info(lines) == [bounds_warning(object.__repr__(bad), context, bounds)]
