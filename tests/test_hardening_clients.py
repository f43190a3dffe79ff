"""The twenty analysis functions with a client whose request raises, hangs past its
timeout, or answers garbage: the eighteen wrapped functions give the wrappers' result
(None for a failing call), the two plain ones raise, and nothing crashes."""

import logging
import socket
import threading
import time

import pytest

import plenvik
from plenvik import client as plenvik_client
from conftest import load_reference

records = load_reference("records")

# function, converter, wrapped
FUNCTIONS = [
    ("nnspectrum2d", "nnspectrum2d_convert", True), ("spectrum2d", "spectrum2d_convert", False),
    ("nnpowershift", "powershift_convert", True), ("nnspectrum", "nnspectrum_convert", True),
    ("nns21", "nns21_convert", True), ("s21", "s21_convert", True),
    ("s21multi", "s21_convert", True), ("rabi", "rabicos_convert", True),
    ("ramsey", "t2fit_convert", True), ("t1fit", "t1fit_convert", True),
    ("t2fit", "t2fit_convert", True), ("optpipulse", "optpipulse_convert", True),
    ("spectrum", "spectrum_convert", True), ("powershift", "powershift_convert", True),
    ("s21vsflux", "s21vsflux_convert", True), ("nns21vsflux", "nns21vsflux_convert", False),
    ("allxy_drag", "drag_convert", True), ("singleshot", "singleshot_convert", True),
    ("rb", "rb_convert", True), ("delta", "delta_convert", True),
]  # fmt: skip


class Boom(Exception):
    pass


class Opaque:
    """An answer that cannot be rendered as text."""

    def __format__(self, spec):
        raise Boom("no text")

    def __repr__(self):
        raise Boom("no text")

    __str__ = __repr__


GARBAGE = [None, 7, "text", [], {"results": None}, {"results": [None]}, Opaque(), {"x": Opaque()}]


@pytest.fixture(scope="module")
def inception():
    import orvane.analysis.inception as module

    return module


@pytest.fixture
def clients(inception, monkeypatch):
    """Binds client classes of the given behaviour in the analysis module."""

    def bind(classic, neural):
        monkeypatch.setattr(inception, "ArdaluxClient", classic)
        monkeypatch.setattr(inception, "ArdaluxNNClient", neural)

    monkeypatch.setattr(inception, "API_URL", "http://127.0.0.1:9")
    return bind


def call_each(inception, caplog):
    """(name, wrapped, returned value or raised exception) for every function."""
    out = []
    for name, converter, wrapped in FUNCTIONS:
        record = records.record_for(converter, qubits=2, points=9)
        try:
            got = getattr(inception, name)(record)
        except SystemError:
            raise
        except Exception as exc:  # noqa: BLE001
            got = exc
        out.append((name, wrapped, got))
    return out


@pytest.mark.parametrize("error", [RuntimeError("down"), plenvik.AnalysisServiceError("gone"),
                                   TimeoutError(), MemoryError(), RecursionError()])  # fmt: skip
def test_a_request_that_raises(inception, clients, caplog, error):
    def request(self, file_list=None, task_type=None):
        raise error

    clients(type("C", (plenvik.ArdaluxClient,), {"request": request}),
            type("N", (plenvik.ArdaluxNNClient,), {"request": request}))  # fmt: skip
    caplog.set_level(logging.ERROR)
    for name, wrapped, got in call_each(inception, caplog):
        if wrapped:
            assert got is None, name
        else:
            assert got is error, name
    # the wrapper names the failure once per wrapped call
    assert sum(type(error).__name__ in r.getMessage() for r in caplog.records) == 18


@pytest.fixture
def silent_service():
    """A listening socket that accepts connections and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(32)
    held, stop = [], threading.Event()

    def accept():
        server.settimeout(0.1)
        while not stop.is_set():
            try:
                held.append(server.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.getsockname()[1]}"
    stop.set()
    thread.join(5)
    for conn in held:
        conn.close()
    server.close()


def test_a_request_that_hangs_past_its_timeout(inception, clients, silent_service, monkeypatch, caplog):
    monkeypatch.setattr(plenvik_client._ServiceClient, "TIMEOUT", 0.2)
    clients(plenvik.ArdaluxClient, plenvik.ArdaluxNNClient)
    monkeypatch.setattr(inception, "API_URL", silent_service)
    start = time.monotonic()
    for name, wrapped, got in call_each(inception, caplog):
        if wrapped:
            assert got is None, name
        else:
            assert isinstance(got, plenvik.AnalysisServiceError), name
            assert "did not answer within the time limit of 0.2 seconds" in str(got), name
    assert time.monotonic() - start < 20 * 0.2 + 30  # each call ends at its timeout


@pytest.mark.parametrize("garbage", GARBAGE, ids=lambda g: type(g).__name__)
def test_a_request_that_answers_garbage(inception, clients, caplog, garbage):
    def request(self, file_list=None, task_type=None):
        return garbage

    # the real filtering meets the garbage
    clients(type("C", (plenvik.ArdaluxClient,), {"request": request}),
            type("N", (plenvik.ArdaluxNNClient,), {"request": request}))  # fmt: skip
    caplog.set_level(logging.DEBUG)
    for name, wrapped, got in call_each(inception, caplog):
        if wrapped:
            assert got is None or isinstance(got, dict), (name, got)
        else:
            assert isinstance(got, (Exception, dict)), (name, got)

    # a filter that lets the garbage through: the function returns it unchanged,
    # unless its debug line cannot render it
    def passing(self, response, threshold, task_type=None):
        return response

    clients(type("C", (plenvik.ArdaluxClient,), {"request": request, "get_filtered_result": passing}),
            type("N", (plenvik.ArdaluxNNClient,), {"request": request, "get_filtered_result": passing}))  # fmt: skip
    renders = not isinstance(garbage, Opaque) and not (isinstance(garbage, dict) and "x" in garbage)
    for name, wrapped, got in call_each(inception, caplog):
        if renders:
            assert got is garbage, name
        elif wrapped:
            assert got is None, name
        else:
            assert isinstance(got, Boom), name
