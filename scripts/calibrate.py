#!/usr/bin/env python3
"""One calibration step for each experiment kind that has an updater.

For Rabi, OptPi, DRAG, delta, S21, spectrum, Ramsey, single-shot, multi-peak
readout and power shift this script

1. builds a synthetic experiment record whose answer is known (a Rabi
   oscillation with its pi pulse at a chosen amplitude, a Ramsey fringe with a
   chosen detuning, and so on),
2. sends it to the analysis service with the kind's analysis function,
3. draws the answer (a PNG image and an HTML page in the output folder),
4. converts the record and runs the kind's updater on the answer,
5. writes every entry of the update into the parameter store,

and prints one table row per kind: the parameter key, its value before and
after, the confidence of the answer and the plot file.

It runs against the loopback analysis service and the parameter-store
stand-in of the repository's standins/ folder (which must be on PYTHONPATH);
the current parameter values are seeded into that store first.

    PYTHONPATH=standins python scripts/calibrate.py [--out FOLDER] [--verbose]
"""

import argparse
import contextlib
import io
import logging
import math
import os
import sys

import numpy as np

from orvane.analysis import format as fmt
from orvane.analysis import update
from orvane.analysis.utils import query_param, update_param

# --- the chip's current parameter values (what the store holds before) -------

CURRENT = {
    "gate.R.Q1.params.amp": 0.40,
    "gate.R.Q1.params.beta": 0.0,
    "gate.R.Q1.params.delta": 0.1,
    "gate.R.Q1.params.frequency": 4.1e9,
    "gate.Measure.Q1.params.frequency": 4.432e9,
    "gate.Measure.Q1.params.threshold": 0.0,
    "gate.Measure.Q1.params.phi": 0.0,
    "gate.Measure.Q1.params.signal": "iq_avg",
    "gate.Measure.Q1.params.PgPe": [0.1, 0.1],
    "gate.R.Q1.params.freq_0": 5.6e9,
    "gate.R.Q2.params.freq_1": 5.9e9,
    "gate.R.Q3.params.freq_2": 6.3e9,
    "gate.R.Q4.params.freq_3": 6.6e9,
    "gate.R.Q2.params.amp": 0.05,
}


def seed_store():
    """The parameter store as the laboratory's framework holds it before the run."""
    from morvik.app import s

    for key, value in CURRENT.items():
        s.update(key, value)


def record(qubits, data, axes=None):
    meta = {"other": {"qubits": list(qubits), "signal": next(iter(data))}}
    if axes is not None:
        meta["axis"] = {name: {"def": values} for name, values in axes.items()}
    return {"meta": meta, "data": data}


def lorentzian(x, x0, width):
    return 1.0 / (1.0 + ((x - x0) / width) ** 2)


# --- synthetic records with known answers -------------------------------------
# Each builder returns (record, {parameter key: (answer, tolerance)}); the
# tolerance is the resolution of the scan the answer is read from.


def rabi_record():
    """Rabi oscillation over the drive amplitude; pi pulse at 0.42."""
    amp = np.linspace(0.0, 1.0, 101)
    amp_pi = 0.42
    excited = (1 - np.cos(np.pi * amp / amp_pi)) / 2
    ground, one = 0.12 + 0.05j, 0.84 + 0.35j  # readout points of |0> and |1>
    iq = (ground + (one - ground) * excited).astype(np.complex64)
    return record(["Q1"], {"iq_avg": iq[:, None]}, {"amp": amp}), {
        "gate.R.Q1.params.amp": (amp_pi, 0.01)
    }


def optpi_record():
    """Trains of 1, 3 and 5 pi pulses over the amplitude scale of the 0.2 base
    amplitude; the excited population peaks at the scale 2.12 (amplitude 0.424)."""
    scale = np.linspace(1.9, 2.3, 41)
    best = 2.12
    trains = [(1 - np.cos(n * np.pi * scale / best)) / 2 for n in (1, 3, 5)]
    population = np.array(trains)[:, :, None]
    return record(["Q1"], {"population": population}, {"amp": scale}), {
        "gate.R.Q1.params.amp": (0.2 * best, 0.2 * 0.01)
    }


def drag_record():
    """The two DRAG sequences (X.Y90 and Y.X90): populations with opposite
    slopes in the DRAG coefficient, crossing at beta = 0.237."""
    lamb = np.linspace(-1.0, 1.0, 41)
    beta = 0.237
    rows = np.array([0.5 + 0.3 * (lamb - beta), 0.5 - 0.3 * (lamb - beta)])
    return record(["Q1"], {"population": rows[:, :, None]}, {"lamb": lamb}), {
        "gate.R.Q1.params.beta": (beta, 1e-9)
    }


def delta_record():
    """Leakage after repeated pulses over the delta parameter; least at 0.137."""
    delta = np.linspace(0.05, 0.25, 201)
    best = 0.137
    leak = [0.02 + 0.6 * (1 - lorentzian(delta, best, w)) for w in (0.01, 0.015, 0.02)]
    return record(["Q1"], {"population": np.array(leak)[:, :, None]}, {"amp": delta}), {
        "gate.R.Q1.params.delta": (best, 0.001)
    }


def s21_record():
    """Readout resonator transmission over the detuning from the readout
    frequency 4.432 GHz; the resonance lies 0.35 MHz above it."""
    detuning = np.linspace(-3e6, 3e6, 601)  # Hz, 10 kHz steps
    f0, kappa = 0.35e6, 0.5e6
    s21 = 1 - 0.9 / (1 + 2j * (detuning - f0) / kappa)
    s21 = (s21 * np.exp(-2j * np.pi * detuning * 40e-9)).astype(np.complex64)  # cable delay
    return record(["Q1"], {"iq_avg": s21[:, None]}, {"freq": detuning}), {
        "gate.Measure.Q1.params.frequency": (4.432e9 + f0, 10e3)
    }


QUBIT_FREQ = 4.0004e9  # Hz, where Q1's drive frequency truly lies


def spectrum_record():
    """Qubit spectroscopy from 3.9 to 4.1 GHz in 1 MHz steps; the qubit line
    at 4.0004 GHz, found at the nearest point of the scan (4.000 GHz)."""
    freq = np.linspace(3.9e9, 4.1e9, 201)
    signal = (0.2 + 0.6 * lorentzian(freq, QUBIT_FREQ, 2e6)) * np.exp(0.3j)
    return record(["Q1"], {"iq_avg": signal.astype(np.complex64)[:, None]}, {"freq": freq}), {
        "gate.R.Q1.params.frequency": (QUBIT_FREQ, 1e6)
    }


RAMSEY_ROTATE = 2e6  # Hz, the artificial detuning of the Ramsey sequence


def ramsey_record():
    """Ramsey fringe over 5 us (T2 = 30 us) driven at the 4 GHz base
    frequency: the qubit lies 0.4 MHz above it, so with the 2 MHz artificial
    detuning the fringe runs at 2.4 MHz."""
    step, points = 10e-9, 500
    delay = np.arange(points) * step  # s
    fringe = RAMSEY_ROTATE + (QUBIT_FREQ - 4e9)
    population = 0.5 + 0.45 * np.exp(-delay / 30e-6) * np.cos(2 * np.pi * fringe * delay)
    # the estimator's frequency resolution: one period over the whole scan
    return record(["Q1"], {"population": population[:, None]}, {"delay": delay}), {
        "gate.R.Q1.params.frequency": (QUBIT_FREQ, 1 / (points * step))
    }


SHOT_CENTRES = (0.35 + 0.20j, 0.95 + 1.00j)  # readout points of |0> and |1>


def singleshot_record():
    """2000 shots of each state around two readout points; the answer is the
    rotation that puts the two points on the real axis and the threshold
    half-way between them."""
    rng = np.random.default_rng(2024)
    shots = []
    for centre in SHOT_CENTRES:
        noise = 0.25 * (rng.normal(size=2000) + 1j * rng.normal(size=2000))
        shots.append(centre + noise - noise.mean())  # each cloud centred exactly
    iq = np.array(shots).astype(np.complex64)[:, :, None]
    c0, c1 = SHOT_CENTRES
    phi = -np.angle(c1 - c0)
    threshold = ((c0 + c1) / 2 * np.exp(1j * phi)).real
    return record(["Q1"], {"iq_avg": iq}), {
        "gate.Measure.Q1.params.threshold": (threshold, 1e-5),
        "gate.Measure.Q1.params.phi": (phi, 1e-5),
    }


MULTI_QUBITS = ["Q1", "Q2", "Q3", "Q4"]


def multipeak_record():
    """A full readout scan from 5 to 7 GHz with four resonators."""
    freq = np.linspace(5e9, 7e9, 2001)  # 1 MHz steps
    resonators = [(5.62e9, 0.90), (5.91e9, 0.86), (6.27e9, 0.88), (6.58e9, 0.92)]
    s21 = np.ones(freq.size, dtype=complex)
    for f0, depth in resonators:
        s21 -= depth / (1 + 2j * (freq - f0) / 1.5e6)
    answers = {
        f"gate.R.{q}.params.freq_{i}": (f0, 1e6)
        for i, (q, (f0, _)) in enumerate(zip(MULTI_QUBITS, resonators))
    }
    return record(["Q1"], {"iq_avg": s21.astype(np.complex64)[:, None]}, {"freq": freq}), answers


def powershift_record():
    """Readout resonator of Q2 over frequency and readout amplitude: the
    dressed resonance at 6.5012 GHz jumps to the bare 6.4995 GHz between the
    amplitudes 0.40 and 0.42 (punch-out); the answer is the middle, 0.41."""
    freq = np.linspace(6.49e9, 6.51e9, 201)  # 0.1 MHz steps
    amp = np.round(np.linspace(0.02, 0.80, 40), 10)  # 0.02 steps
    dip = np.where(amp[None, :] <= 0.40, 6.5012e9, 6.4995e9)  # (1, amp)
    s21 = 1 - 0.85 / (1 + 2j * (freq[:, None] - dip) / 0.4e6)  # (freq, amp)
    iq = s21.astype(np.complex64)[:, :, None]
    return record(["Q2"], {"iq_avg": iq}, {"amp": amp, "freq": freq}), {
        "gate.R.Q2.params.amp": (0.41, 0.02)
    }


# --- the ten kinds -------------------------------------------------------------


def best_conf(field):
    def read(answer, key, value):
        confs = answer.get(field) or [[]]
        first = confs[0]
        return max(first) if isinstance(first, list) and first else first

    return read


def multipeak_conf(answer, key, value):
    # the confidence of the peak that the key received
    freqs, confs = answer["freqs_list"][0], answer["confs"][0]
    return next((c for f, c in zip(freqs, confs) if f == value), None)


# kind, analysis function, plot function, converter (None: the updater takes
# no converted record), updater, updater keywords, record builder, key shown
# in the table, confidence of the answer.
KINDS = [
    ("Rabi", "rabi", "plot_rabicos", "rabicos_convert", "rabi_update", {},
     rabi_record, "gate.R.Q1.params.amp", best_conf("confs")),
    ("OptPi", "optpipulse", "plot_optpipulse", "optpipulse_convert", "optpipulse_update", {},
     optpi_record, "gate.R.Q1.params.amp", best_conf("confs")),
    ("DRAG", "allxy_drag", "plot_drag", "drag_convert", "drag_update", {},
     drag_record, "gate.R.Q1.params.beta", best_conf("intersections_confs_list")),
    ("delta", "delta", "plot_delta", "delta_convert", "delta_update", {},
     delta_record, "gate.R.Q1.params.delta", best_conf("confs")),
    ("S21", "s21", "plot_s21", "s21_convert", "s21_update", {},
     s21_record, "gate.Measure.Q1.params.frequency", best_conf("confs")),
    ("spectrum", "spectrum", "plot_spectrum", "spectrum_convert", "spectrum_update", {},
     spectrum_record, "gate.R.Q1.params.frequency", best_conf("confidences_list")),
    ("Ramsey", "ramsey", "plot_ramsey", "t2fit_convert", "ramsey_update",
     {"rotate_freq": RAMSEY_ROTATE},
     ramsey_record, "gate.R.Q1.params.frequency", best_conf("r2_list")),
    ("single-shot", "singleshot", "plot_singleshot", "singleshot_convert", "singleshot_update", {},
     singleshot_record, "gate.Measure.Q1.params.threshold", best_conf("sep_score_list")),
    ("multi-peak readout", "s21multi", "plot_s21multi", None, "s21multi_update",
     {"qubits_lists": MULTI_QUBITS, "top_n": len(MULTI_QUBITS)},
     multipeak_record, "gate.R.Q1.params.freq_0", multipeak_conf),
    ("power shift", "powershift", "plot_powershift", "powershift_convert", "powershift_update", {},
     powershift_record, "gate.R.Q2.params.amp", best_conf("confs")),
]  # fmt: skip


def show(value):
    """A parameter value as the table shows it."""
    if isinstance(value, (float, np.floating)):
        value = float(value)
        # frequencies in whole hertz, everything else to nine digits
        return format(value, ".0f") if abs(value) >= 1e5 else format(value, ".9g")
    if isinstance(value, list):
        return "[" + ", ".join(show(v) for v in value) + "]"
    return "-" if value is None else str(value)


class _LogLines(io.TextIOBase):
    """Standard output while a plot function runs: every line it prints goes
    into the log at once, in the order printed, among the log's own lines."""

    def __init__(self):
        self._part = ""

    def writable(self):
        return True

    def write(self, text):
        *lines, self._part = (self._part + text).split("\n")
        for line in lines:
            logging.info(line)
        return len(text)

    def flush(self):
        if self._part:
            logging.info(self._part)
            self._part = ""


def progress(text):
    print(text, flush=True)


def calibrate(out_dir):
    """Run the ten steps; return one row (a dict) per kind."""
    from loopback_service import LoopbackService

    from orvane.analysis import inception, visualization

    os.makedirs(out_dir, exist_ok=True)
    seed_store()
    rows = []
    with LoopbackService(max_requests=len(KINDS) + 4, lifetime=900) as service:
        # the request templates read the service address from the analysis
        # module's own settings at every request
        inception.API_URL = service.url
        inception.API_KEY = None
        progress(f"loopback analysis service started at {service.url}")
        logging.info(f"loopback analysis service started at {service.url}")
        for number, spec in enumerate(KINDS, 1):
            kind, analyse, plot, convert, updater, options, build, shown, conf_of = spec
            progress(f"[{number}/{len(KINDS)}] {kind}: {analyse}, {plot}, {updater}")
            logging.info(f"=== {kind}: {analyse}, {plot}, {convert or 'no converter'}, {updater}")
            raw, expected = build()
            row = {"kind": kind, "key": shown, "expected": expected, "old": {}, "new": {}}
            row["plot"] = os.path.join(out_dir, plot[len("plot_"):] + ".png")
            # an earlier run's image and page go first: a plot file found
            # after the step was written by this run
            for path in (row["plot"], os.path.splitext(row["plot"])[0] + ".html"):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(path)
            answer = getattr(inception, analyse)(raw)
            if not isinstance(answer, dict):
                row["error"] = "the analysis gave no answer"
                logging.error(f"{kind}: {analyse} gave no answer")
                rows.append(row)
                continue
            chatter = _LogLines()
            with contextlib.redirect_stdout(chatter):
                figures = getattr(visualization, plot)(raw, answer, row["plot"])
                chatter.flush()
            if not figures:
                row["plot_error"] = "the plot failed"
                logging.error(f"{kind}: {plot} drew no figure")
            if convert is None:
                updates = getattr(update, updater)(answer, **options)
            else:
                updates = getattr(update, updater)(getattr(fmt, convert)(raw), answer, **options)
            for key, value in updates.items():
                row["old"][key] = query_param(key)
                update_param(key, value)
                row["new"][key] = query_param(key)
                logging.info(f"{key}: {show(row['old'][key])} -> {show(row['new'][key])}")
            per_file = answer["results"][0]
            row["conf"] = conf_of(per_file, shown, updates.get(shown))
            rows.append(row)
    return rows


def landed(row):
    """The keys whose new value is off the synthetic record's answer."""
    off = []
    for key, (answer, tolerance) in row["expected"].items():
        value = row["new"].get(key)
        if not isinstance(value, (int, float, np.number)) or not math.isfinite(value):
            off.append(key)
        elif abs(value - answer) > tolerance:
            off.append(key)
    return off


def print_table(rows, out=None):
    out = sys.stdout if out is None else out
    head = ("kind", "parameter key", "old value", "new value", "confidence", "plot file")
    body = []
    for r in rows:
        key = r["key"]
        conf = r.get("conf")
        body.append((
            r["kind"], key, show(r["old"].get(key, CURRENT.get(key))),
            show(r["new"].get(key)) if key in r["new"] else r.get("error", "not updated"),
            "-" if conf is None else format(conf, ".4f"),
            r["plot"] if "plot_error" not in r else r["plot_error"],
        ))  # fmt: skip
    widths = [max(len(str(line[i])) for line in [head] + body) for i in range(len(head))]
    for line in [head, tuple("-" * w for w in widths)] + body:
        print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)).rstrip(), file=out)
    extra = [(r["kind"], k) for r in rows for k in r["new"] if k != r["key"]]
    if extra:
        print(file=out)
        print("Further entries written:", file=out)
        for kind, key in extra:
            r = next(r for r in rows if r["kind"] == kind)
            print(f"  {kind}: {key}: {show(r['old'][key])} -> {show(r['new'][key])}", file=out)


def plot_problems(rows):
    """The plots this run failed to write: a failed plot function, or an
    image or page that is not there."""
    problems = []
    for r in rows:
        if "plot_error" in r:
            problems.append(f"plot failed: {r['kind']} (see the log)")
        for path in (r["plot"], os.path.splitext(r["plot"])[0] + ".html"):
            if not os.path.exists(path):
                problems.append(f"plot file missing: {path}")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="calibration-output", help="folder for plots and log")
    parser.add_argument("--verbose", action="store_true", help="show the log on standard error")
    args = parser.parse_args(argv)
    if not args.out:
        parser.error("--out is empty; name a folder")
    if os.path.exists(args.out) and not os.path.isdir(args.out):
        parser.error(f"--out {args.out} exists and is not a folder")
    out_dir = os.path.abspath(args.out)
    os.makedirs(out_dir, exist_ok=True)
    log_file = os.path.join(out_dir, "calibrate.log")
    handlers = [logging.FileHandler(log_file, mode="w", encoding="utf-8")]
    if args.verbose:
        handlers.append(logging.StreamHandler())
    logging.basicConfig(
        level=logging.INFO,
        format="%(asctime)s %(levelname)s %(name)s: %(message)s",
        handlers=handlers,
        force=True,
    )

    progress(f"Calibration step for ten kinds; plots and log in {out_dir}")
    rows = calibrate(out_dir)
    print()
    print_table(rows)
    print()
    off = [f"{r['kind']} ({', '.join(landed(r))})" for r in rows if landed(r)]
    problems = plot_problems(rows)
    if off or problems:
        for text in off:
            print(f"off its synthetic answer: {text}")
        for text in problems:
            print(text)
        print(f"log: {log_file}")
        return 1
    print(f"All {len(rows)} new values land on their synthetic answers; log: {log_file}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
