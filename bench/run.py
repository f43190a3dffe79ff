"""orvane benchmarks: ratios against plain Python, measured side by side in one run.

    python bench/run.py [--quick] [--only import,engine,converters,utils,pickle]

Every figure is a ratio of medians of repeated, interleaved measurements (or, for the
import benchmark, the difference of two such medians): never an absolute time.

1. Import: `import orvane` against an empty interpreter start, `import orvane.core`
   against importing the standard-library modules it needs, and `import orvane.core`
   against `import wfref.core` (the reference, from cached bytecode), both beyond those
   standard-library modules (fresh interpreters).
2. Workflow engine: `load_strategy` + `run` of N trivial tasks (fan-out and chain)
   against the plain-Python reference of the workflow modules (reference/wfref, the same
   module bodies as ordinary Python) and against a plain loop over
   graphlib.TopologicalSorter that calls the same tasks and records the same history;
   per-task ratio and growth from 500 to 2,000 tasks.
   Workflow operations: each public operation of the framework against the same call
   on the reference.
3. Converters: orvane against the plain-Python reference (same numpy calls, checks and
   log calls; reference/*.py) and against the floor (the same numpy and logging
   calls alone, in a bare loop, with a constant log text), logging at its default level.
4. analysis.utils: the pickle reader (with its allow-list of record globals) against
   the same reader on plain pickle.load, on large and many-entry records; the answer
   checks against their plain-Python form (reference/reference_utils.py).
   The pickle group: the reader against the same reader on plain pickle.load, best of 7,
   on a 5,000-entry qubit record and a 50 MB array record, and best of 11 on records of
   one array from 16 KB to 100 MB, at protocols 4 and 5.
5. Updaters: orvane against the plain-Python reference (reference/reference_update.py,
   reference/reference_update_readout.py) and against the floor (the same format specs and
   logging calls on the same values, alone, in a bare loop; for the power-shift updater
   also its numpy means), at 8 and 72 qubits (the multi-peak updater also at 4,000 peaks
   in descending frequency), logging at its default level.
"""

import argparse
import datetime
import graphlib
import importlib.util
import io
import logging
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The plain-Python references and the records live beside bench/, shared with the tests.
REFERENCE = os.path.join(os.path.dirname(HERE), "reference")
if REFERENCE not in sys.path:
    sys.path.insert(0, REFERENCE)

import records  # noqa: E402

ROWS = []  # (section, case, figures, goal, ok)


def row(section, case, figures, goal="", ok=None):
    ROWS.append((section, case, figures, goal, ok))
    status = "" if ok is None else ("ok" if ok else "MISSED")
    print(f"  {case:<46} {figures:<44} {goal:<22} {status}", flush=True)


def median_times(callables, rounds, target=0.01, pick=statistics.median):
    """Median (or `pick`) seconds per call of each callable, measured in interleaved
    rounds (the order rotates every round); each sample repeats a call enough times
    to last about `target` seconds."""
    loops = []
    for fn in callables:
        fn()
        n, spent = 1, 0.0
        while True:
            t0 = time.perf_counter()
            for _ in range(n):
                fn()
            spent = time.perf_counter() - t0
            if spent >= target / 4 or n >= 1 << 20:
                break
            n *= 2
        loops.append(max(1, int(n * target / max(spent, 1e-9))))
    samples = [[] for _ in callables]
    for r in range(rounds):
        order = list(range(len(callables)))
        order = order[r % len(order) :] + order[: r % len(order)]
        for i in order:
            fn, n = callables[i], loops[i]
            t0 = time.perf_counter()
            for _ in range(n):
                fn()
            samples[i].append((time.perf_counter() - t0) / n)
    return [pick(s) for s in samples]


# --- 1. import ---------------------------------------------------------------------------


def _process_time(statement, env):
    """Runs `statement` in a fresh interpreter; returns (whole process seconds, seconds
    the statement itself took inside it)."""
    code = (
        "import time; t0 = time.perf_counter()\n" + statement + "\n"
        "print(time.perf_counter() - t0)"
    )
    t0 = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True)
    return time.perf_counter() - t0, float(out.stdout.split()[-1])


def stdlib_needed(module, env):
    """The modules importing `module` loads beyond a bare start, orvane's excepted,
    in load order."""
    probe = (
        "import sys; before = set(sys.modules); import " + module + "; "
        "print(' '.join(m for m in sys.modules if m not in before "
        "and m != 'orvane' and not m.startswith('orvane.')))"
    )
    out = subprocess.run([sys.executable, "-c", probe], env=env, check=True, capture_output=True, text=True)
    return out.stdout.split()


def bench_import(quick):
    print(
        "import (fresh interpreters, interleaved; figures: whole process candidate / baseline,"
        " and the import statement's own time minus the baseline's)"
    )
    env = dict(os.environ)
    needed = stdlib_needed("orvane.core", env)
    pairs = [
        ("import orvane", "pass", "import orvane"),
        ("import orvane.core", "import " + ", ".join(needed) if needed else "pass", "import orvane.core"),
    ]
    rounds = 15 if quick else 41
    for label, base, cand in pairs:
        _process_time(base, env), _process_time(cand, env)
        b, c = [], []
        for r in range(rounds):
            if r % 2:
                c.append(_process_time(cand, env))
                b.append(_process_time(base, env))
            else:
                b.append(_process_time(base, env))
                c.append(_process_time(cand, env))
        wall = statistics.median(x[0] for x in c) / statistics.median(x[0] for x in b)
        added = (statistics.median(x[1] for x in c) - statistics.median(x[1] for x in b)) * 1000
        what = "empty start" if base == "pass" else f"its {len(needed)} stdlib modules"
        row(
            "import",
            f"{label} vs {what}",
            f"process x{wall:.3f}, import +{added:.2f} ms",
            "<= +2 ms",
            added <= 2.0,
        )
    bench_import_reference(env, rounds)


def bench_import_reference(env, rounds):
    """`import orvane.core` against `import wfref.core` (the plain-Python reference,
    from cached bytecode): the time each statement adds to importing the standard
    library modules both need, interleaved in fresh interpreters."""
    env = dict(env)
    env["PYTHONPATH"] = REFERENCE + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    needed = stdlib_needed("orvane.core", env)
    needed += [m for m in stdlib_needed("wfref.core", env) if m not in needed and m != "wfref"
               and not m.startswith("wfref.")]
    base = "import " + ", ".join(needed) if needed else "pass"
    statements = [base, base + "; import orvane.core", base + "; import wfref.core"]
    subprocess.run([sys.executable, "-c", "import wfref.core"], env=env, check=True)  # bytecode
    for s in statements:
        _process_time(s, env)
    times = [[] for _ in statements]
    for r in range(rounds):
        order = [0, 1, 2] if r % 2 else [2, 1, 0]
        for i in order:
            times[i].append(_process_time(statements[i], env)[1])
    b, o, p = (statistics.median(t) for t in times)
    ratio = (o - b) / (p - b) if p > b else float("inf")
    row(
        "import",
        "import orvane.core vs import wfref.core",
        f"x{ratio:.2f} (+{(o - b) * 1000:.2f} ms vs +{(p - b) * 1000:.2f} ms)",
        "<= 0.70x",
        ratio <= 0.70,
    )


# --- 2. workflow engine -----------------------------------------------------------------


def bench_engine(quick):
    try:
        from orvane.core.workflow import BaseTask, TaskResult, WorkflowEngine
    except ImportError as exc:
        print(f"workflow engine: not available ({exc})")
        return
    from wfref.core import workflow as ref

    print(
        "workflow engine (figures: orvane / reference, orvane / plain graphlib loop, per task;"
        " growth 500 -> 2,000)"
    )

    def trivial_class(base, result):
        class Trivial(base):
            def __init__(self, task_id):
                super().__init__()
                self.task_id = task_id

            def execute(self, context):
                return result(success=True)

        return Trivial

    Trivial = trivial_class(BaseTask, TaskResult)
    RefTrivial = trivial_class(ref.BaseTask, ref.TaskResult)

    def shape_deps(shape, n):
        ids = [f"t{i}" for i in range(n)]
        if shape == "fan-out":
            return ids, {tid: ([] if i == 0 else [ids[0]]) for i, tid in enumerate(ids)}
        return ids, {tid: ([] if i == 0 else [ids[i - 1]]) for i, tid in enumerate(ids)}

    def setup(shape, n):
        ids, deps = shape_deps(shape, n)
        tasks = {tid: Trivial(tid) for tid in ids}
        ref_tasks = {tid: RefTrivial(tid) for tid in ids}

        def engine_run(engine_class, factory):
            def run():
                strategy = {"tasks": {tid: {"dependencies": list(d)} for tid, d in deps.items()}}
                engine = engine_class(factory)
                engine.load_strategy(strategy)
                engine.run()

            return run

        factory = tasks.__getitem__

        def plain():
            graph = {tid: list(d) for tid, d in deps.items()}
            sorter = graphlib.TopologicalSorter(graph)
            sorter.prepare()
            context = {"config": {}}
            history = []
            while sorter.is_active():
                for tid in sorter.get_ready():
                    task = tasks.get(tid) or factory(tid)
                    result = task.execute(context)
                    history.append(
                        {"task_id": tid, "result": result, "timestamp": datetime.datetime.now()}
                    )
                    sorter.done(tid)
            return history

        return [
            engine_run(WorkflowEngine, factory),
            engine_run(ref.WorkflowEngine, ref_tasks.__getitem__),
            plain,
        ]

    rounds = 5 if quick else 11
    goals = {"fan-out": 0.8, "chain": 0.3}
    for shape in ("fan-out", "chain"):
        per_task = {}
        for n in (500, 2000):
            o, r, p = median_times(setup(shape, n), rounds, target=0.05)
            per_task[n] = (o / n, p / n, r / n)
            row(
                "engine",
                f"{shape}, {n} tasks",
                f"ref x{o / r:.2f}, graphlib x{o / p:.2f} per task",
                f"<= {goals[shape]}x ref" + (", <= 3x graphlib" if shape == "fan-out" else ""),
                o / r <= goals[shape] and (shape != "fan-out" or o / p <= 3.0),
            )
        go = per_task[2000][0] / per_task[500][0]
        gp = per_task[2000][1] / per_task[500][1]
        gr = per_task[2000][2] / per_task[500][2]
        row(
            "engine",
            f"{shape}, growth 500 -> 2,000",
            f"per task: orvane x{go:.2f}, ref x{gr:.2f}, plain x{gp:.2f}",
        )


def bench_operations(quick):
    try:
        from orvane.core import workflow as orv
    except ImportError as exc:
        print(f"workflow operations: not available ({exc})")
        return
    from wfref.core import workflow as ref

    print("workflow operations (figure: orvane / reference, per call)")
    import workflow_ops

    rounds = 7 if quick else 21
    for label, make in workflow_ops.CASES:
        times = median_times([make(orv), make(ref)], rounds)
        ratio = times[0] / times[1]
        row("operations", label, f"x{ratio:.3f}", "<= 1.00x", ratio <= 1.0)


# --- 3. converters ------------------------------------------------------------------------


def _load(name):
    path = os.path.join(REFERENCE, name + ".py")
    if not os.path.exists(path):
        return None
    spec = importlib.util.spec_from_file_location("_reference_" + name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def reference_for(name):
    for source in ("converters", "singleshot", "delay"):
        module = _load(source)
        if module is not None and hasattr(module, name):
            return getattr(module, name)
    return None


def bench_record(name, qubits, points, rows=5, shots=50):
    rec = records.record_for(name, qubits=qubits, points=points, rows=rows, shots=shots)
    for axis in rec["meta"].get("axis", {}).values():
        axis["def"] = list(map(float, axis["def"]))  # as the framework stores them
    return rec


def floor_t1fit(rec):
    import numpy as np

    array, f64, info = np.array, np.float64, logging.info
    axis = rec["meta"]["axis"]["delay"]["def"]
    data = rec["data"]["population"]
    n = len(rec["meta"]["other"]["qubits"])

    def floor():
        for index in range(n):
            array(axis, dtype=f64)
            raw_data = array(data)
            raw = array(raw_data[:, index])
            info("t1fit")
            raw.astype(f64)

    return floor


def floor_s21(rec):
    import numpy as np
    import scipy.signal

    array, f64, c64, info = np.array, np.float64, np.complex64, logging.info
    absolute, angle, unwrap, detrend = np.abs, np.angle, np.unwrap, scipy.signal.detrend
    axis = rec["meta"]["axis"]["freq"]["def"]
    data = rec["data"]["iq_avg"]
    n = len(rec["meta"]["other"]["qubits"])

    def floor():
        for index in range(n):
            array(axis, dtype=f64)
            raw_data = array(data)
            raw = array(raw_data[:, index])
            info("s21")
            iq_avg = raw.astype(c64)
            absolute(iq_avg)
            detrend(unwrap(angle(iq_avg)), type="linear")

    return floor


def floor_spectrum2d(rec):
    import numpy as np

    array, f64, c64, info = np.array, np.float64, np.complex64, logging.info
    freq = rec["meta"]["axis"]["freq"]["def"]
    bias = rec["meta"]["axis"]["bias"]["def"]
    data = rec["data"]["iq_avg"]
    n = len(rec["meta"]["other"]["qubits"])

    def floor():
        for index in range(n):
            array(freq, dtype=f64)
            array(bias, dtype=f64)
            raw_data = array(data)
            raw = array(raw_data[:, :, index])
            info("spectrum2d")
            raw.astype(c64).T

    return floor


def floor_singleshot(rec):
    import numpy as np

    array, c64, info = np.array, np.complex64, logging.info
    data = rec["data"]["iq_avg"]
    n = len(rec["meta"]["other"]["qubits"])

    def floor():
        for index in range(n):
            raw = array(data)
            info("singleshot")
            array(raw[0, :, index], dtype=c64)
            array(raw[1, :, index], dtype=c64)

    return floor


CONVERTER_CASES = [
    # name, qubits, record keywords, floor
    ("t1fit_convert", 1, dict(points=101), floor_t1fit),
    ("t1fit_convert", 8, dict(points=101), floor_t1fit),
    ("t1fit_convert", 72, dict(points=101), floor_t1fit),
    ("s21_convert", 8, dict(points=401), floor_s21),
    ("s21_convert", 32, dict(points=401), floor_s21),
    ("spectrum2d_convert", 8, dict(points=201, rows=101), floor_spectrum2d),
    ("singleshot_convert", 32, dict(points=1, shots=5000), floor_singleshot),
]


def bench_converters(quick):
    try:
        import orvane.analysis.format as fmt
    except ImportError as exc:
        print(f"converters: not available ({exc})")
        return
    print("converters (figures: orvane / reference, orvane / floor; logging at its default level)")
    rounds = 7 if quick else 21
    for name, qubits, kw, make_floor in CONVERTER_CASES:
        rec = bench_record(name, qubits, **kw)
        native = getattr(fmt, name)
        label = f"{name}, {qubits} qubit{'s' if qubits > 1 else ''}"
        try:
            native(rec)
        except NotImplementedError:
            row("converters", label, "not built yet")
            continue
        reference = reference_for(name)
        floor = make_floor(rec)
        callables = [lambda: native(rec), floor]
        if reference is not None:
            callables.append(lambda: reference(rec))
        times = median_times(callables, rounds)
        to_floor = times[0] / times[1]
        to_ref = f"x{times[0] / times[2]:.3f}" if reference is not None else "n/a"
        row(
            "converters",
            label,
            f"ref {to_ref}, floor x{to_floor:.3f}",
            "<= 1.10x floor",
            to_floor <= 1.10,
        )


# --- 4. analysis.utils -------------------------------------------------------------------


def reader_record(qubits, points, rows):
    """A stored experiment record: meta with the sweep axes, population and iq arrays."""
    import numpy as np

    rng = np.random.default_rng(3)
    names = [f"Q{i}" for i in range(qubits)]
    return {
        "meta": {
            "other": {"qubits": names, "signal": "iq_avg"},
            "axis": {
                "freq": {"def": np.linspace(4e9, 5e9, points)},
                "bias": {"def": np.linspace(-1, 1, rows)},
            },
        },
        "data": {
            "population": rng.random((rows, points, qubits)),
            "iq_avg": (rng.random((rows, points, qubits)) + 1j).astype(np.complex64),
        },
    }


def many_small_record(count):
    """A record of many small arrays and numpy scalars in nested mappings."""
    import numpy as np

    return {
        f"q{i}": {"freq": np.float64(i), "amp": np.float32(i), "trace": np.arange(8.0) + i,
                  "fit": {"params": [np.float64(1.0), 2.0], "ok": np.bool_(True)}}
        for i in range(count)
    }  # fmt: skip


def bench_utils(quick):
    import contextlib
    import pickle
    import tempfile

    try:
        import orvane.analysis.utils as utils
    except ImportError as exc:
        print(f"analysis.utils: not available ({exc})")
        return
    reference = _load("reference_utils")
    print("analysis.utils (figures: orvane / plain Python; the reader at its file, printing to a null file)")
    rounds = 5 if quick else 15
    cases = [
        ("get_pkl_content, 57 MB record, protocol 2", reader_record(72, 1001, 50), 2),
        ("get_pkl_content, 57 MB record, protocol 5", reader_record(72, 1001, 50), 5),
        ("get_pkl_content, 1 MB record, protocol 4", reader_record(8, 201, 41), 4),
        ("get_pkl_content, 5,000 small entries, proto 4", many_small_record(5000), 4),
    ]
    with tempfile.TemporaryDirectory() as folder, open(os.devnull, "w") as null:
        for label, rec, protocol in cases:
            path = os.path.join(folder, "record.pkl")
            with open(path, "wb") as f:
                pickle.dump(rec, f, protocol=protocol)
            with contextlib.redirect_stdout(null):
                times = median_times(
                    [lambda: utils.get_pkl_content(path), lambda: reference.get_pkl_content(path)],
                    rounds,
                    target=0.2,
                )
            ratio = times[0] / times[1]
            # the reader's budget, as in the pickle group
            row("utils", label, f"x{ratio:.3f}", "<= 1.5x plain", ratio <= 1.5)
    answer = {"results": [{"status": "success", "confs": [[0.5, 0.9]], "params": [[1, 2]]}]}
    logging.getLogger().setLevel(logging.WARNING)
    checks = [
        ("validate_result", (answer, 0, "rabi")),
        ("validate_result, out of range (logged)", (answer, 3, "rabi")),
        ("select_best_by_conf, 5 candidates", ([1, 2, 3, 4, 5], [0.1, 0.5, 0.9, 0.3, 0.2])),
        ("validate_list_bounds, 3 lists", (0, {"a": [1], "b": [2], "c": [3]}, "Q1", "rabi")),
        ("validate_numeric_range", (4.5e9, 4e9, 6e9, "freq")),
    ]
    with contextlib.redirect_stderr(io.StringIO()):
        for label, args in checks:
            name = label.split(",")[0]
            native, plain = getattr(utils, name), getattr(reference, name)
            times = median_times([lambda: native(*args), lambda: plain(*args)], rounds)
            ratio = times[0] / times[1]
            row("utils", label, f"x{ratio:.3f}", "<= 1.00x plain", ratio <= 1.0)


def qubit_record(count):
    """A stored record of `count` qubits: each name to its fitted values, short
    lists and small arrays."""
    import numpy as np

    rng = np.random.default_rng(11)
    return {
        f"Q{i}": {"freq": 4.5e9 + 1e6 * i, "amp": float(rng.random()), "t1": [float(x) for x in rng.random(3)],
                  "trace": rng.random(16), "iq": (rng.random(8) + 1j * rng.random(8)).astype(np.complex64),
                  "fit": {"params": [float(rng.random()), 2.0], "r2": 0.98}, "ok": True}
        for i in range(count)
    }  # fmt: skip


def array_record(megabytes):
    """A stored record whose data is `megabytes` MB of arrays (float64 and complex64)."""
    import numpy as np

    rng = np.random.default_rng(13)
    half = megabytes * 1_000_000 // 2
    return {
        "meta": {"other": {"qubits": [f"Q{i}" for i in range(72)], "signal": "iq_avg"},
                 "axis": {"freq": {"def": np.linspace(4e9, 5e9, 1001)}}},
        "data": {"population": rng.random(half // 8), "iq_avg": rng.random(half // 8).astype(np.complex64)},
    }  # fmt: skip


def array_only(nbytes):
    """A record holding one float64 array of `nbytes` bytes."""
    import numpy as np

    return {"x": np.random.default_rng(17).random(nbytes // 8)}


def bench_pickle(quick):
    """get_pkl_content against the same reader on plain pickle.load (reference/reference_utils.py:
    pickle.load with no allow-list), best of 7 (the one-array records: best of 11)
    interleaved rounds, both printing to a null file, in a process that has loaded records
    before (each file is loaded before it is timed)."""
    import contextlib
    import pickle
    import tempfile

    try:
        import orvane.analysis.utils as utils
    except ImportError as exc:
        print(f"pickle: not available ({exc})")
        return
    reference = _load("reference_utils")
    print("pickle reader (figures: best of N, orvane / plain pickle.load; printing to a null file)")
    # (label, record, rounds, goal): small objects may cost a quarter more than plain
    # pickle.load; array payloads of every size a tenth (hard limit: a quarter).
    records = [("5,000-entry qubit record", qubit_record(5000), 7, 1.25),
               ("50 MB array record", array_record(50), 7, 1.10)]  # fmt: skip
    for size, name in ((16_000, "16 KB"), (100_000, "100 KB"), (200_000, "200 KB"),
                       (1_000_000, "1 MB"), (10_000_000, "10 MB"), (100_000_000, "100 MB")):  # fmt: skip
        records.append((f"{{'x': array}}, {name}", array_only(size), 11, 1.10))
    with tempfile.TemporaryDirectory() as folder, open(os.devnull, "w") as null:
        for label, rec, rounds, goal in records:
            for protocol in (4, 5):
                path = os.path.join(folder, "record.pkl")
                with open(path, "wb") as f:
                    pickle.dump(rec, f, protocol=protocol)
                size = os.path.getsize(path)
                with contextlib.redirect_stdout(null):
                    times = median_times(
                        [lambda: utils.get_pkl_content(path), lambda: reference.get_pkl_content(path)],
                        3 if quick else rounds,
                        target=0.05,
                        pick=min,
                    )
                ratio = times[0] / times[1]
                figures = f"x{ratio:.3f} ({times[0] * 1e3:.3f} / {times[1] * 1e3:.3f} ms, {size / 1e6:.2f} MB)"
                row("pickle", f"{label}, protocol {protocol}", figures, f"<= {goal:.2f}x plain", ratio <= goal)


# --- 5. updaters --------------------------------------------------------------------------


def updater_case(name, qubits):
    """(data_converted, result) for `qubits` qubits, three candidates each, every qubit
    accepted; and the floor: the same format specs and logging calls (`logging.info`, as
    the updaters call it) on the same values, alone, in a bare loop."""
    import numpy as np

    names = [f"Q{i + 1}" for i in range(qubits)]
    data = {"image": {q: (None, None) for q in names}}
    cands = [[0.31 + 0.001 * i, 0.42 + 0.001 * i, 0.27] for i in range(qubits)]
    freqs = [[4.2e9 + 1e6 * i, 4.3e9, 4.1e9] for i in range(qubits)]
    confs = [[0.81, 0.93, 0.75] for _ in range(qubits)]
    rows = list(zip(names, [c[1] for c in cands], [f[1] for f in freqs]))
    if name == "optpipulse_update":
        entry = {"params": cands, "confs": confs}

        def floor():
            for q, b, _ in rows:
                logging.info(f"OptPi更新 | 比特：{q} | 共峰位置：{b:.5f} | 置信度：{0.93:.4f} | 最终AMP：{0.2 * b:.5f}")

    elif name == "drag_update":
        entry = {
            "intersections_list": [[[c, 0.5] for c in cs] for cs in cands],
            "intersections_confs_list": confs,
        }

        def floor():
            for q, b, _ in rows:
                logging.info(f"Drag更新 | 比特：{q} | 原始beta：{0.0:.6e} | 偏差：{b:.6e} | 最终beta：{0.0 + b:.6e} | 置信度：{0.93:.2f}")

    elif name == "s21_update":
        entry = {"peaks": [[1, 2, 3]] * qubits, "confs": confs, "freqs_list": cands}

        def floor():
            for q, b, _ in rows:
                logging.info(
                    f"S21更新 | 比特：{q} | 原始读取腔频率：{4432000000.0 * 1e-09:.4f} GHz | "
                    f"新读取腔频率：{(4432000000.0 + b) * 1e-09:.4f} GHz | 置信度：{0.93:.2f}"
                )

    elif name == "spectrum_update":
        entry = {"peaks_list": freqs, "confidences_list": confs}

        def floor():
            for q, _, f in rows:
                logging.info(f"SPECTRUM更新 | 比特：{q} | 原始频率：{4100000000.0 * 1e-09:.4f} GHz | 新频率：{f * 1e-09:.4f} GHz | 置信度：{0.93:.2f}")

    elif name == "rabi_update":
        entry = {"status": "success", "peaks": cands, "confs": confs}

        def floor():
            for q, b, _ in rows:
                logging.info(f"Rabi更新 | 比特{q} | 最佳峰值：{b:.5f} | 置信度：{0.93:.4f} | 最终AMP：{b:.5f}")

    elif name == "delta_update":
        entry = {"params": cands, "confs": confs}

        def floor():
            for q, b, _ in rows:
                logging.info(f"Delta更新 | 比特：{q} | 谷值位置：{b:.5f} | 置信度：{0.93:.4f} | 原始delta：{0.1:.5f} | 最终delta：{b:.5f}")
            logging.info(f"Delta参数更新完成，共更新{len(rows)}个比特")

    else:  # ramsey_update
        ws = [2 * np.pi * (2.5e6 + 1e3 * i) for i in range(qubits)]
        entry = {"status": "success", "params_list": [[1.0, 2.0, 3.0, w] for w in ws], "r2_list": [0.95] * qubits}
        values = []
        for q, w in zip(names, ws):
            f_actual = w / (2 * np.pi)
            f_diff = np.abs(f_actual) - 2000000.0
            values.append((q, w, f_actual, f_diff, 4000000000.0 + f_diff))

        def floor():
            for q, w, f_actual, f_diff, final in values:
                logging.info(f"{q} 拟合参数 | w={w:.2e}rad/s")
                logging.info(
                    f"Ramsey更新 | 比特：{q} | 实际进动频率：{f_actual / 1000000.0:.6f}MHz | "
                    f"频率偏差：{f_diff / 1000.0:.3f}kHz | 原始频率：{4000000000.0 / 1000000000.0:.8f}GHz | "
                    f"最终频率：{final / 1000000000.0:.8f}GHz | 拟合优度：R²={0.95:.4f}"
                )

    return data, {"results": [entry]}, floor


UPDATERS = [
    "optpipulse_update",
    "drag_update",
    "s21_update",
    "spectrum_update",
    "rabi_update",
    "delta_update",
    "ramsey_update",
]


def bench_updaters(quick):
    try:
        import orvane.analysis.update as update
    except ImportError as exc:
        print(f"updaters: not available ({exc})")
        return
    reference = _load("reference_update")
    print("updaters (figures: orvane / reference, orvane / floor; logging at its default level)")
    rounds = 7 if quick else 21
    for name in UPDATERS:
        for qubits in (8, 72):
            data, result, floor = updater_case(name, qubits)
            native, ref = getattr(update, name), getattr(reference, name)
            expected = ref(data, result)
            got = native(data, result)
            assert got == expected and len(got) == qubits, (name, got, expected)
            times = median_times([lambda: native(data, result), floor, lambda: ref(data, result)], rounds)
            to_floor = times[0] / times[1]
            row(
                "updaters",
                f"{name}, {qubits} qubits",
                f"ref x{times[0] / times[2]:.3f}, floor x{to_floor:.3f}",
                "<= 1.25x floor",
                to_floor <= 1.25,
            )


def readout_updater_case(name, qubits):
    """(arguments, floor) of the single-shot, multi-peak and power-shift updaters for
    `qubits` qubits (names), every one accepted. The floor makes the same format specs
    and logging calls (`logging.info`, as the updaters call it) on the same values, and
    the numpy means that the power-shift updater needs, alone, in a bare loop."""
    import numpy as np

    names = [f"Q{i + 1}" for i in range(qubits)]
    data = {"image": {q: (None, None) for q in names}}
    if name == "singleshot_update":
        scores = [0.75 + 0.001 * i for i in range(qubits)]
        phis = [1.2 + 0.01 * i for i in range(qubits)]
        thresholds = [0.003 + 0.0001 * i for i in range(qubits)]
        entry = {"sep_score_list": scores, "phi_list": phis, "threshold_list": thresholds}
        rows = list(zip(names, scores, phis, thresholds))

        def floor():
            for q, s, p, t in rows:
                logging.info(f"Scatter更新 | 比特：{q} | 分离度：{s:.4f} | Phi：{p:.5f} | 阈值：{t:.5f}")
            logging.info(f"Scatter参数更新完成 | 总计更新{4 * len(rows)}个参数 | 涉及{len(rows)}个比特（总比特数：{len(rows)}）")

        return (data, {"results": [entry]}), {}, floor
    if name == "s21multi_update":
        step = min(1e7, 1.8e9 / qubits)  # within the 5 to 7 GHz band
        freqs = [6.9e9 - step * i for i in range(qubits)]  # descending: the sort has work
        confs = [0.9 + 0.0001 * i for i in range(qubits)]
        peaks = list(range(qubits))
        entry = {"status": "success", "peaks": [peaks], "confs": [confs], "freqs_list": [freqs]}
        rows = sorted(zip(peaks, confs, freqs), key=lambda x: x[2])

        def floor():
            logging.info("开始执行S21多峰更新")
            logging.info(f"有效数据数量：{len(rows)}")
            for idx, (p, c, f) in enumerate(rows):
                logging.info(f"更新{names[idx]}频率 | 序号{idx} | 峰值位置{p:.0f} | 置信度{c:.6f} | 频率{f / 1000000000:.2f} GHz（按频率升序赋值）")
            logging.info(f"S21mulit更新完成，共更新{len(rows)}个频率参数")

        return ({"results": [entry]},), {"top_n": qubits, "qubits_lists": names}, floor
    # powershift_update: three key points each (the mean of the first two)
    confs = [0.8 + 0.001 * i for i in range(qubits)]
    keypoints = [[[4.0e9, 0.2 + 0.001 * i], [4.1e9, 0.3], [4.2e9, 0.5]] for i in range(qubits)]
    entry = {"q_list": [f"q{i}" for i in range(qubits)], "confs": confs, "keypoints_list": keypoints}
    rows = [(f"q{i}", q, c, [k[0][1], k[1][1]]) for i, (q, c, k) in enumerate(zip(names, confs, keypoints))]
    mean = np.mean

    def floor():
        for a, q, c, two in rows:
            m = mean(two)
            logging.debug(f"{a} 检测到3个有效点，取前2个点平均值")
            logging.info(f"PowerShift更新 | 比特：{q} | 置信度：{c:.4f} | inflection_amp：{m:.4f} | 目标AMP：{m:.4f}")
        logging.info(f"PowerShift AMP更新完成，共更新{len(rows)}个比特")

    return (data, {"results": [entry]}), {}, floor


READOUT_UPDATERS = ["singleshot_update", "s21multi_update", "powershift_update"]


def bench_readout_updaters(quick):
    try:
        import orvane.analysis.update as update
    except ImportError as exc:
        print(f"readout updaters: not available ({exc})")
        return
    reference = _load("reference_update_readout")
    rounds = 7 if quick else 21
    for name in READOUT_UPDATERS:
        # a full scan of many peaks, listed in descending frequency: the sort's own row
        for qubits in (8, 72, 4000) if name == "s21multi_update" else (8, 72):
            args, kwargs, floor = readout_updater_case(name, qubits)
            native, ref = getattr(update, name), getattr(reference, name)
            expected = ref(*args, **kwargs)
            got = native(*args, **kwargs)
            assert got == expected and got, (name, got, expected)
            times = median_times([lambda: native(*args, **kwargs), floor, lambda: ref(*args, **kwargs)], rounds)
            to_floor = times[0] / times[1]
            row(
                "updaters",
                f"{name}, {qubits} qubits",
                f"ref x{times[0] / times[2]:.3f}, floor x{to_floor:.3f}",
                "<= 1.25x floor",
                to_floor <= 1.25,
            )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds (a smoke run)")
    parser.add_argument("--only", default="import,engine,operations,converters,utils,pickle,updaters")
    args = parser.parse_args(argv)
    wanted = args.only.split(",")
    import platform

    print(f"orvane benchmarks on Python {platform.python_version()} ({sys.executable})")
    if "import" in wanted:
        bench_import(args.quick)
    if "engine" in wanted:
        bench_engine(args.quick)
    if "operations" in wanted:
        bench_operations(args.quick)
    if "converters" in wanted:
        bench_converters(args.quick)
    if "utils" in wanted:
        bench_utils(args.quick)
    if "pickle" in wanted:
        bench_pickle(args.quick)
    if "updaters" in wanted:
        bench_updaters(args.quick)
        bench_readout_updaters(args.quick)
    print()
    print(f"{'section':<11} {'case':<46} {'figures':<44} {'goal':<22} status")
    print("-" * 132)
    for section, case, figures, goal, ok in ROWS:
        status = "" if ok is None else ("ok" if ok else "MISSED")
        print(f"{section:<11} {case:<46} {figures:<44} {goal:<22} {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
