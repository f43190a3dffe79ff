"""The README's main job: scripts/calibrate.py runs one calibration step for each
of the ten kinds with an updater against the loopback service, and every new
value lands where its synthetic record put it."""

import json
import math
import os

from conftest import ROOT

SCRIPT = os.path.join(ROOT, "scripts", "calibrate.py")

# key: (answer the synthetic record holds, the scan's resolution)
ANSWERS = {
    "gate.R.Q1.params.amp": (0.424, 0.002),  # OptPi refines the Rabi amplitude 0.42
    "gate.R.Q1.params.beta": (0.237, 1e-9),
    "gate.R.Q1.params.delta": (0.137, 0.001),
    "gate.Measure.Q1.params.frequency": (4432350000.0, 10e3),
    "gate.R.Q1.params.frequency": (4000400000.0, 200e3),  # Ramsey after spectroscopy
    "gate.Measure.Q1.params.threshold": (0.87, 1e-5),
    "gate.Measure.Q1.params.phi": (-math.atan2(0.8, 0.6), 1e-5),
    "gate.R.Q1.params.freq_0": (5.62e9, 1e6),
    "gate.R.Q2.params.freq_1": (5.91e9, 1e6),
    "gate.R.Q3.params.freq_2": (6.27e9, 1e6),
    "gate.R.Q4.params.freq_3": (6.58e9, 1e6),
    "gate.R.Q2.params.amp": (0.41, 0.02),
}
# the value each kind's own step wrote for its key, before later steps
STEP_ANSWERS = {
    "Rabi": (0.42, 0.01),
    "OptPi": (0.424, 0.002),
    "spectrum": (4000400000.0, 1e6),
    "Ramsey": (4000400000.0, 200e3),
}
KINDS = [
    "Rabi", "OptPi", "DRAG", "delta", "S21", "spectrum", "Ramsey", "single-shot",
    "multi-peak readout", "power shift",
]  # fmt: skip

RUN = """
import contextlib, importlib.util, io, json, sys
spec = importlib.util.spec_from_file_location("calibrate", sys.argv[1])
calibrate = importlib.util.module_from_spec(spec)
spec.loader.exec_module(calibrate)
out = io.StringIO()
with contextlib.redirect_stdout(out):
    status = calibrate.main(["--out", sys.argv[2]])
from orvane.analysis.utils import query_param
store = {key: query_param(key) for key in sys.argv[3:]}
print(json.dumps({"status": status, "stdout": out.getvalue(),
                  "store": {k: v if isinstance(v, (str, list)) else float(v)
                            for k, v in store.items()}}))
"""


def test_every_kind_lands_on_its_synthetic_answer(fresh, tmp_path):
    out_dir = tmp_path / "plots"
    proc = fresh(RUN, SCRIPT, str(out_dir), *ANSWERS, "gate.Measure.Q1.params.signal",
                 "gate.Measure.Q1.params.PgPe")  # fmt: skip
    result = json.loads(proc.stdout.splitlines()[-1])
    assert result["status"] == 0, result["stdout"]
    store = result["store"]
    for key, (answer, resolution) in ANSWERS.items():
        assert abs(store[key] - answer) <= resolution, (key, store[key], answer)
    assert store["gate.Measure.Q1.params.signal"] == "state"
    pg, pe = store["gate.Measure.Q1.params.PgPe"]
    assert pg == pe and 0 < pg < 0.1  # 1 - separation of two well-apart clouds

    # the table: a header, a rule and one row per kind, in order, with its plot
    lines = result["stdout"].splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("kind "))
    rows = lines[start + 2 : start + 2 + len(KINDS)]
    assert len(rows) == len(KINDS)
    for kind, row in zip(KINDS, rows):
        assert row.startswith(kind + "  "), (kind, row)
        cells = row[len(kind) :].split()
        key, old, new, conf, plot = cells
        assert float(conf) >= 0.5, row
        if kind in STEP_ANSWERS:
            answer, resolution = STEP_ANSWERS[kind]
        else:
            answer, resolution = ANSWERS[key]
        assert abs(float(new) - answer) <= resolution, row
        assert float(old) != float(new), row
        png, html = plot, os.path.splitext(plot)[0] + ".html"
        assert os.path.dirname(png) == str(out_dir)
        with open(png, "rb") as fh:
            assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
        with open(html, encoding="utf-8") as fh:
            page = fh.read()
        assert page.startswith("<!DOCTYPE html>") and "data:image/png;base64," in page
    assert "All 10 new values land" in result["stdout"]
    assert (out_dir / "calibrate.log").stat().st_size > 0
