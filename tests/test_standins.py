"""The platform stand-ins: plenvik (clients, wrappers, plot managers), the
loopback analysis service, and morvik's parameter store."""

import base64
import enum
import http.client
import json
import logging
import math
import os
import socket
import threading
import time

import numpy as np
import pytest

from conftest import run_python

from plenvik import (
    AnalysisServiceError,
    ArdaluxClient,
    ArdaluxNNClient,
    NNTaskName,
    TaskName,
    control_api_execution,
    handle_exceptions,
)
from loopback_service import LoopbackService

KEY = "k3y-Zq9-secret"

CLASSIC = [
    "SPECTRUM2D", "POWERSHIFT", "SPECTRUM", "S21PEAK", "S21PEAKMULTI", "RABICOS", "RAMSEY",
    "T1FIT", "T2FIT", "OPTPIPULSE", "S21VFLUX", "DRAG", "SINGLESHOT", "RB", "DELTA",
]
NEURAL = ["SPECTRUM2D", "POWERSHIFT", "SPECTRUM", "S21PEAK", "S21VFLUX"]


@pytest.fixture(scope="module")
def service():
    with LoopbackService(api_key=KEY, max_requests=60, lifetime=120) as svc:
        yield svc


def same_bits(a, b):
    return (
        isinstance(b, np.ndarray)
        and a.dtype == b.dtype
        and a.shape == b.shape
        and a.tobytes() == b.tobytes()
    )


# --- package surface -------------------------------------------------------------


def test_import_leaves_matplotlib_unloaded_and_exports_the_names():
    out = run_python(
        """
        import sys, plenvik
        names = ["ArdaluxClient", "ArdaluxNNClient", "TaskName", "NNTaskName",
                 "handle_exceptions", "control_api_execution"]
        print(all(hasattr(plenvik, n) for n in names), "matplotlib" in sys.modules)
        from plenvik.draw.pltmanager import QuantumPlotPltManager
        from plenvik.draw.plymanager import QuantumPlotPlyManager
        import matplotlib.pyplot
        print(matplotlib.pyplot.get_fignums())
        """
    ).stdout.split("\n")
    assert out[0] == "True False"
    assert out[1] == "[]"


def test_enumerations():
    for enum_cls, members in ((TaskName, CLASSIC), (NNTaskName, NEURAL)):
        assert type(enum_cls) is enum.EnumMeta and enum_cls.__bases__ == (enum.Enum,)
        assert [m.name for m in enum_cls] == members
        for m in enum_cls:
            assert isinstance(m.value, str) and m.value == m.value.lower()
            assert not isinstance(m, str)
    assert not {m.value for m in TaskName} & {m.value for m in NNTaskName}


# --- requests through the loopback service ------------------------------------------


def test_record_round_trips_bit_exact(service):
    rng = np.random.default_rng(7)
    shots = (rng.normal(size=64) + 1j * rng.normal(size=64)).astype(np.complex64)
    x = np.linspace(0, 1, 33)
    odd = np.array([np.nan, -0.0, np.inf, 1e-45], dtype=np.float32)
    record = {
        "image": {
            "Q1": (shots, shots[::-1].copy()),
            "Q2": [x, [np.cos(x).astype(np.float32), odd]],
            "Q3": (x.reshape(3, 11).T, np.arange(6, dtype=np.int16).reshape(2, 3)),
        },
        "extra": [1, 2.5, float("nan"), -0.0, 1 + 2j, None, True, "é", np.float32(0.1)],
    }
    client = ArdaluxClient(url=service.url, api_key=KEY)
    answer = client.request(file_list=[record], task_type=TaskName.SINGLESHOT)
    got = service.received[-1]["file_list"]
    assert isinstance(got, list) and len(got) == 1
    img = got[0]["image"]
    assert list(img) == ["Q1", "Q2", "Q3"]
    assert type(img["Q1"]) is tuple and type(img["Q2"]) is list and type(img["Q2"][1]) is list
    assert same_bits(shots, img["Q1"][0]) and same_bits(shots[::-1], img["Q1"][1])
    assert same_bits(x, img["Q2"][0])
    assert same_bits(record["image"]["Q2"][1][0], img["Q2"][1][0])
    assert same_bits(odd, img["Q2"][1][1])
    assert same_bits(np.ascontiguousarray(x.reshape(3, 11).T), img["Q3"][0])
    assert same_bits(record["image"]["Q3"][1], img["Q3"][1])
    extra = got[0]["extra"]
    assert extra[:2] == [1, 2.5] and math.isnan(extra[2])
    assert math.copysign(1, extra[3]) == -1 and extra[4] == 1 + 2j and extra[5:8] == [None, True, "é"]
    assert type(extra[8]) is np.float32 and extra[8] == np.float32(0.1)
    assert answer["results"][0]["status"] == "success"
    assert service.received[-1]["task_type"] == "singleshot"


@pytest.mark.parametrize(
    "bad, error",
    [
        ({"image": {"Q1": (np.array([object()]),)}}, TypeError),
        ({"image": {1: ()}}, TypeError),
        ({"__plenvik__": 1}, ValueError),
        ({"image": {"Q1": ({1, 2},)}}, TypeError),
    ],
)
def test_records_that_cannot_travel_fail_before_sending(bad, error):
    client = ArdaluxClient(url="http://127.0.0.1:9", api_key=None)
    with pytest.raises(error):
        client.request(file_list=[bad], task_type=TaskName.RABICOS)


def test_key_only_in_the_authorization_header(service, caplog, capfd):
    caplog.set_level(logging.DEBUG)
    client = ArdaluxNNClient(url=service.url, api_key=KEY)
    assert KEY not in repr(client) and KEY not in str(client)
    rec = {"image": {"Q1": [np.linspace(0, 1, 9), np.sin(np.linspace(0, 3, 9))]}}
    client.request(file_list=[rec], task_type=NNTaskName.SPECTRUM)
    seen = service.received[-1]
    assert seen["path"] == "/nn"
    assert seen["headers"]["Authorization"] == "Bearer " + KEY
    assert [k for k, v in seen["headers"].items() if KEY in v] == ["Authorization"]
    errors = []
    for bad, hint in (
        (ArdaluxClient(url=service.url, api_key="wrong-" + KEY), "the key was not accepted (check API_KEY)"),
        (ArdaluxClient(url=service.url, api_key=None), "a key is needed and none was sent (set API_KEY)"),
    ):
        with pytest.raises(AnalysisServiceError) as info:
            bad.request(file_list=[rec], task_type=TaskName.SPECTRUM)
        assert str(info.value).endswith(f"/classic answered 401 Unauthorized: {hint}")
        errors.append(str(info.value))
    with pytest.raises(ValueError) as info:
        ArdaluxClient(url="http://h/", api_key=KEY + "\n")
    errors.append(str(info.value))
    assert caplog.records, "the client logs at debug level"
    out, err = capfd.readouterr()
    for text in [r.getMessage() for r in caplog.records] + errors + [out, err]:
        assert KEY not in text


def test_redirect_and_error_status_are_not_followed():
    rec = {"image": {}}
    for options, expected in (({"redirect": True}, "redirect (307)"), ({"fail_status": 503}, "503")):
        with LoopbackService(api_key=KEY, max_requests=3, lifetime=10, **options) as svc:
            client = ArdaluxClient(url=svc.url, api_key=KEY)
            with pytest.raises(AnalysisServiceError) as info:
                client.request(file_list=[rec], task_type=TaskName.RB)
            assert expected in str(info.value) and KEY not in str(info.value)
            assert svc.served == 1  # the redirect target was never asked


def test_url_none_fails_clearly_without_a_connection(monkeypatch):
    def no_connection(*args, **kwargs):
        raise AssertionError("a connection was attempted")

    monkeypatch.setattr(http.client, "HTTPConnection", no_connection)
    monkeypatch.setattr(http.client, "HTTPSConnection", no_connection)
    for cls, kind in ((ArdaluxClient, TaskName.RABICOS), (ArdaluxNNClient, NNTaskName.S21PEAK)):
        client = cls(url=None, api_key=KEY)
        with pytest.raises(ValueError, match="url is None"):
            client.request(file_list=[{"image": {}}], task_type=kind)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"url": "ftp://127.0.0.1/x"}, ValueError),
        ({"url": "http://user:pw@127.0.0.1/"}, ValueError),
        ({"url": "http://127.0.0.1/?key=1"}, ValueError),
        ({"url": "http://127.0.0.1:99999/"}, ValueError),
        ({"url": b"http://127.0.0.1/"}, TypeError),
        ({"url": "http://127.0.0.1/", "api_key": ""}, ValueError),
        ({"url": "http://127.0.0.1/", "api_key": 123}, TypeError),
    ],
)
def test_bad_settings_are_refused(kwargs, error):
    with pytest.raises(error):
        ArdaluxClient(**kwargs)


def test_task_kind_must_belong_to_the_client():
    with pytest.raises(TypeError, match="TaskName"):
        ArdaluxClient(url="http://127.0.0.1:9").request(file_list=[], task_type=NNTaskName.SPECTRUM)
    with pytest.raises(TypeError, match="NNTaskName"):
        ArdaluxNNClient(url="http://127.0.0.1:9").request(file_list=[], task_type=TaskName.SPECTRUM)
    with pytest.raises(TypeError):
        ArdaluxClient(url="http://127.0.0.1:9").request(file_list=[], task_type="rabicos")


def test_unreachable_silent_and_oversized_services_fail_within_bounds(service):
    rec = {"image": {"Q1": (np.linspace(0, 1, 2000), np.ones(2000))}}
    # nothing listens
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(AnalysisServiceError, match="cannot reach"):
        ArdaluxClient(url=f"http://127.0.0.1:{port}").request(file_list=[rec], task_type=TaskName.RB)
    # a listener that never answers
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        client = ArdaluxClient(url=f"http://127.0.0.1:{silent.getsockname()[1]}")
        client.TIMEOUT = 0.3
        start = time.monotonic()
        with pytest.raises(AnalysisServiceError, match="did not answer within the time limit of 0.3 seconds$"):
            client.request(file_list=[rec], task_type=TaskName.RB)
        assert time.monotonic() - start < 5
        # no time left to connect at all
        client.TIMEOUT = 0
        with pytest.raises(AnalysisServiceError, match="^cannot reach .*: no connection within the time limit"):
            client.request(file_list=[rec], task_type=TaskName.RB)
    # an answer larger than the client accepts
    client = ArdaluxClient(url=service.url, api_key=KEY)
    client.MAX_RESPONSE_BYTES = 40
    with pytest.raises(AnalysisServiceError, match="too large|exceeds"):
        client.request(file_list=[rec], task_type=TaskName.RABICOS)


# What a slow service sends at once, then the byte it drips every `pause`
# seconds (None: the same text again and again, as fast as it goes).
TRICKLES = {
    "status line": (b"HTTP/1.0 200 O", b"K", 0.2),
    "headers": (b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nX-Slow: ", b"a", 0.2),
    "body": (b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", b" ", 0.2),
    "endless 100 Continue": (b"", b"HTTP/1.1 100 Continue\r\n\r\n", 0.0),
}


@pytest.fixture
def trickling_service(request):
    """A loopback server that answers every connection as TRICKLES says, for
    at most 8 seconds."""
    head, drip, pause = TRICKLES[request.param]
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    stop = threading.Event()

    def answer():
        server.settimeout(8)
        try:
            conn = server.accept()[0]
        except OSError:
            return
        with conn:
            end = time.monotonic() + 8
            try:
                conn.sendall(head)
                while not stop.is_set() and time.monotonic() < end:
                    conn.sendall(drip)
                    if pause:
                        stop.wait(pause)
            except OSError:
                pass  # the client gave up and closed

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.getsockname()[1]}"
    stop.set()
    thread.join(10)
    server.close()


@pytest.mark.parametrize("trickling_service", list(TRICKLES), indirect=True)
def test_the_time_limit_bounds_the_whole_exchange(trickling_service):
    client = ArdaluxClient(url=trickling_service)
    client.TIMEOUT = 1.0
    start = time.monotonic()
    with pytest.raises(AnalysisServiceError, match="did not answer within the time limit of 1 seconds"):
        client.request(file_list=[{"image": {}}], task_type=TaskName.RABICOS)
    assert time.monotonic() - start < 2.5


@pytest.mark.parametrize("trickling_service", ["status line"], indirect=True)
def test_a_trickling_service_does_not_hold_an_analysis_function(trickling_service, monkeypatch):
    import orvane.analysis.inception as inception
    from plenvik import client as plenvik_client

    monkeypatch.setattr(plenvik_client._ServiceClient, "TIMEOUT", 1.0)
    monkeypatch.setattr(inception, "API_URL", trickling_service)
    amp = np.linspace(0, 1, 11)
    record = {"meta": {"other": {"qubits": ["Q1"]}, "axis": {"amp": {"def": amp}}},
              "data": {"population": amp[:, None]}}  # fmt: skip
    start = time.monotonic()
    assert inception.rabi(record) is None
    assert time.monotonic() - start < 2.5


def test_service_bounds_and_stops_by_itself():
    with LoopbackService(max_requests=2, lifetime=10, max_request_bytes=2000) as svc:
        assert svc._server.server_address[0] == "127.0.0.1"
        client = ArdaluxClient(url=svc.url)
        big = {"image": {"Q1": (np.zeros(1000), np.zeros(1000))}}
        with pytest.raises(AnalysisServiceError, match="413"):
            client.request(file_list=[big], task_type=TaskName.T1FIT)
        client.request(file_list=[{"image": {}}], task_type=TaskName.T1FIT)
        svc._thread.join(5)
        assert not svc.running()  # two requests served: it stopped
    svc = LoopbackService(lifetime=0.2).start()
    svc._thread.join(5)
    assert not svc.running()
    with pytest.raises(AnalysisServiceError):
        ArdaluxClient(url=svc.url).request(file_list=[], task_type=TaskName.RB)


def _records():
    rng = np.random.default_rng(1)
    x = np.linspace(0, 1, 41)
    f = np.linspace(6.0e9, 6.1e9, 61)
    b = np.linspace(-1, 1, 21)
    dip = 1 - 0.8 / (1 + ((f - 6.05e9) / 2e6) ** 2)
    shifted = np.array([1 - 0.8 / (1 + ((f - 6.05e9 - 1e7 * (p > 0)) / 2e6) ** 2) for p in b])
    shots = lambda c: (c + rng.normal(size=300) + 1j * rng.normal(size=300)).astype(np.complex64)
    return {
        "RABICOS": (x, np.abs(np.cos(np.pi * x * 1.5))),
        "OPTPIPULSE": (np.vstack([np.cos(6 * (x - 0.5)), np.cos(5 * (x - 0.5))]), x),
        "DELTA": (np.vstack([np.cos(6 * (x - 0.4))]), x),
        "DRAG": (x, np.vstack([x - 0.3, 0.3 - x])),
        "S21PEAK": (f, dip.astype(np.float32), np.zeros_like(f)),
        "S21PEAKMULTI": (f, dip.astype(np.float32), np.zeros_like(f)),
        "SPECTRUM": [f, 1 - dip],
        "SPECTRUM2D": (np.outer(1 - dip, np.ones(21)).astype(np.complex64), b, f),
        "S21VFLUX": (f, b, np.outer(np.ones(21), dip).astype(np.float32)),
        "POWERSHIFT": (f, b, shifted),
        "RAMSEY": (x * 1e-6, 0.5 + 0.5 * np.cos(2 * np.pi * 7e6 * x * 1e-6)),
        "T1FIT": (x * 1e-5, np.exp(-x * 4)),
        "T2FIT": (x * 1e-5, np.exp(-x * 4)),
        "RB": [np.arange(41.0), [0.5 + 0.5 * 0.97 ** np.arange(41.0), np.zeros(41)]],
        "SINGLESHOT": (shots(0), shots(3 + 1j)),
    }


# per-qubit fields every answer holds, and whether each element is a candidate list
LAYOUT = {
    "RABICOS": {"peaks": list, "confs": list},
    "OPTPIPULSE": {"params": list, "confs": list},
    "DELTA": {"params": list, "confs": list},
    "DRAG": {"intersections_list": list, "intersections_confs_list": list},
    "S21PEAK": {"peaks": list, "confs": list, "freqs_list": list},
    "S21PEAKMULTI": {"peaks": list, "confs": list, "freqs_list": list},
    "SPECTRUM": {"peaks_list": list, "confidences_list": list},
    "SPECTRUM2D": {"peaks": list, "confs": list},
    "S21VFLUX": {"peaks": list, "confs": list},
    "POWERSHIFT": {"q_list": str, "confs": float, "keypoints_list": list},
    "RAMSEY": {"params_list": list, "r2_list": float},
    "T1FIT": {"params_list": list, "r2_list": float},
    "T2FIT": {"params_list": list, "r2_list": float},
    "RB": {"params_list": list, "r2_list": float},
    "SINGLESHOT": {"sep_score_list": float, "phi_list": float, "threshold_list": float},
}


def test_every_task_kind_is_answered_in_its_layout(service):
    records = _records()
    kinds = [(ArdaluxClient, TaskName[n]) for n in CLASSIC]
    kinds += [(ArdaluxNNClient, NNTaskName[n]) for n in NEURAL]
    for cls, kind in kinds:
        entry = records[kind.name]
        record = {"image": {"Q1": entry, "Q2": entry}}
        client = cls(url=service.url, api_key=KEY)
        threshold = 0.3 if cls is ArdaluxNNClient else 0.1
        answer = client.get_filtered_result(
            client.request(file_list=[record], task_type=kind), threshold, task_type=kind.value
        )
        (per_file,) = answer["results"]
        assert per_file["status"] == "success", (kind, per_file)
        for key, element in LAYOUT[kind.name].items():
            assert len(per_file[key]) == 2 and all(isinstance(v, element) for v in per_file[key])
    # the shapes the updaters rely on, on real estimates
    answer = ArdaluxClient(url=service.url, api_key=KEY).request(
        file_list=[{"image": {"Q1": records["RAMSEY"], "Q2": records["POWERSHIFT"]}}],
        task_type=TaskName.RAMSEY,
    )
    assert answer["results"][0]["status"] == "failed"  # one bad entry fails its file
    ramsey = ArdaluxClient(url=service.url, api_key=KEY).request(
        file_list=[{"image": {"Q1": records["RAMSEY"]}}], task_type=TaskName.RAMSEY
    )["results"][0]
    w = ramsey["params_list"][0][3]
    assert abs(w / (2 * math.pi) - 7e6) < 1e6 and ramsey["r2_list"][0] > 0.8
    rabi = ArdaluxClient(url=service.url, api_key=KEY).request(
        file_list=[{"image": {"Q1": records["RABICOS"]}}], task_type=TaskName.RABICOS
    )["results"][0]
    assert rabi["confs"][0][0] == max(rabi["confs"][0])


# --- filtering ----------------------------------------------------------------


def _answer(**fields):
    return {"results": [dict(status="success", **fields)], "elapsed": 1.5}


FILTER_CASES = [
    # classic rabi: below dropped, equal kept, positions kept even when emptied
    (
        ArdaluxClient, "rabicos", 0.1,
        _answer(peaks=[[0.1, 0.2, 0.3], [0.5], []], confs=[[0.05, 0.1, 0.9], [0.09], []]),
        dict(peaks=[[0.2, 0.3], [], []], confs=[[0.1, 0.9], [], []]),
    ),
    # s21: two parallel lists follow their confidences
    (
        ArdaluxClient, "s21peak", 0.1,
        _answer(peaks=[[3, 7, 9]], confs=[[0.5, 0.01, 0.1]], freqs_list=[[1e6, 2e6, 3e6]]),
        dict(peaks=[[3, 9]], confs=[[0.5, 0.1]], freqs_list=[[1e6, 3e6]]),
    ),
    # drag: candidates are lists themselves
    (
        ArdaluxClient, "drag", 0.1,
        _answer(intersections_list=[[[0.1, 1.0], [0.2, 2.0]]], intersections_confs_list=[[0.0, 0.4]]),
        dict(intersections_list=[[[0.2, 2.0]]], intersections_confs_list=[[0.4]]),
    ),
    # neural spectrum at 0.3; NaN and None confidences never pass
    (
        ArdaluxNNClient, "nn_spectrum", 0.3,
        _answer(peaks_list=[[5e9, 5.1e9, 5.2e9, 5.3e9]], confidences_list=[[0.3, 0.29, float("nan"), None]]),
        dict(peaks_list=[[5e9]], confidences_list=[[0.3]]),
    ),
    # scalar per-qubit confidences (power shift, fits) are never filtered
    (
        ArdaluxClient, "powershift", 0.1,
        _answer(q_list=["Q1", "Q2"], confs=[0.0, 0.9], keypoints_list=[[[1.0, 0.1]], []]),
        dict(q_list=["Q1", "Q2"], confs=[0.0, 0.9], keypoints_list=[[[1.0, 0.1]], []]),
    ),
    (
        ArdaluxClient, "ramsey", 0.1,
        _answer(params_list=[[1, 2, 3, 4, 5]], r2_list=[0.01]),
        dict(params_list=[[1, 2, 3, 4, 5]], r2_list=[0.01]),
    ),
]


@pytest.mark.parametrize("cls, kind, threshold, response, expected", FILTER_CASES)
def test_filtering_table(cls, kind, threshold, response, expected):
    before = json.dumps(response, default=str)
    out = cls(url=None, api_key=None).get_filtered_result(response, threshold, task_type=kind)
    assert json.dumps(response, default=str) == before  # the input is left alone
    assert out is not response and out["elapsed"] == 1.5
    (per_file,) = out["results"]
    assert per_file == dict(status="success", **expected)


def test_filtering_edges():
    client = ArdaluxClient(url=None, api_key=None)
    # failed and non-mapping per-file answers, "result" instead of "results"
    out = client.get_filtered_result(
        {"result": [{"status": "failed", "message": "x"}, "odd"]}, 0.1, task_type=TaskName.RABICOS
    )
    assert out == {"results": [{"status": "failed", "message": "x"}, "odd"]}
    # a parallel list out of step is an error, not a silent misalignment
    with pytest.raises(ValueError, match="not parallel"):
        client.get_filtered_result(_answer(peaks=[[1, 2]], confs=[[0.5]]), 0.1, task_type="rabicos")
    for kind in ("nn_spectrum", "nonsense", None):
        with pytest.raises(ValueError, match="unknown task kind"):
            client.get_filtered_result(_answer(), 0.1, task_type=kind)
    with pytest.raises(TypeError):
        client.get_filtered_result(_answer(), "0.1", task_type="rabicos")
    with pytest.raises(ValueError, match="results"):
        client.get_filtered_result({"results": None}, 0.1, task_type="rabicos")


# --- wrappers --------------------------------------------------------------------


def test_handle_exceptions(caplog):
    def analyse(image, *, scale=1):
        """Doc."""
        if image == "boom":
            raise RuntimeError("converter refused")
        if image == "stop":
            raise KeyboardInterrupt
        return image * scale

    wrapped = handle_exceptions(analyse)
    assert wrapped.__name__ == "analyse" and wrapped.__doc__ == "Doc." and wrapped.__wrapped__ is analyse
    caplog.set_level(logging.DEBUG)
    assert wrapped(3, scale=2) == 6 and not caplog.records
    assert wrapped("boom") is None
    (record,) = caplog.records
    assert record.levelno == logging.ERROR and "analyse" in record.getMessage()
    assert "converter refused" in record.getMessage() and "boom" not in record.getMessage()
    with pytest.raises(KeyboardInterrupt):
        wrapped("stop")
    with pytest.raises(SystemExit):
        handle_exceptions(lambda: (_ for _ in ()).throw(SystemExit(3)))()


def test_control_api_execution(caplog):
    calls = []

    def analyse(image):
        calls.append(image)
        return {"results": []}

    caplog.set_level(logging.DEBUG)
    on = control_api_execution(enable_api=True)(handle_exceptions(analyse))
    assert on("rec") == {"results": []} and calls == ["rec"] and on.__name__ == "analyse"
    off = control_api_execution(enable_api=False)(handle_exceptions(analyse))
    assert off("rec") is None and off(image="again") is None
    assert calls == ["rec"]  # a disabled call never reaches the function
    warnings = [r for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 2 and all("analyse" in r.getMessage() for r in warnings)
    assert control_api_execution()(analyse)("x") == {"results": []}


# --- plot managers ----------------------------------------------------------------


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture
def drawing():
    from plenvik.draw.pltmanager import QuantumPlotPltManager
    from plenvik.draw.plymanager import QuantumPlotPlyManager

    x = np.linspace(0, 1, 41)
    record = {
        "image": {
            "<b>Q1</b>": (x, np.abs(np.cos(np.pi * x * 1.5))),
            "Q$2$ & 'three'": (x, np.sin(x)),
        }
    }
    answer = {
        "status": "success",
        "peaks": [[0.67], []],
        "confs": [[0.9], []],
        "note": "<script>alert(1)</script>",
    }
    return QuantumPlotPltManager, QuantumPlotPlyManager, record, answer


def test_managers_write_png_and_escaped_html(drawing, tmp_path):
    import matplotlib.pyplot as plt
    from matplotlib.figure import Figure

    plt_cls, ply_cls, record, answer = drawing
    figs_before = plt.get_fignums()
    png = tmp_path / "rabi.png"
    kwargs = dict(data_type="npy", task_type=TaskName.RABICOS.value, result=answer, dict_param=np.array(record))
    fig = plt_cls().plot_quantum_data(save_path=str(png), **kwargs)
    assert isinstance(fig, Figure) and len(fig.axes) == 2
    assert png.read_bytes().startswith(PNG_SIGNATURE)
    path = ply_cls().plot_quantum_data(save_path=str(tmp_path / "rabi.html"), **kwargs)
    assert path == str(tmp_path / "rabi.html")
    page = (tmp_path / "rabi.html").read_text(encoding="utf-8")
    assert "&lt;b&gt;Q1&lt;/b&gt;" in page and "<b>Q1</b>" not in page
    assert "<script" not in page.lower() and "&lt;script&gt;" in page
    assert "Q$2$ &amp; &#x27;three&#x27;" in page
    assert "http://" not in page and "https://" not in page and "src=\"//" not in page
    (embedded,) = [p.split('"')[0] for p in page.split('src="data:image/png;base64,')[1:]]
    assert base64.b64decode(embedded).startswith(PNG_SIGNATURE)
    for _ in range(3):
        plt_cls().plot_quantum_data(save_path=str(png), **kwargs)
    assert plt.get_fignums() == figs_before


def test_managers_create_no_folder_and_never_overwrite_the_image(drawing, tmp_path):
    plt_cls, ply_cls, record, answer = drawing
    kwargs = dict(data_type="npy", task_type="rabicos", result=answer, dict_param=np.array(record))
    missing = tmp_path / "missing"
    with pytest.raises(FileNotFoundError):
        plt_cls().plot_quantum_data(save_path=str(missing / "a.png"), **kwargs)
    with pytest.raises(FileNotFoundError):
        ply_cls().plot_quantum_data(save_path=str(missing / "a.html"), **kwargs)
    assert not missing.exists()
    # a save path without "png" reaches both managers unchanged: the page goes beside the image
    jpg = tmp_path / "a.jpg"
    plt_cls().plot_quantum_data(save_path=str(jpg), **kwargs)
    path = ply_cls().plot_quantum_data(save_path=str(jpg), **kwargs)
    assert path == str(jpg) + ".html" and jpg.read_bytes()[:2] == b"\xff\xd8"


def test_managers_take_any_answer_and_check_their_arguments(drawing, tmp_path):
    plt_cls, ply_cls, record, _ = drawing
    for result in ("status", None, [1, 2], {"peaks": "odd", "confs": None}):
        fig = plt_cls().plot_quantum_data(
            data_type="npy", task_type="rabicos", save_path=str(tmp_path / "x.png"),
            result=result, dict_param=np.array(record),
        )
        assert len(fig.axes) == 2
        page = ply_cls().plot_quantum_data(
            data_type="npy", task_type="rabicos", save_path=str(tmp_path / "x.html"),
            result=result, dict_param=np.array(record),
        )
        assert os.path.exists(page)
    good = dict(data_type="npy", task_type="rabicos", save_path=str(tmp_path / "y.png"),
                result={}, dict_param=np.array(record))
    for change, error in (
        ({"data_type": "csv"}, ValueError),
        ({"task_type": "no_such_kind"}, ValueError),
        ({"save_path": None}, TypeError),
        ({"dict_param": np.array([1.0])}, ValueError),
        ({"dict_param": {"no_image": 1}}, ValueError),
    ):
        with pytest.raises(error):
            plt_cls().plot_quantum_data(**{**good, **change})
    assert not (tmp_path / "y.png").exists()


# --- parameter store --------------------------------------------------------------


def test_parameter_store():
    from morvik.app import ParameterStore, s

    assert isinstance(s, ParameterStore)
    store = ParameterStore()
    assert store.query("gate.R.Q1.params.amp") is None
    value = [0.25, 0.25]
    assert store.update("gate.Measure.Q1.params.PgPe", value) is None
    assert store.query("gate.Measure.Q1.params.PgPe") is value
    store.update("gate.Measure.Q1.params.PgPe", 1.0)
    assert store.query("gate.Measure.Q1.params.PgPe") == 1.0
    for bad, error in (("", ValueError), (None, TypeError), (b"k", TypeError), (1, TypeError)):
        with pytest.raises(error):
            store.update(bad, 1)
        with pytest.raises(error):
            store.query(bad)


# --- estimates the updaters rely on -------------------------------------------


def test_s21_valley_is_answered_as_a_detuning_from_the_readout_base():
    from loopback_service import READOUT_BASE, analyse

    def valley_answer(kind, axis, f0):
        s21 = (1 - 0.9 / (1 + 2j * (axis - f0) / 0.5e6)).astype(np.complex64)
        answer = analyse(kind, {"image": {"Q1": (axis, np.abs(s21), np.angle(s21))}})
        confs, freqs = answer["confs"][0], answer["freqs_list"][0]
        return freqs[confs.index(max(confs))]

    detuning = np.linspace(-3e6, 3e6, 601)
    absolute = READOUT_BASE + detuning
    for kind in ("s21peak", "nn_s21peak"):
        # a detuning axis passes unchanged; an absolute one loses the base once
        assert valley_answer(kind, detuning, 0.35e6) == pytest.approx(0.35e6, abs=1)
        assert valley_answer(kind, absolute, READOUT_BASE + 0.35e6) == pytest.approx(0.35e6, abs=1)
    # the multi-peak scan answers absolute frequencies
    wide = np.linspace(5e9, 7e9, 2001)
    assert valley_answer("s21peakmulti", wide, 6.27e9) == 6.27e9


@pytest.mark.parametrize(
    "jumps, keypoint_powers, conf",
    [
        ({0.40: 1.7e6}, [0.40, 0.42], 1.0),  # one punch-out: both sides of it, confident
        ({0.20: 0.3e6, 0.60: 0.9e6}, [0.20, 0.22, 0.60, 0.62], 1.0),
        ({}, [], 0.0),  # no jump, no key point
    ],
)
def test_power_shift_key_points_frame_each_jump(jumps, keypoint_powers, conf):
    from loopback_service import analyse

    freq = np.linspace(6.49e9, 6.51e9, 201)
    power = np.round(np.linspace(0.02, 0.80, 40), 10)
    dip = np.full(power.size, 6.5012e9)
    for at, shift in jumps.items():
        dip[power > at] -= shift
    s21 = 1 - 0.85 / (1 + 2j * (freq[None, :] - dip[:, None]) / 0.4e6)  # (power, freq)
    answer = analyse("powershift", {"image": {"Q1": (freq, power, s21.astype(np.complex64))}})
    assert answer["status"] == "success" and answer["q_list"] == ["Q1"]
    (points,) = answer["keypoints_list"]
    assert [p[1] for p in points] == pytest.approx(keypoint_powers)
    assert answer["confs"] == [conf]


# --- data without a finite point ------------------------------------------------

CONFIDENCE_KEYS = ("confs", "confidences_list", "intersections_confs_list", "r2_list", "sep_score_list")
# arrays of an entry that no estimate reads: the S21 phase, the second RB group
UNREAD = {("S21PEAK", (2,)), ("S21PEAKMULTI", (2,)), ("RB", (1, 1))}


def _leaves(entry, path=()):
    if isinstance(entry, (list, tuple)):
        for i, item in enumerate(entry):
            yield from _leaves(item, path + (i,))
    else:
        yield path


def _with_nan(entry, path):
    if not path:
        a = np.asarray(entry)
        return np.full(a.shape, np.nan, dtype=a.dtype if a.dtype.kind in "fc" else np.float64)
    head, rest = path[0], path[1:]
    return type(entry)(_with_nan(x, rest) if i == head else x for i, x in enumerate(entry))


def _confidences(answer):
    out = []
    for key in CONFIDENCE_KEYS:
        for per_qubit in answer.get(key, []):
            out.extend(per_qubit if isinstance(per_qubit, list) else [per_qubit])
    return out


NAN_CASES = [(name, path) for name, entry in _records().items() for path in _leaves(entry)]
NAN_CASES += [(name, "every array") for name in _records()]


@pytest.mark.parametrize("name, path", NAN_CASES)
def test_data_without_a_finite_point_get_no_confident_answer(name, path):
    from loopback_service import analyse

    entry = _records()[name]
    if path == "every array":
        for leaf in _leaves(entry):
            entry = _with_nan(entry, leaf)
    else:
        entry = _with_nan(entry, path)
    answer = analyse(name.lower(), {"image": {"Q1": entry, "Q2": _records()[name]}})
    assert answer["status"] == "success", answer
    clean = analyse(name.lower(), {"image": {"Q1": _records()[name]}})
    if (name, path) in UNREAD:
        assert _confidences(answer)[: len(_confidences(clean))] == _confidences(clean)
        return
    # the qubit without data: no candidate, no confidence; the other answered as alone
    for key, values in answer.items():
        if isinstance(values, list) and key != "q_list":
            first = values[0]
            assert first in ([], 0.0, None), (key, first)
            assert values[1] == clean[key][0], key


def test_a_flat_fringe_fits_with_no_confidence():
    from loopback_service import analyse

    delay = np.arange(200) * 10e-9
    for kind in ("ramsey", "t1fit", "t2fit", "rb"):
        answer = analyse(kind, {"image": {"Q1": (delay, np.full(200, 0.5))}})
        assert answer["r2_list"] == [0.0], kind
