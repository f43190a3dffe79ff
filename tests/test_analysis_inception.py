"""orvane.analysis.inception: the request templates and the twenty analysis
functions, with recording fakes bound in the module and end to end against
the loopback analysis service."""

import json
import logging
import os
import shutil
import sys
import types

import numpy as np
import pytest

from conftest import STANDINS
from loopback_service import LoopbackService
from plenvik import NNTaskName, TaskName

# function, converter, template, enumeration, member, wrapped: in definition order
TABLE = [
    ("nnspectrum2d", "nnspectrum2d_convert", "ardaluxnn_template", "NNTaskName", "SPECTRUM2D", True),
    ("spectrum2d", "spectrum2d_convert", "ardalux_template", "TaskName", "SPECTRUM2D", False),
    ("nnpowershift", "powershift_convert", "ardaluxnn_template", "NNTaskName", "POWERSHIFT", True),
    ("nnspectrum", "nnspectrum_convert", "ardaluxnn_template", "NNTaskName", "SPECTRUM", True),
    ("nns21", "nns21_convert", "ardaluxnn_template", "NNTaskName", "S21PEAK", True),
    ("s21", "s21_convert", "ardalux_template", "TaskName", "S21PEAK", True),
    ("s21multi", "s21_convert", "ardalux_template", "TaskName", "S21PEAKMULTI", True),
    ("rabi", "rabicos_convert", "ardalux_template", "TaskName", "RABICOS", True),
    ("ramsey", "t2fit_convert", "ardalux_template", "TaskName", "RAMSEY", True),
    ("t1fit", "t1fit_convert", "ardalux_template", "TaskName", "T1FIT", True),
    ("t2fit", "t2fit_convert", "ardalux_template", "TaskName", "T2FIT", True),
    ("optpipulse", "optpipulse_convert", "ardalux_template", "TaskName", "OPTPIPULSE", True),
    ("spectrum", "spectrum_convert", "ardalux_template", "TaskName", "SPECTRUM", True),
    ("powershift", "powershift_convert", "ardalux_template", "TaskName", "POWERSHIFT", True),
    ("s21vsflux", "s21vsflux_convert", "ardalux_template", "TaskName", "S21VFLUX", True),
    ("nns21vsflux", "nns21vsflux_convert", "ardaluxnn_template", "NNTaskName", "S21VFLUX", False),
    ("allxy_drag", "drag_convert", "ardalux_template", "TaskName", "DRAG", True),
    ("singleshot", "singleshot_convert", "ardalux_template", "TaskName", "SINGLESHOT", True),
    ("rb", "rb_convert", "ardalux_template", "TaskName", "RB", True),
    ("delta", "delta_convert", "ardalux_template", "TaskName", "DELTA", True),
]

CONVERTERS = [
    "optpipulse_convert", "s21_convert", "singleshot_convert", "nnspectrum2d_convert",
    "drag_convert", "s21vsflux_convert", "nns21vsflux_convert", "spectrum2d_convert",
    "t1fit_convert", "t2fit_convert", "rabicos_convert", "nnspectrum_convert", "spectrum_convert",
    "nns21_convert", "powershift_convert", "rb_convert", "delta_convert",
]

IMPORTED = (
    ["ArdaluxNNClient", "ArdaluxClient", "NNTaskName", "TaskName"]
    + ["API_URL", "API_KEY", "ENABLE_API", "logging", "handle_exceptions", "control_api_execution"]
    + CONVERTERS
)

ENUMS = {"TaskName": TaskName, "NNTaskName": NNTaskName}
THRESHOLD = {"ardalux_template": 0.1, "ardaluxnn_template": 0.3}
CLIENT = {"ardalux_template": "ArdaluxClient", "ardaluxnn_template": "ArdaluxNNClient"}


@pytest.fixture
def inception():
    import orvane.analysis.inception as module

    return module


class Converted:
    """What a fake converter returns: a fresh object per call."""

    def __init__(self, by):
        self.by = by


class Fakes:
    """Recording fakes bound in the module: converters, clients and logging.

    Every step lands in `events` as a tuple, in the order it happens.
    """

    def __init__(self, module, monkeypatch):
        self.events = []
        self.response = object()
        self.answer = {"results": [{"status": "success"}]}
        self.fail_converter = None
        self.converted = []
        fakes = self

        def converter(name):
            def convert(*args, **kwargs):
                fakes.events.append(("convert", name, args, kwargs))
                if fakes.fail_converter == name:
                    raise ValueError("rejected by " + name)
                fakes.converted.append(Converted(name))
                return fakes.converted[-1]

            return convert

        for name in CONVERTERS:
            monkeypatch.setattr(module, name, converter(name))

        class Client:
            def __init__(self, *args, **kwargs):
                fakes.events.append(("client", type(self).__name__, args, kwargs))

            def request(self, *args, **kwargs):
                fakes.events.append(("request", args, kwargs))
                return fakes.response

            def __getattr__(self, name):
                if name != "get_filtered_result":
                    raise AttributeError(name)
                fakes.events.append(("lookup", name))

                def get_filtered_result(*args, **kwargs):
                    fakes.events.append(("filter", args, kwargs))
                    return fakes.answer

                return get_filtered_result

        monkeypatch.setattr(module, "ArdaluxClient", type("ArdaluxClient", (Client,), {}))
        monkeypatch.setattr(module, "ArdaluxNNClient", type("ArdaluxNNClient", (Client,), {}))

        def debug(*args, **kwargs):
            fakes.events.append(("debug", args, kwargs))

        monkeypatch.setattr(module, "logging", types.SimpleNamespace(debug=debug))

    def kinds(self):
        return [e[0] for e in self.events]


@pytest.fixture
def fakes(inception, monkeypatch):
    return Fakes(inception, monkeypatch)


def test_module_surface(inception):
    names = [k for k in vars(inception) if not k.startswith("__")]
    assert names == IMPORTED + ["ardaluxnn_template", "ardalux_template"] + [r[0] for r in TABLE]
    assert inception.__doc__ is None and not hasattr(inception, "__all__")
    import orvane.analysis.format as fmt
    import plenvik

    for name in IMPORTED:
        source = fmt if name.endswith("_convert") else plenvik
        if name in ("API_URL", "API_KEY", "ENABLE_API", "logging"):
            continue
        assert getattr(inception, name) is getattr(source, name), name
    assert inception.logging is logging
    assert not hasattr(inception, "ramsey_convert") and not hasattr(inception, "s21mulit_convert")


def test_functions_and_templates_are_plain_native_functions(inception):
    native = type(inception.ardalux_template)
    for name in ("ardalux_template", "ardaluxnn_template"):
        fn = getattr(inception, name)
        assert (fn.__name__, fn.__qualname__, fn.__doc__) == (name, name, None)
        assert fn.__module__ == "orvane.analysis.inception"
    assert inception.ardalux_template.__defaults__ == (TaskName.SPECTRUM2D,)
    assert inception.ardaluxnn_template.__defaults__ == (NNTaskName.SPECTRUM2D,)
    import inspect

    assert str(inspect.signature(inception.ardalux_template)) == (
        "(image, task_type=<TaskName.SPECTRUM2D: 'spectrum2d'>)"
    )
    for name, *_, wrapped in TABLE:
        fn = getattr(inception, name)
        plain = fn.__wrapped__.__wrapped__ if wrapped else fn
        assert type(plain) is native and not hasattr(plain, "__wrapped__")
        assert (plain.__name__, plain.__qualname__, plain.__doc__) == (name, name, None)
        assert list(inspect.signature(plain).parameters) == ["image"]
        if wrapped:
            # control_api_execution's wrapper around handle_exceptions' wrapper
            assert type(fn) is not native and type(fn.__wrapped__) is not native
            assert fn.__name__ == name


@pytest.mark.parametrize("row", TABLE, ids=[r[0] for r in TABLE])
def test_analysis_function_table(inception, fakes, row):
    name, converter, template, enum, member, wrapped = row
    record = {"meta": {}, "data": {}}
    result = getattr(inception, name)(record)
    assert result is fakes.answer
    kinds = fakes.kinds()
    assert kinds == ["convert", "client", "request", "lookup", "filter", "debug"]
    convert, client, request, _, filtered, debug = fakes.events
    # the converter, once, with the record itself as its only argument
    assert convert[1] == converter and convert[2][0] is record and convert[2:] == ((record,), {})
    assert client == ("client", CLIENT[template], (), {"url": None, "api_key": None})
    kind = getattr(ENUMS[enum], member)
    file_list = request[2]["file_list"]
    assert request[1] == () and set(request[2]) == {"file_list", "task_type"}
    assert type(file_list) is list and len(file_list) == 1
    assert file_list[0] is fakes.converted[0] and file_list[0].by == converter
    assert request[2]["task_type"] is kind
    response, threshold = filtered[1]
    assert response is fakes.response and filtered[2] == {"task_type": kind.value}
    assert type(threshold) is float and threshold == THRESHOLD[template]
    assert debug[1:] == (("results:" + format(fakes.answer),), {})
    # also by keyword
    fakes.events.clear()
    assert getattr(inception, name)(image=record) is fakes.answer


@pytest.mark.parametrize("row", TABLE, ids=[r[0] for r in TABLE])
def test_a_converter_failure_sends_no_request(inception, fakes, row, caplog):
    name, converter, *_, wrapped = row
    fakes.fail_converter = converter
    fn = getattr(inception, name)
    if wrapped:
        # the stand-in's handle_exceptions logs the failure and returns None
        with caplog.at_level(logging.ERROR, logger="plenvik"):
            assert fn({}) is None
        assert any("rejected by " + converter in r.getMessage() for r in caplog.records)
    else:
        with pytest.raises(ValueError, match="rejected by " + converter):
            fn({})
    assert fakes.kinds() == ["convert"]


def test_real_converter_errors_reach_the_caller_or_the_wrappers(inception, caplog):
    import orvane.analysis.format as fmt

    bad = {"meta": {"other": {"qubits": ["Q1"]}, "axis": {}}, "data": {}}
    with pytest.raises(ValueError) as want:
        fmt.spectrum2d_convert(bad)
    with pytest.raises(ValueError) as got:
        inception.spectrum2d(bad)
    assert str(got.value) == str(want.value)
    with pytest.raises(ValueError) as want:
        fmt.nns21vsflux_convert(bad)
    with pytest.raises(ValueError) as got:
        inception.nns21vsflux(bad)
    assert str(got.value) == str(want.value)
    with pytest.raises(ValueError) as want:
        fmt.nnspectrum2d_convert(bad)
    with caplog.at_level(logging.ERROR, logger="plenvik"):
        assert inception.nnspectrum2d(bad) is None
    assert any(str(want.value) in r.getMessage() for r in caplog.records)


def test_lookup_order_and_assignments_reach_later_calls(inception, fakes, monkeypatch):
    def name_error(name):
        namespace = {}
        exec(f"def f():\n    return {name}", namespace)
        with pytest.raises(NameError) as info:
            namespace["f"]()
        return str(info.value)

    # converter, then template, then enumeration
    for missing, first in [
        (["rabicos_convert", "ardalux_template", "TaskName"], "rabicos_convert"),
        (["ardalux_template", "TaskName"], "ardalux_template"),
        (["TaskName"], "TaskName"),
        (["ArdaluxClient", "API_URL", "API_KEY"], "ArdaluxClient"),
        (["API_URL", "API_KEY"], "API_URL"),
        (["API_KEY"], "API_KEY"),
    ]:
        with monkeypatch.context() as m:
            for n in missing:
                m.delattr(inception, n)
            with pytest.raises(NameError) as info:
                inception.rabi.__wrapped__.__wrapped__({})
            assert info.value.name == first and str(info.value) == name_error(first)
    # the member is read from the enumeration as the module holds it then
    fake_enum = types.SimpleNamespace(RABICOS=TaskName.T1FIT)
    monkeypatch.setattr(inception, "TaskName", fake_enum)
    fakes.events.clear()
    inception.rabi({})
    assert fakes.events[2][2]["task_type"] is TaskName.T1FIT
    # a template assigned on the module is the one the next call uses
    calls = []
    monkeypatch.setattr(inception, "ardalux_template", lambda *a, **k: calls.append((a, k)) or 7)
    assert inception.rabi({}) == 7
    (args, kwargs), = calls
    assert isinstance(args[0], Converted) and kwargs == {"task_type": TaskName.T1FIT}
    # names fall back to the built-in names, as in Python code
    monkeypatch.delattr(inception, "API_URL")
    monkeypatch.setattr("builtins.API_URL", "from-builtins", raising=False)
    fakes.events.clear()
    inception.ardaluxnn_template({})
    assert fakes.events[0][3]["url"] == "from-builtins"


def test_template_steps_and_default_member(inception, fakes):
    image = {"image": {"Q1": (np.zeros(3),)}}
    assert inception.ardalux_template(image) is fakes.answer
    _, request, _, filtered, _ = fakes.events
    assert request[2]["file_list"][0] is image
    assert request[2]["task_type"] is TaskName.SPECTRUM2D
    assert filtered[2] == {"task_type": "spectrum2d"}
    fakes.events.clear()
    assert inception.ardaluxnn_template(image=image) is fakes.answer
    assert fakes.events[1][2]["task_type"] is NNTaskName.SPECTRUM2D
    assert fakes.events[3][2] == {"task_type": NNTaskName.SPECTRUM2D.value}
    # two calls: two clients, two requests, two lines; a new list each time
    fakes.events.clear()
    inception.ardalux_template(image, TaskName.RB)
    inception.ardalux_template(image, task_type=TaskName.RB)
    assert fakes.kinds() == ["client", "request", "lookup", "filter", "debug"] * 2
    lists = [e[2]["file_list"] for e in fakes.events if e[0] == "request"]
    assert lists[0] is not lists[1] and lists[0] == lists[1] == [image]


def test_the_default_member_is_fetched_once_at_definition(inception, monkeypatch):
    monkeypatch.setattr(inception, "TaskName", types.SimpleNamespace(SPECTRUM2D="other"))
    assert inception.ardalux_template.__defaults__ == (TaskName.SPECTRUM2D,)


def test_task_type_without_value_fails_after_the_request(inception, fakes):
    class NoValue:
        pass

    kind = NoValue()
    with pytest.raises(AttributeError) as info:
        inception.ardalux_template({}, task_type=kind)
    with pytest.raises(AttributeError) as python:
        NoValue().value
    assert str(info.value) == str(python.value)
    # get_filtered_result is fetched before the value is read; nothing is logged
    assert fakes.kinds() == ["client", "request", "lookup"]


@pytest.mark.parametrize("step", ["client", "request", "filter", "debug"])
def test_a_failing_step_leaves_the_template_at_once(inception, fakes, monkeypatch, step):
    class Failure(Exception):
        pass

    def fail(*args, **kwargs):
        fakes.events.append((step,))
        raise Failure(step)

    if step == "client":
        monkeypatch.setattr(inception, "ArdaluxClient", fail)
    elif step == "request":
        monkeypatch.setattr(inception.ArdaluxClient, "request", fail)
    elif step == "filter":
        fakes.answer = None
        monkeypatch.setattr(inception.ArdaluxClient, "get_filtered_result", fail, raising=False)
    else:
        monkeypatch.setattr(inception, "logging", types.SimpleNamespace(debug=fail))
    with pytest.raises(Failure):
        inception.spectrum2d({})
    order = ["convert", "client", "request", "filter", "debug"]
    got = [k for k in fakes.kinds() if k != "lookup"]
    assert got == order[: order.index(step) + 1]


def test_debug_line_formats_the_answer_with_an_empty_spec(inception, fakes):
    class Answer:
        def __format__(self, spec):
            return f"formatted[{spec}]"

        def __str__(self):
            return "str"

    fakes.answer = Answer()
    inception.ardaluxnn_template({})
    assert fakes.events[-1] == ("debug", ("results:formatted[]",), {})


def test_debug_line_reaches_the_root_logger(inception, monkeypatch, caplog):
    answer = {"results": [{"status": "success", "confs": [[0.5]]}]}

    class Client:
        def __init__(self, **kwargs):
            pass

        def request(self, **kwargs):
            return "response"

        def get_filtered_result(self, *args, **kwargs):
            return answer

    monkeypatch.setattr(inception, "ArdaluxClient", Client)
    with caplog.at_level(logging.DEBUG):
        assert inception.ardalux_template({}) is answer
    (rec,) = [r for r in caplog.records if r.getMessage().startswith("results:")]
    assert rec.name == "root" and rec.levelno == logging.DEBUG
    assert rec.msg == "results:" + str(answer) and not rec.args


def test_repeated_calls_keep_reference_counts(inception, monkeypatch):
    record, converted, response, answer = {"r": 1}, {"image": {}}, {"x": 2}, {"results": []}

    class Client:
        def __init__(self, **kwargs):
            pass

        def request(self, **kwargs):
            return response

        def get_filtered_result(self, *args, **kwargs):
            if fail:
                raise KeyError("filter")
            return answer

    monkeypatch.setattr(inception, "ArdaluxClient", Client)
    monkeypatch.setattr(inception, "rabicos_convert", lambda image: converted)
    monkeypatch.setattr(inception, "logging", types.SimpleNamespace(debug=lambda text: None))
    watched = [record, converted, response, answer, TaskName.RABICOS, Client]
    plain = inception.rabi.__wrapped__.__wrapped__
    for fail in (False, True):
        for _ in range(50):
            try:
                plain(record)
            except KeyError:
                pass
        before = [sys.getrefcount(o) for o in watched]
        for _ in range(2000):
            try:
                plain(record)
            except KeyError:
                pass
        assert [sys.getrefcount(o) for o in watched] == before, fail


# --- import ---------------------------------------------------------------------


def test_import_without_plenvik_fails_and_leaves_nothing_registered(fresh, tmp_path):
    out = fresh(
        """
        import json, sys
        sys.path[:] = [p for p in sys.path if not p.rstrip("/").endswith("standins")]
        def error(code):
            try:
                exec(code, {})
            except BaseException as exc:
                return [type(exc).__name__, str(exc)]
        got = error("import orvane.analysis.inception")
        want = error("from plenvik import ArdaluxNNClient")
        print(json.dumps({"got": got, "want": want,
                          "left": sorted(m for m in sys.modules if m.startswith("orvane.analysis."))}))
        """
    ).stdout
    got = json.loads(out)
    assert got["got"] == got["want"] and got["got"][0] == "ModuleNotFoundError"
    # plenvik is imported before the settings and the converters
    assert got["left"] == []


def test_import_with_a_name_missing_fails_then_succeeds_once_it_is_there(fresh, tmp_path):
    stub = tmp_path / "plenvik"
    stub.mkdir()
    (stub / "__init__.py").write_text(
        "from enum import Enum\n"
        "class ArdaluxClient: pass\n"
        "class ArdaluxNNClient: pass\n"
        "class TaskName(Enum):\n    SPECTRUM2D = 'a'\n"
        "class NNTaskName(Enum):\n    SPECTRUM2D = 'b'\n"
        "def handle_exceptions(f): return f\n"
    )
    out = fresh(
        """
        import json, sys
        sys.path.insert(0, sys.argv[1])
        def error(code):
            try:
                exec(code, {})
            except BaseException as exc:
                return [type(exc).__name__, str(exc)]
        got = error("import orvane.analysis.inception")
        want = error("from plenvik import control_api_execution")
        left = sorted(m for m in sys.modules if m.startswith("orvane.analysis."))
        # the real client package: the body runs again, from the start
        del sys.path[0]
        for m in [m for m in sys.modules if m.split(".")[0] == "plenvik"]:
            del sys.modules[m]
        import orvane.analysis.inception as inception
        import plenvik
        print(json.dumps({"got": got, "want": want, "left": left,
                          "again": inception.TaskName is plenvik.TaskName}))
        """,
        str(tmp_path),
    ).stdout
    got = json.loads(out)
    assert got["got"] == got["want"] and got["got"][0] == "ImportError"
    # the settings were imported (before the wrappers); the converters not yet
    assert got["left"] == ["orvane.analysis.config"]
    assert got["again"] is True


def test_import_with_a_converter_missing_fails(fresh):
    out = fresh(
        """
        import json, sys
        import orvane.analysis.format as fmt
        del fmt.rb_convert
        def error(code):
            try:
                exec(code, {})
            except BaseException as exc:
                return [type(exc).__name__, str(exc)]
        got = error("import orvane.analysis.inception")
        want = error("from orvane.analysis.format import rb_convert")
        print(json.dumps({"got": got, "want": want,
                          "registered": "orvane.analysis.inception" in sys.modules}))
        """
    ).stdout
    got = json.loads(out)
    assert got["got"] == got["want"] and got["got"][0] == "ImportError"
    assert got["registered"] is False


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 hands extensions no package context")
def test_settings_and_converters_come_from_the_same_package_when_rerooted(fresh, tmp_path):
    import orvane

    ext_dir = os.path.dirname(os.path.dirname(orvane.__file__))
    (ext,) = [f for f in os.listdir(ext_dir) if f.startswith("orvane.") and f.endswith(".so")]
    lab = tmp_path / "lab"
    lab.mkdir()
    (lab / "__init__.py").write_text("")
    shutil.copy(os.path.join(ext_dir, ext), lab / ext)
    out = fresh(
        """
        import json, sys
        sys.path[:0] = sys.argv[1:3]
        import lab.orvane.analysis.config as config
        config.API_KEY = "lab-key"
        import lab.orvane.analysis.inception as inception
        import lab.orvane.analysis.format as fmt
        print(json.dumps({
            "key": inception.API_KEY,
            "same": inception.rb_convert is fmt.rb_convert,
            "bare": sorted(m for m in sys.modules if m == "orvane" or m.startswith("orvane.")),
        }))
        """,
        str(tmp_path),
        STANDINS,
        env={"PYTHONPATH": ""},
    ).stdout
    assert json.loads(out) == {"key": "lab-key", "same": True, "bare": []}


# --- end to end -----------------------------------------------------------------

KEY = "s3cret-Key-for-the-loopback-9d2f"
QUBITS = ["Q1", "Q2"]


def _record(data, axes=None, **other):
    meta = {"other": {"qubits": list(QUBITS), **other}}
    if axes is not None:
        meta["axis"] = {name: {"def": values} for name, values in axes.items()}
    return {"meta": meta, "data": data}


def _records():
    """A small record of every kind, each one its converters accept."""
    rng = np.random.default_rng(7)
    n, rows, q = 21, 5, len(QUBITS)

    def iq(*shape):
        return (rng.normal(size=shape) + 1j * rng.normal(size=shape)).astype(np.complex64)

    x = np.linspace(0.0, 1.0, n)
    freq = np.linspace(6.0e9, 6.1e9, n)
    bias = np.linspace(-0.3, 0.3, rows)
    return {
        "delay": _record({"population": rng.uniform(size=(n, q))}, {"delay": x}),
        "amp": _record({"population": rng.uniform(size=(3, n, q))}, {"amp": x}),
        "rabi": _record({"iq_avg": iq(n, q)}, {"amp": x}),
        "s21": _record({"iq_avg": iq(n, q)}, {"freq": freq}),
        "flux": _record({"iq_avg": iq(rows, n, q)}, {"freq": freq, "read_bias": bias}),
        "drag": _record({"iq_avg": iq(rows, n, q)}, {"lamb": x}),
        "map": _record({"iq_avg": iq(rows, n, q)}, {"freq": freq, "bias": bias}),
        "spectrum": _record({"iq_avg": iq(n, q)}, {"freq": freq}),
        "powershift": _record(
            {"iq_avg": iq(n, rows, q)}, {"amp": np.linspace(0, 1, rows), "freq": freq}
        ),
        "singleshot": _record({"iq_avg": iq(2, 40, q)}),
        "rb": _record(
            {"population": rng.uniform(size=(2, q, n))},
            {"cycle": list(range(1, n + 1))},
            signal="population",
        ),
    }


def same(a, b):
    """Equal in layout, container types, dtypes and bits."""
    if isinstance(b, np.ndarray):
        return (
            isinstance(a, np.ndarray)
            and (a.dtype, a.shape) == (b.dtype, b.shape)
            and a.tobytes() == b.tobytes()
        )
    if isinstance(b, dict):
        return type(a) is dict and list(a) == list(b) and all(same(a[k], b[k]) for k in b)
    if isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(map(same, a, b))
    return a == b


KIND_OF = {
    "nnspectrum2d": "map", "spectrum2d": "map", "nnpowershift": "powershift",
    "nnspectrum": "spectrum", "nns21": "s21", "s21": "s21", "s21multi": "s21", "rabi": "rabi",
    "ramsey": "delay", "t1fit": "delay", "t2fit": "delay", "optpipulse": "amp",
    "spectrum": "spectrum", "powershift": "powershift", "s21vsflux": "flux",
    "nns21vsflux": "flux", "allxy_drag": "drag", "singleshot": "singleshot", "rb": "rb",
    "delta": "amp",
}


def test_every_kind_end_to_end_against_the_loopback_service(
    inception, monkeypatch, caplog, capfd
):
    records = _records()
    seen = []
    with LoopbackService(api_key=KEY, max_requests=40, lifetime=120) as service:
        monkeypatch.setattr(inception, "API_URL", service.url)
        monkeypatch.setattr(inception, "API_KEY", KEY)
        caplog.set_level(logging.DEBUG)
        for name, converter, template, enum, member, _ in TABLE:
            record = records[KIND_OF[name]]
            answer = getattr(inception, name)(record)
            assert isinstance(answer, dict), (name, answer)
            (per_file,) = answer["results"]
            assert per_file["status"] == "success", (name, per_file)
            received = service.received[-1]
            kind = getattr(ENUMS[enum], member)
            assert received["path"] == ("/nn" if enum == "NNTaskName" else "/classic")
            assert received["task_type"] == kind.value
            # one request, one file: the converted record, qubit names in order
            (sent,) = received["file_list"]
            assert list(sent["image"]) == QUBITS
            assert same(sent, getattr(inception, converter)(record)), name
            seen.append(name)
            lines = [r for r in caplog.records if r.getMessage().startswith("results:")]
            assert lines[-1].getMessage() == "results:" + str(answer)
        assert service.served == len(TABLE)
    assert seen == [r[0] for r in TABLE]
    out, err = capfd.readouterr()
    texts = [r.getMessage() for r in caplog.records] + [out, err]
    assert len(caplog.records) > len(TABLE)
    assert not [t for t in texts if KEY in t]


def test_key_stays_out_of_every_text_when_the_service_refuses(inception, monkeypatch, caplog, capfd):
    records = _records()
    with LoopbackService(api_key=KEY, max_requests=4, lifetime=60) as service:
        monkeypatch.setattr(inception, "API_URL", service.url)
        monkeypatch.setattr(inception, "API_KEY", "wrong-" + KEY)
        caplog.set_level(logging.DEBUG)
        # wrapped: the failure is the client package's to report
        assert inception.rabi(records["rabi"]) is None
        # plain: the caller gets the exception
        with pytest.raises(Exception) as info:
            inception.spectrum2d(records["map"])
    out, err = capfd.readouterr()
    texts = [r.getMessage() for r in caplog.records] + [out, err, str(info.value), repr(info.value)]
    assert any("401" in t for t in texts)
    assert not [t for t in texts if KEY in t]
    assert not [r for r in caplog.records if r.getMessage().startswith("results:")]


def test_names_fall_back_to_the_modules_own_builtins_not_the_callers(inception, fakes, monkeypatch):
    import builtins

    # A caller whose own built-ins hold API_KEY gives it to nobody: the module
    # resolves its names in its own built-ins, as a Python module does.
    monkeypatch.delattr(inception, "API_KEY")
    caller = {"__builtins__": dict(vars(builtins), API_KEY="caller-secret"), "inc": inception}
    with pytest.raises(NameError) as info:
        eval("inc.rabi.__wrapped__.__wrapped__({})", caller)
    assert info.value.name == "API_KEY"
    assert all("caller-secret" not in repr(event) for event in fakes.events)
    # A caller without any built-ins still gets the module's own.
    monkeypatch.setattr(inception, "API_KEY", "k", raising=False)
    fakes.events.clear()
    eval("inc.rabi({})", {"__builtins__": {}, "inc": inception})
    assert fakes.kinds()[:3] == ["convert", "client", "request"]


def test_functions_keep_the_builtins_they_were_made_with(inception, fakes, monkeypatch):
    import builtins

    monkeypatch.delattr(inception, "API_URL")
    monkeypatch.setattr("builtins.API_URL", "interpreter", raising=False)
    # Replacing the module's __builtins__ after import changes nothing for the
    # functions already made, as for Python functions.
    monkeypatch.setitem(vars(inception), "__builtins__", {"API_URL": "replaced"})
    inception.ardaluxnn_template({})
    assert fakes.events[0][3]["url"] == "interpreter"
    assert vars(inception)["__builtins__"] == {"API_URL": "replaced"}
    assert builtins.API_URL == "interpreter"
