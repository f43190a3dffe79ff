"""The ten updaters of orvane.analysis.update, each over a valid answer (their order in
the module: test_update_module)."""

import math

import pytest
from update_support import SIX, answer, assert_no_references_left, call, image, per_qubit_answer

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
