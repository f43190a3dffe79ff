"""orvane.analysis.visualization: plot_template, the twenty plot functions and
the files the plot managers write."""

import inspect
import logging
import sys
import types
from pathlib import Path

import numpy as np
import pytest

from format_support import record

MODULE = "orvane.analysis.visualization"
PLOTTING = "plotting ai image..."
SAVING = "Saving ai image to:"
KEYWORDS = ("data_type", "task_type", "save_path", "result", "dict_param")

CONVERTERS = [
    "optpipulse_convert", "s21_convert", "s21vsflux_convert", "drag_convert",
    "singleshot_convert", "nnspectrum2d_convert", "nns21vsflux_convert", "spectrum2d_convert",
    "t1fit_convert", "t2fit_convert", "rabicos_convert", "nnspectrum_convert",
    "spectrum_convert", "nns21_convert", "powershift_convert", "rb_convert", "delta_convert",
]  # fmt: skip

# plot function -> (converter, enumeration, member handed on)
PLOTS = {
    "plot_optpipulse": ("optpipulse_convert", "TaskName", "OPTPIPULSE"),
    "plot_s21": ("s21_convert", "TaskName", "S21PEAK"),
    "plot_s21multi": ("s21_convert", "TaskName", "S21PEAKMULTI"),
    "plot_nns21": ("nns21_convert", "NNTaskName", "S21PEAK"),
    "plot_s21vsflux": ("s21vsflux_convert", "TaskName", "S21VFLUX"),
    "plot_nns21vsflux": ("nns21vsflux_convert", "NNTaskName", "S21VFLUX"),
    "plot_drag": ("drag_convert", "TaskName", "DRAG"),
    "plot_singleshot": ("singleshot_convert", "TaskName", "SINGLESHOT"),
    "plot_nnspectrum2d": ("nnspectrum2d_convert", "NNTaskName", "SPECTRUM2D"),
    "plot_spectrum2d": ("spectrum2d_convert", "TaskName", "SPECTRUM2D"),
    "plot_t1fit": ("t1fit_convert", "TaskName", "T1FIT"),
    "plot_t2fit": ("t2fit_convert", "TaskName", "T2FIT"),
    "plot_rabicos": ("rabicos_convert", "TaskName", "RABICOS"),
    "plot_nnspectrum": ("nnspectrum_convert", "NNTaskName", "SPECTRUM"),
    "plot_spectrum": ("spectrum_convert", "NNTaskName", "SPECTRUM"),
    "plot_ramsey": ("t2fit_convert", "TaskName", "RAMSEY"),
    "plot_powershift": ("powershift_convert", "TaskName", "POWERSHIFT"),
    "plot_nnpowershift": ("powershift_convert", "NNTaskName", "POWERSHIFT"),
    "plot_rb": ("rb_convert", "TaskName", "RB"),
    "plot_delta": ("delta_convert", "TaskName", "DELTA"),
}

NAMES = [
    "np", "plt", "QuantumPlotPltManager", "QuantumPlotPlyManager", "TaskName", "NNTaskName",
    "date", "Path", "os", "logging", "API_URL", "API_KEY", "ENABLE_API", "handle_exceptions",
    "control_api_execution", *CONVERTERS, "plot_template", *PLOTS,
]  # fmt: skip

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
JPEG_SIGNATURE = b"\xff\xd8\xff"


@pytest.fixture(scope="module")
def vis():
    import orvane.analysis.visualization as module

    return module


def rabi_record(qubits=("Q1", "Q2")):
    x = np.linspace(0.0, 1.0, 41)
    pop = np.stack([0.5 - 0.5 * np.cos(2 * np.pi * x * (1.2 + 0.3 * i)) for i in range(len(qubits))])
    return record(qubits, {"population": pop.T.copy()}, {"amp": x})


RABI_ANSWER = {"status": "success", "peaks": [[0.42], [0.33]], "confs": [[0.93], [0.88]]}


class Stage:
    """Stands in for the module's plot managers, print and logging; every call
    lands in one list of events, in the order the calls were made."""

    def __init__(self):
        self.events = []
        self.figures = []
        self.fail_page = None

    def managers(self):
        stage = self

        class Ply:
            def __init__(self, *args, **kwargs):
                stage.events.append(("make", "ply", args, kwargs))

            def plot_quantum_data(self, *args, **kwargs):
                stage.events.append(("draw", "ply", args, kwargs))
                if stage.fail_page:
                    raise stage.fail_page
                return object()

        class Plt:
            def __init__(self, *args, **kwargs):
                stage.events.append(("make", "plt", args, kwargs))

            def plot_quantum_data(self, *args, **kwargs):
                stage.events.append(("draw", "plt", args, kwargs))
                stage.figures.append(object())
                return stage.figures[-1]

        return Ply, Plt

    def print(self, *args, **kwargs):
        assert not kwargs
        self.events.append(("print", " ".join(map(str, args))))

    def info(self, *args, **kwargs):
        assert len(args) == 1 and not kwargs
        self.events.append(("info", args[0]))

    def kinds(self):
        """The events in short: ("make", who), ("print", text), ("draw", who), ("info", text)."""
        return [e[:2] for e in self.events]

    def draws(self):
        return [e for e in self.events if e[0] == "draw"]


@pytest.fixture
def stage(vis, monkeypatch):
    st = Stage()
    ply, plt_ = st.managers()
    monkeypatch.setattr(vis, "QuantumPlotPlyManager", ply)
    monkeypatch.setattr(vis, "QuantumPlotPltManager", plt_)
    monkeypatch.setattr(vis, "print", st.print, raising=False)
    monkeypatch.setattr(vis, "logging", types.SimpleNamespace(info=st.info))
    return st


def drawn_sequence(path):
    return [("make", "ply"), ("make", "plt"), ("print", PLOTTING), ("print", str(path)),
            ("draw", "plt"), ("draw", "ply"), ("info", SAVING + str(path))]  # fmt: skip


def undrawn_sequence(path):
    return [("make", "ply"), ("make", "plt"), ("print", PLOTTING), ("print", str(path)),
            ("info", SAVING + str(path))]  # fmt: skip


# --- the module's names ------------------------------------------------------------


def test_binding_order_imports_and_settings_copies(fresh):
    out = fresh(
        """
        import inspect, sys
        import plenvik
        wrapped = []
        real = plenvik.handle_exceptions
        def recording(fn):
            wrapped.append(fn)
            w = real(fn)
            w.inner = fn
            return w
        plenvik.handle_exceptions = recording
        import orvane.analysis.visualization as v
        import orvane.analysis.config as config
        import orvane.analysis.format as fmt
        import numpy, os, logging, datetime, pathlib
        import matplotlib.pyplot
        from plenvik.draw.pltmanager import QuantumPlotPltManager
        from plenvik.draw.plymanager import QuantumPlotPlyManager
        print(" ".join(k for k in vars(v) if not k.startswith("__")))
        print(" ".join(k for k in vars(config) if not k.startswith("__")))
        print(" ".join(f.__name__ for f in wrapped))
        checks = [
            v.__doc__ is None,
            v.np is numpy and v.plt is matplotlib.pyplot and v.os is os and v.logging is logging,
            v.date is datetime.date and v.Path is pathlib.Path,
            v.QuantumPlotPltManager is QuantumPlotPltManager,
            v.QuantumPlotPlyManager is QuantumPlotPlyManager,
            v.TaskName is plenvik.TaskName and v.NNTaskName is plenvik.NNTaskName,
            v.handle_exceptions is recording,
            v.control_api_execution is plenvik.control_api_execution,
            (config.API_URL, config.API_KEY, config.ENABLE_API) == (None, None, True),
            (v.API_URL, v.API_KEY, v.ENABLE_API) == (None, None, True),
            all(getattr(v, c) is getattr(fmt, c) for c in v.__dict__ if c.endswith("_convert")),
            all(getattr(v, f.__name__).inner is f for f in wrapped),
            not hasattr(v.plot_template, "__wrapped__") and not hasattr(v.plot_template, "inner"),
            inspect.signature(v.plot_template).parameters["task_type"].default
            is plenvik.TaskName.S21PEAK,
            "ramsey_convert" not in vars(v) and "s21mulit_convert" not in vars(v),
        ]
        print(checks)
        """
    ).stdout.splitlines()
    assert out[0].split() == NAMES
    assert out[1].split() == ["API_URL", "API_KEY", "ENABLE_API"]
    assert out[2].split() == list(PLOTS)
    assert out[3] == str([True] * 15)


def test_function_shapes(vis):
    POK, EMPTY = inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty
    required = [(n, POK, EMPTY) for n in ("data", "results", "save_path")]
    fns = {"plot_template": vis.plot_template}
    fns.update({name: getattr(vis, name).__wrapped__ for name in PLOTS})
    for name, fn in fns.items():
        assert (fn.__name__, fn.__qualname__, fn.__module__, fn.__doc__) == (name, name, MODULE, None)
        params = [(p.name, p.kind, p.default) for p in inspect.signature(fn).parameters.values()]
        if name == "plot_template":
            assert params == required + [("task_type", POK, vis.TaskName.S21PEAK)]
        else:
            assert params == required


@pytest.mark.parametrize(
    "setup, error",
    [
        ("sys.modules['plenvik.draw.plymanager'] = None", ImportError),
        ("import plenvik; plenvik.TaskName = type('TaskName', (), {})", AttributeError),
        ("import plenvik; del plenvik.handle_exceptions", ImportError),
    ],
    ids=["draw module", "default member", "wrapper"],
)
def test_failed_import_leaves_nothing_registered(fresh, setup, error):
    out = fresh(
        f"""
        import sys
        {setup}
        try:
            import orvane.analysis.visualization
        except {error.__name__}:
            print("failed")
        print("orvane.analysis.visualization" in sys.modules)
        """
    ).stdout.split()
    assert out == ["failed", "False"]


# --- the plot functions ------------------------------------------------------------


@pytest.mark.parametrize("name", list(PLOTS))
def test_plot_function_converts_and_hands_on_its_member(vis, monkeypatch, name):
    converter, enumeration, member = PLOTS[name]
    calls = []
    converted = {"image": {}}
    returned = ["figure"]

    def fake_converter(*args, **kwargs):
        calls.append(("convert", args, kwargs))
        return converted

    def fake_template(*args, **kwargs):
        calls.append(("template", args, kwargs))
        return returned

    monkeypatch.setattr(vis, converter, fake_converter)
    monkeypatch.setattr(vis, "plot_template", fake_template)
    raw, answer, path = {"raw": 1}, {"results": []}, "out/x.png"
    assert getattr(vis, name)(raw, answer, path) is returned
    kind = getattr(getattr(vis, enumeration), member)
    assert calls == [
        ("convert", (raw,), {}),
        ("template", (converted, answer, path), {"task_type": kind}),
    ]
    assert calls[1][2]["task_type"] is kind


def test_rejected_record_prints_and_logs_nothing(vis, stage, capsys, caplog):
    caplog.set_level(logging.DEBUG)
    bad = record(["Q1"], {"population": np.ones((3, 1))})  # no "amp" axis
    assert vis.plot_rabicos(bad, RABI_ANSWER, "r.png") is None  # the wrapper's result
    assert stage.events == []
    assert capsys.readouterr().out == ""
    [rec] = caplog.records
    assert rec.name == "plenvik" and rec.levelno == logging.ERROR and "plot_rabicos" in rec.message


def test_plot_function_reaches_the_managers(vis, stage):
    raw = rabi_record()
    figs = vis.plot_rabicos(raw, [RABI_ANSWER], Path("runs") / "r.png")
    assert figs == stage.figures and len(figs) == 1
    assert stage.kinds() == drawn_sequence("runs/r.png")
    (_, _, _, png_kw), (_, _, _, html_kw) = stage.draws()
    assert png_kw["task_type"] == html_kw["task_type"] == "rabicos"
    assert png_kw["dict_param"] is html_kw["dict_param"]
    assert list(png_kw["dict_param"].item()["image"]) == ["Q1", "Q2"]


# --- plot_template -----------------------------------------------------------------


class Sub(dict):
    pass


A, B = {"status": "success", "n": 1}, {"status": "success", "n": 2}

# answer -> the per-file answer drawn, or None for no pass
ANSWERS = {
    "dict results": ({"results": [A, B]}, A),
    "dict result": ({"result": [B]}, B),
    "dict both": ({"result": [B], "results": [A]}, A),
    "dict neither": ({"status": "success", "peaks": []}, "status"),
    "dict empty": ({}, None),
    "dict subclass": (Sub(results=[A]), "results"),
    "dict subclass empty": (Sub(), None),
    "list of one": ([A], A),
    "list of several": ([A, B, B], A),
    "empty list": ([], None),
    "tuple": ((B,), B),
    "dict results empty": ({"results": []}, None),
}


@pytest.mark.parametrize("answer, drawn", list(ANSWERS.values()), ids=list(ANSWERS))
def test_answer_shapes(vis, stage, answer, drawn):
    converted = {"image": {"Q1": (np.arange(3.0), np.ones(3))}}
    figs = vis.plot_template(converted, answer, "d/r.png", vis.TaskName.RABICOS)
    if drawn is None:
        assert figs == [] and stage.kinds() == undrawn_sequence("d/r.png")
        return
    assert figs == stage.figures and len(figs) == 1
    assert stage.kinds() == drawn_sequence("d/r.png")
    for (_, who, args, kwargs), path in zip(stage.draws(), ["d/r.png", "d/r.html"]):
        assert args == () and tuple(kwargs) == KEYWORDS
        assert kwargs["data_type"] == "npy" and kwargs["task_type"] == "rabicos"
        assert kwargs["save_path"] == path and type(kwargs["save_path"]) is str
        assert kwargs["result"] is drawn
        arr = kwargs["dict_param"]
        assert type(arr) is np.ndarray and arr.dtype == object and arr.shape == ()
        assert arr.item() is converted


def reference_pairs(results):
    # What the pairing of answers with the one-element array list does in Python.
    for idx, (result, dict_param) in enumerate(zip(results, [None])):
        pass


def python_error(results):
    try:
        reference_pairs(results)
    except Exception as exc:  # noqa: BLE001
        return type(exc), str(exc)
    raise AssertionError("no error")


@pytest.mark.parametrize(
    "answer", [None, 5, {"result": None}, {"results": 3.5}], ids=["None", "int", "result None", "float"]
)
def test_answer_that_cannot_be_iterated(vis, stage, answer):
    unwrapped = answer.get("results", answer.get("result")) if type(answer) is dict else answer
    kind, text = python_error(unwrapped)
    with pytest.raises(kind) as info:
        vis.plot_template({"image": {}}, answer, "r.png")
    assert str(info.value) == text
    assert stage.kinds() == [("make", "ply"), ("make", "plt"), ("print", PLOTTING), ("print", "r.png")]


def test_iterator_answer_is_asked_as_zip_asks_it(vis, stage):
    mine, theirs = iter([A, B, {}]), iter([A, B, {}])
    vis.plot_template({"image": {}}, mine, "r.png")
    reference_pairs(theirs)
    assert list(mine) == list(theirs) == [{}]


def test_failures_after_the_lines(vis, stage):
    # A kind without `value`: AttributeError at the first manager call.
    with pytest.raises(AttributeError, match="value"):
        vis.plot_template({"image": {}}, [A], "r.png", task_type=object())
    assert stage.kinds()[-1] == ("print", "r.png")
    # The page fails after the image was drawn: the error reaches the caller, no info line.
    stage.events.clear()
    stage.fail_page = RuntimeError("page")
    with pytest.raises(RuntimeError, match="page"):
        vis.plot_template({"image": {}}, [A], "r.png")
    assert stage.kinds()[-2:] == [("draw", "plt"), ("draw", "ply")]


def test_default_kind_and_keywords(vis, stage):
    vis.plot_template(data={"image": {}}, results=[A], save_path="r.png")
    assert [e[3]["task_type"] for e in stage.draws()] == ["s21peak", "s21peak"]


def test_printed_lines_and_info_line_on_real_output(vis, monkeypatch, capsys, caplog):
    st = Stage()
    ply, plt_ = st.managers()
    monkeypatch.setattr(vis, "QuantumPlotPlyManager", ply)
    monkeypatch.setattr(vis, "QuantumPlotPltManager", plt_)
    caplog.set_level(logging.INFO)
    path = Path("out") / "t1.png"
    vis.plot_template({"image": {}}, [A], path, vis.TaskName.T1FIT)
    assert capsys.readouterr().out == f"{PLOTTING}\nout/t1.png\n"
    [rec] = [r for r in caplog.records if r.name == "root"]
    assert (rec.levelno, rec.getMessage(), rec.args) == (logging.INFO, SAVING + "out/t1.png", ())


# The page sits beside the image: ".png" (any case) becomes ".html", any other
# path gets ".html" appended, folders keep their names.
PAGE_PATHS = [
    ("r.png", "r.html"),
    ("R.PNG", "R.html"),
    ("a.Png", "a.html"),
    ("shot.jpg", "shot.jpg.html"),
    ("png/t1.png", "png/t1.html"),
    ("png_runs/r.png", "png_runs/r.html"),
    ("x.png.bak", "x.png.bak.html"),
    ("dir.png/file", "dir.png/file.html"),
    ("图/量子.png", "图/量子.html"),
    (".png", ".html"),
    ("png", "png.html"),
    (Path("runs") / "r.PNG", "runs/r.html"),
]


@pytest.mark.parametrize("save_path, page", PAGE_PATHS)
def test_page_path(vis, stage, save_path, page):
    vis.plot_template({"image": {}}, [A], save_path)
    assert [e[3]["save_path"] for e in stage.draws()] == [str(save_path), page]


# --- real files --------------------------------------------------------------------


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


@pytest.mark.parametrize(
    "save_path, page, signature",
    [
        ("r.png", "r.html", PNG_SIGNATURE),
        ("R.PNG", "R.html", PNG_SIGNATURE),
        ("shot.jpg", "shot.jpg.html", JPEG_SIGNATURE),
        ("png_runs/r.png", "png_runs/r.html", PNG_SIGNATURE),
    ],
)
def test_image_and_page_side_by_side(vis, tmp_path, capsys, save_path, page, signature):
    (tmp_path / "png_runs").mkdir()
    from matplotlib.figure import Figure

    figs = vis.plot_rabicos(rabi_record(), {"results": [RABI_ANSWER]}, str(tmp_path / save_path))
    assert isinstance(figs, list) and len(figs) == 1 and isinstance(figs[0], Figure)
    assert files_under(tmp_path) == sorted([save_path, page])
    assert (tmp_path / save_path).read_bytes().startswith(signature)
    assert (tmp_path / page).read_text(encoding="utf-8").startswith("<!DOCTYPE html>")


@pytest.fixture(scope="module")
def service():
    from loopback_service import LoopbackService

    with LoopbackService(max_requests=4, lifetime=60) as svc:
        yield svc


def test_loopback_answer_drawn_to_files(vis, service, tmp_path, capsys):
    import matplotlib.pyplot as plt
    from plenvik import ArdaluxClient, TaskName

    raw = rabi_record(["Q1"])  # one panel: 50 calls draw 100 figures
    client = ArdaluxClient(url=service.url, api_key=None)
    response = client.request(file_list=[vis.rabicos_convert(raw)], task_type=TaskName.RABICOS)
    answer = client.get_filtered_result(response, 0.1, task_type=TaskName.RABICOS.value)
    assert answer["results"][0]["status"] == "success"

    before = plt.get_fignums()
    png = tmp_path / "rabi.png"
    for _ in range(50):
        figs = vis.plot_rabicos(raw, answer, png)
        assert len(figs) == 1
    assert plt.get_fignums() == before
    assert files_under(tmp_path) == ["rabi.html", "rabi.png"]
    assert png.read_bytes().startswith(PNG_SIGNATURE)
    page = (tmp_path / "rabi.html").read_text(encoding="utf-8")
    assert "data:image/png;base64," in page and "<td>Q1</td>" in page
    out = capsys.readouterr().out.splitlines()
    assert out == [PLOTTING, str(png)] * 50


def test_repeated_calls_keep_reference_counts(vis, stage):
    converted = {"image": {"Q1": (np.arange(3.0), np.ones(3))}}
    answers = [[A], {"results": [A]}, [], Sub(x=1)]
    path, kind = "r.png", vis.TaskName.RABICOS
    watched = [converted, path, kind, A, *answers]
    for answer in answers:
        vis.plot_template(converted, answer, path, kind)
    stage.events.clear()
    stage.figures.clear()
    counts = [sys.getrefcount(o) for o in watched]
    for _ in range(500):
        for answer in answers:
            vis.plot_template(converted, answer, path, kind)
        with pytest.raises(TypeError):
            vis.plot_template(converted, None, path, kind)
        stage.events.clear()
        stage.figures.clear()
    assert [sys.getrefcount(o) for o in watched] == counts


def test_print_comes_from_the_modules_own_builtins(vis, monkeypatch, capsys):
    # A caller evaluating without any built-ins of its own: the plot function
    # still prints through the module's built-ins, as a Python module would.
    st = Stage()
    ply, plt_ = st.managers()
    monkeypatch.setattr(vis, "QuantumPlotPlyManager", ply)
    monkeypatch.setattr(vis, "QuantumPlotPltManager", plt_)
    eval("vis.plot_template({'image': {}}, [], 'x.png')", {"__builtins__": {}, "vis": vis})
    assert capsys.readouterr().out == f"{PLOTTING}\nx.png\n"


def _first_draw(stage):
    draws = stage.draws()
    return (draws[0][3]["result"], draws[0][3]["save_path"]) if draws else None


# built-in name -> its stand-in and the first draw with it, for the answer
# Sub(results=[A, B]), which plain plot_template iterates itself (its key).
TEMPLATE_NAMES = {
    "type": (lambda obj: dict, (A, "d/r.png")),
    "dict": (Sub, (A, "d/r.png")),
    "zip": (lambda answers, arrays: zip([B], arrays), (B, "d/r.png")),
    "enumerate": (lambda pairs: [], None),
    "str": (lambda path: "o.png", ("results", "o.png")),
}


@pytest.mark.parametrize("name", TEMPLATE_NAMES)
def test_template_looks_builtin_names_up_in_the_module_first(vis, stage, monkeypatch, name):
    stand_in, expected = TEMPLATE_NAMES[name]
    monkeypatch.setattr(vis, name, stand_in, raising=False)
    vis.plot_template({"image": {}}, Sub(results=[A, B]), "d/r.png")
    assert _first_draw(stage) == expected
    stage.events.clear()
    monkeypatch.delattr(vis, name)
    vis.plot_template({"image": {}}, Sub(results=[A, B]), "d/r.png")
    assert _first_draw(stage) == ("results", "d/r.png")
