"""The ten updaters of orvane.analysis.update, in the module's order, each over a valid
answer."""

import math

from update_support import SIX, answer, call, image, per_qubit_answer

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


def test_ten_updaters_in_order_each_over_a_valid_answer(caplog):
    names = [n for n in vars(update) if n.endswith("_update")]
    assert names == UPDATERS
    for name in names:
        fn = getattr(update, name)
        assert fn.__name__ == name and fn.__module__ == "orvane.analysis.update"
        args, keys = VALID[name]
        out, lines = call(caplog, fn, *args)
        assert type(out) is dict and list(out) == keys, name
        assert not [line for line in lines if line[0] == "error"], name


def test_readout_updaters_leave_no_references_behind():
    import gc
    import logging
    import sys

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

    root = logging.getLogger()
    level = root.level
    root.setLevel(logging.CRITICAL)  # the lines are built all the same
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
