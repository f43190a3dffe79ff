"""The README's main job: scripts/calibrate.py runs one calibration step for each
of the ten kinds with an updater against the loopback service, and every new
value lands where its synthetic record put it."""

import json
import math
import os
import re
import shutil
import subprocess
import sys

import pytest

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


STALE = """
import contextlib, importlib.util, io, json, sys
from orvane.analysis import visualization

def broken(result):
    raise ValueError("no plot today")

visualization.t2fit_convert = broken   # plot_ramsey fails; the Ramsey update does not
spec = importlib.util.spec_from_file_location("calibrate", sys.argv[1])
calibrate = importlib.util.module_from_spec(spec)
spec.loader.exec_module(calibrate)
out = io.StringIO()
with contextlib.redirect_stdout(out):
    status = calibrate.main(["--out", sys.argv[2]])
print(json.dumps({"status": status, "stdout": out.getvalue()}))
"""


def test_a_stale_plot_does_not_hide_a_failed_one(fresh, tmp_path):
    # an output folder reused from an earlier run still holds Ramsey's plot
    out_dir = tmp_path / "plots"
    out_dir.mkdir()
    for name in ("ramsey.png", "ramsey.html", "rabicos.png"):
        (out_dir / name).write_bytes(b"from an earlier run")
    result = json.loads(fresh(STALE, SCRIPT, str(out_dir)).stdout.splitlines()[-1])
    stdout = result["stdout"]
    assert result["status"] == 1, stdout
    assert "All 10 new values land" not in stdout
    assert "plot failed: Ramsey (see the log)" in stdout.splitlines()
    assert f"plot file missing: {out_dir / 'ramsey.png'}" in stdout.splitlines()
    assert not (out_dir / "ramsey.png").exists()
    with open(out_dir / "rabicos.png", "rb") as fh:  # rewritten by this run
        assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
    log = (out_dir / "calibrate.log").read_text(encoding="utf-8")
    assert "plot_ramsey failed: ValueError: no plot today" in log
    # the Ramsey update itself still landed
    row = next(line for line in stdout.splitlines() if line.startswith("Ramsey  "))
    assert row.split()[3] == "4000400000", row


def test_the_log_tells_the_step_in_order(fresh, tmp_path):
    out_dir = tmp_path / "plots"
    proc = fresh(RUN, SCRIPT, str(out_dir), "gate.R.Q1.params.amp")
    stdout = json.loads(proc.stdout.splitlines()[-1])["stdout"]
    # a progress line before each kind runs, all before the table
    progress = [line for line in stdout.splitlines() if line.startswith("[")]
    assert progress[0] == "[1/10] Rabi: rabi, plot_rabicos, rabi_update"
    assert [line.split(":")[0].split("] ")[1] for line in progress] == KINDS
    assert stdout.index(progress[-1]) < stdout.index("kind  ")
    lines = (out_dir / "calibrate.log").read_text(encoding="utf-8").splitlines()
    stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} [A-Z]+ "
    assert all(re.match(stamp, line) for line in lines), lines
    texts = [re.sub(stamp, "", line, count=1) for line in lines]
    headings = [t for t in texts if t.startswith("root: === ")]
    assert [h[len("root: === "):].split(":")[0] for h in headings] == KINDS
    # Rabi's section: the plot's printed lines where they were printed, then
    # the store write
    start = texts.index(headings[0])
    rabi = texts[start : texts.index(headings[1])]
    png = str(out_dir / "rabicos.png")
    i = rabi.index("root: plotting ai image...")
    assert rabi[i + 1 : i + 3] == [f"root: {png}", f"root: Saving ai image to:{png}"]
    assert rabi[-1] == "root: gate.R.Q1.params.amp: 0.4 -> 0.42"


DEMO_FILES = ("demo", "scripts", "standins", "src", "CMakeLists.txt", "pyproject.toml")


@pytest.fixture
def demo_copy(tmp_path):
    """A copy of the repository's demo with the interpreter under test standing
    in for its virtual environment (pip does nothing there): ./demo runs
    without a build."""
    import orvane

    root = tmp_path / "repo"
    root.mkdir()
    for name in DEMO_FILES:
        src = os.path.join(ROOT, name)
        if os.path.isdir(src):
            shutil.copytree(src, root / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(src, root / name)
    ext_dir = os.path.dirname(os.path.dirname(orvane.__file__))
    env = dict(os.environ, PYTHON=sys.executable, PYTHONPATH=ext_dir)
    return root, env


def install_venv_standin(root):
    bin_dir = root / ".venv-demo" / "bin"
    bin_dir.mkdir(parents=True)
    scripts = {
        "python": f'[ "$1 $2" = "-m pip" ] && exit 0\nexec "{sys.executable}" "$@"\n',
        "orvane": f'exec "{sys.executable}" -c "from orvane.cli.cli import main; main()" "$@"\n',
    }
    for name, body in scripts.items():
        (bin_dir / name).write_text("#!/bin/sh\n" + body)
        (bin_dir / name).chmod(0o755)


def test_demo_help_answers_at_once(demo_copy):
    root, env = demo_copy
    for arg in ("--help", "-h"):
        proc = subprocess.run([str(root / "demo"), arg], capture_output=True, text=True, env=env,
                              timeout=10)  # fmt: skip
        assert proc.returncode == 0 and proc.stdout.startswith("usage: ./demo [FOLDER]\n")
        assert "PYTHON" in proc.stdout
    proc = subprocess.run([str(root / "demo"), "--out", "x"], capture_output=True, text=True,
                          env=env, timeout=10)  # fmt: skip
    assert proc.returncode == 2 and "demo: unknown option: --out" in proc.stderr
    assert not (root / ".venv-demo").exists()  # nothing was built or made


def test_demo_refuses_a_folder_it_cannot_use(demo_copy, tmp_path):
    root, env = demo_copy
    (tmp_path / "afile").write_text("notes")
    for arg, message in (
        ("afile", "demo: FOLDER afile exists and is not a folder\n"),
        ("", "demo: FOLDER is empty; name a folder, or give no argument for demo-output/\n"),
    ):
        proc = subprocess.run([str(root / "demo"), arg], capture_output=True, text=True, env=env,
                              cwd=tmp_path, timeout=10)  # fmt: skip
        assert (proc.returncode, proc.stderr, proc.stdout) == (2, message, ""), arg
    assert (tmp_path / "afile").read_text() == "notes"
    assert not (root / ".venv-demo").exists()  # refused before anything was built
    # the script itself says the same in its own words
    for arg in ("afile", ""):
        proc = subprocess.run([sys.executable, SCRIPT, "--out", arg], capture_output=True,
                              text=True, cwd=tmp_path, timeout=60)  # fmt: skip
        assert proc.returncode == 2 and "error: --out" in proc.stderr, proc.stderr


def test_demo_shows_why_its_interpreter_cannot_run(demo_copy, tmp_path):
    root, env = demo_copy
    pyenv = tmp_path / "python3.9"  # as pyenv's shim answers for a version not installed
    pyenv.write_text("#!/bin/sh\necho \"pyenv: version \\`3.9' is not installed\" >&2\nexit 127\n")
    pyenv.chmod(0o755)
    missing = tmp_path / "no-such-python"
    for python, error in (
        (pyenv, "pyenv: version `3.9' is not installed\n"),
        (missing, f"{missing}: No such file or directory\n"),
    ):
        proc = subprocess.run([str(root / "demo")], capture_output=True, text=True,
                              env=dict(env, PYTHON=str(python)), timeout=10)  # fmt: skip
        assert proc.returncode == 2 and proc.stdout == "", proc.stderr
        assert proc.stderr.endswith(error + f"demo: cannot run the interpreter PYTHON={python} (its error above)\n")
    assert not (root / ".venv-demo").exists()


def test_demo_folder_is_taken_from_the_callers_directory(demo_copy, tmp_path):
    root, env = demo_copy
    install_venv_standin(root)
    here = tmp_path / "lab"
    here.mkdir()
    proc = subprocess.run([str(root / "demo"), "today/plots"], capture_output=True, text=True,
                          env=env, cwd=here, timeout=300)  # fmt: skip
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out_dir = here / "today" / "plots"
    assert f"Calibration step for ten kinds; plots and log in {out_dir}\n" in proc.stdout
    assert "Hello Ada" in proc.stdout
    assert (out_dir / "calibrate.log").stat().st_size > 0
    assert (out_dir / "rabicos.png").exists() and (out_dir / "s21multi.html").exists()
    assert not (root / "today").exists()


@pytest.fixture(scope="module")
def calibrate():
    """scripts/calibrate.py as a module, in this interpreter."""
    import importlib.util

    spec = importlib.util.spec_from_file_location("calibrate_under_test", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# the S21 converters detrend the phase, which NaN data fail: no request is made
NOT_CONVERTED = {"S21", "multi-peak readout"}


@pytest.mark.parametrize("kind", KINDS)
def test_a_record_without_finite_data_updates_nothing(kind, calibrate, monkeypatch):
    # the record of the main job with every measured value NaN: the service
    # answers, and the updater takes nothing from the answer
    from loopback_service import LoopbackService

    import numpy as np
    from orvane.analysis import format as fmt
    from orvane.analysis import inception, update

    spec = next(k for k in calibrate.KINDS if k[0] == kind)
    _, analyse, _, convert, updater, options, build, _, _ = spec
    raw, _ = build()
    raw["data"] = {key: np.full_like(value, np.nan) for key, value in raw["data"].items()}
    with LoopbackService(max_requests=1, lifetime=30) as service:
        monkeypatch.setattr(inception, "API_URL", service.url)
        monkeypatch.setattr(inception, "API_KEY", None)
        answer = getattr(inception, analyse)(raw)
    if kind in NOT_CONVERTED:
        assert answer is None
        with pytest.raises(ValueError):
            fmt.s21_convert(raw)
        return
    assert answer["results"][0]["status"] == "success"
    args = (answer,) if convert is None else (getattr(fmt, convert)(raw), answer)
    assert getattr(update, updater)(*args, **options) == {}
