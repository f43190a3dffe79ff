"""A loopback analysis service for tests and the demo.

`LoopbackService` answers the requests of `plenvik`'s clients on 127.0.0.1 (a
port the OS chooses) with simple estimates drawn from the received arrays: the
position of a maximum or a minimum and a confidence, a crossing, a dominant
frequency, an exponential decay.  Each answer has the layout that the
parameter updaters read.  It is no analysis: it only lets a whole calibration
step run end to end without the laboratory's services.

Candidates are points of the received sweep axis, so an answer is exact only to
the scan's step; a fitted frequency is the strongest Fourier component of the
scan, exact only to 1/(scan length).  A qubit whose data hold no finite point
gets no candidate and confidence 0, and a flat signal fits with R² 0.

The service runs in one background thread and stops by itself after
`max_requests` requests or `lifetime` seconds, whichever comes first; request
sizes and the number of files per request are bounded.

    with LoopbackService() as service:
        client = ArdaluxClient(url=service.url, api_key=None)
"""

import collections
import copy
import hmac
import http.server
import json
import math
import threading
import time

import numpy as np

from plenvik import wire
from plenvik.tasks import NNTaskName, TaskName

SERVICES = {
    "/classic": frozenset(m.value for m in TaskName),
    "/nn": frozenset(m.value for m in NNTaskName),
}


# --- estimates ---------------------------------------------------------------


def _arrays(entry):
    """The arrays of one qubit's entry, nested lists flattened one level."""
    if not isinstance(entry, (list, tuple)):
        raise ValueError("a qubit's entry must be a list or tuple of arrays")
    out = []
    for item in entry:
        if isinstance(item, (list, tuple)):
            out.extend(np.asarray(x) for x in item)
        else:
            out.append(np.asarray(item))
    return out


class NoFiniteData(ValueError):
    """An array that an estimate reads holds no finite value."""


def _real(a):
    """The array as float64 magnitudes; a non-finite point takes the mean of
    the finite ones. An array with no finite point at all raises NoFiniteData:
    there is nothing to estimate from."""
    a = np.asarray(a)
    if not (np.issubdtype(a.dtype, np.number) or a.dtype == bool):
        raise ValueError(f"numeric arrays expected, got dtype {a.dtype}")
    a = np.abs(a) if np.iscomplexobj(a) else a
    a = a.astype(np.float64)
    finite = np.isfinite(a)
    if not finite.all():
        if not finite.any():
            raise NoFiniteData("no finite data point")
        a = np.where(finite, a, a[finite].mean())
    return a


def _one_d(a, name):
    if a.ndim != 1 or a.size == 0:
        raise ValueError(f"{name} must be a non-empty one-dimensional array")
    return a


def _num(v):
    v = float(v)
    return v if math.isfinite(v) else None


def _extrema(y, count, valleys=False):
    """Indexes of the `count` strongest local maxima (minima) and confidences."""
    y = -y if valleys else y
    n = y.size
    span = float(y.max() - y.min()) if n else 0.0
    if n < 2 or span == 0.0:
        return [], []
    left = np.concatenate(([True], y[1:] >= y[:-1]))
    right = np.concatenate((y[:-1] >= y[1:], [True]))
    idx = np.flatnonzero(left & right)
    idx = idx[np.argsort(-y[idx], kind="stable")][:count]
    confs = [round((float(y[i]) - float(y.min())) / span, 6) for i in idx]
    return [int(i) for i in idx], confs


def _axis_and_signal(arrays):
    x = _one_d(_real(arrays[0]), "the sweep axis")
    y = _real(arrays[1])
    if y.ndim == 2 and y.shape[1] == x.size:
        y = y.mean(axis=0)
    y = _one_d(y, "the signal")
    if y.size != x.size:
        raise ValueError("the signal and the sweep axis differ in length")
    return x, y


def _peaks(arrays, key, conf_key="confs", valleys=False, count=3):
    x, y = _axis_and_signal(arrays)
    idx, confs = _extrema(y, count, valleys)
    return {key: [float(x[i]) for i in idx], conf_key: confs}


def _waveforms(arrays, key, valleys):
    # (waveforms, x): rows of the two-dimensional array are averaged
    w, x = _real(arrays[0]), _one_d(_real(arrays[1]), "the sweep axis")
    return _peaks([x, w], key, valleys=valleys)


# The readout frequency that the S21 updater adds to an answer's valley
# frequency: the single-valley S21 answer is a detuning from it.
READOUT_BASE = 4432000000.0


def _s21(arrays, count, detuning=False):
    """Valleys of |S21|. With `detuning`, frequencies are answered as detunings
    from READOUT_BASE: an axis that is already a detuning axis (every value
    below 1 GHz in size) passes unchanged, an absolute axis has the base taken
    off, so that the updater's fixed base gives back the absolute frequency."""
    x, amp = _axis_and_signal(arrays[:2])
    idx, confs = _extrema(amp, count, valleys=True)
    if detuning and np.abs(x).max() >= 1e9:
        x = x - READOUT_BASE
    return {"peaks": idx, "confs": confs, "freqs_list": [float(x[i]) for i in idx]}


def _drag(arrays):
    x = _one_d(_real(arrays[0]), "the sweep axis")
    rows = _real(arrays[1])
    if rows.ndim != 2 or rows.shape[0] < 2 or rows.shape[1] != x.size:
        raise ValueError("DRAG data must be two rows as long as the sweep axis")
    d = rows[0] - rows[1]
    points, steep = [], []
    for j in range(x.size - 1):
        if d[j] == 0 or (d[j] > 0) != (d[j + 1] > 0) and d[j + 1] != 0:
            t = 0.0 if d[j] == 0 else d[j] / (d[j] - d[j + 1])
            xc = x[j] + t * (x[j + 1] - x[j])
            yc = rows[0][j] + t * (rows[0][j + 1] - rows[0][j])
            points.append([float(xc), float(yc)])
            steep.append(abs(float(d[j + 1] - d[j])))
    top = max(steep, default=0.0)
    confs = [round(s / top, 6) if top else 0.0 for s in steep]
    order = sorted(range(len(points)), key=lambda k: -confs[k])[:3]
    return {
        "intersections_list": [points[k] for k in order],
        "intersections_confs_list": [confs[k] for k in order],
    }


def _grid(arrays, valleys):
    """(2-D signal with two axes, in any order): the first 1-D array runs along
    the columns, the second along the rows; candidates are [x, y] points."""
    grid = [a for a in arrays if a.ndim == 2]
    axes = [_real(a) for a in arrays if a.ndim == 1]
    if len(grid) != 1 or len(axes) != 2:
        raise ValueError("two-dimensional data needs one 2-D array and two axes")
    s, (xs, ys) = _real(grid[0]), axes
    if s.shape != (ys.size, xs.size) or s.size == 0:
        raise ValueError("the 2-D array does not match its two axes")
    score = -s if valleys else s
    rows = score.argmax(axis=0)
    best = score[rows, np.arange(xs.size)]
    span = float(best.max() - score.min())
    order = np.argsort(-best, kind="stable")[:3]
    peaks = [[float(xs[j]), float(ys[rows[j]])] for j in order]
    confs = [round((float(best[j]) - float(score.min())) / span, 6) if span else 0.0 for j in order]
    return {"peaks": peaks, "confs": confs}


def _powershift(arrays):
    """Key points of the dip's jumps along the power axis: for each of the (up
    to three) largest jumps, the scan rows just below and just above it, as
    [frequency, power] pairs in power order, so that the mean power of one
    jump's pair is the middle of that jump. The confidence is the share of
    the dip's whole travel that these jumps carry (1.0 for one clean jump)."""
    freq = _one_d(_real(arrays[0]), "the frequency axis")
    power = _one_d(_real(arrays[1]), "the power axis")
    s = _real(arrays[2])
    if s.shape != (power.size, freq.size):
        raise ValueError("the power-scan array does not match its axes")
    track = freq[s.argmin(axis=1)]
    jumps = np.abs(np.diff(track))
    top = [int(r) for r in np.argsort(-jumps, kind="stable")[:3] if jumps[r] > 0]
    rows = sorted({row for r in top for row in (r, r + 1)})
    keypoints = [[float(track[r]), float(power[r])] for r in rows]
    travel = float(jumps.sum())
    conf = float(jumps[top].sum()) / travel if travel > 0 else 0.0
    return {"confs": round(conf, 6), "keypoints_list": keypoints}


def _r2(y, model):
    ss_tot = float(((y - y.mean()) ** 2).sum())
    ss_res = float(((y - model) ** 2).sum())
    if ss_tot == 0.0:
        return 0.0  # a flat signal: the model explains no variation
    r2 = 1.0 - ss_res / ss_tot
    return round(r2, 6) if math.isfinite(r2) else 0.0


def _decay(x, y):
    """B + A exp(-(x - x0) / T): offset, amplitude and time by inspection."""
    tail = max(1, y.size // 10)
    b = float(y[-tail:].mean())
    a = float(y[0]) - b
    below = np.flatnonzero(np.abs(y - b) <= abs(a) / math.e)
    t = float(x[below[0]] - x[0]) if a and below.size and below[0] > 0 else float(x[-1] - x[0])
    if t <= 0:
        return [a, 0.0, b], 0.0
    return [a, t, b], _r2(y, b + a * np.exp(-(x - x[0]) / t))


def _fit(arrays, kind):
    x, y = _axis_and_signal(arrays[:2])
    if kind == "rb":
        params, r2 = _decay(x, y)
        a, t, b = params
        params = [a, math.exp(-1.0 / t) if t > 0 else 0.0, b]
    elif kind == "ramsey":
        params, r2 = _ramsey(x, y)
    else:
        params, r2 = _decay(x, y)
    return {"params_list": [_num(p) for p in params], "r2_list": r2}


def _ramsey(x, y):
    """[amplitude, time span, phase, angular frequency w, offset] of a fringe."""
    n = y.size
    dt = float(np.median(np.diff(x))) if n > 1 else 0.0
    if n < 4 or dt <= 0:
        return [0.0, 0.0, 0.0, 0.0, float(y.mean())], 0.0
    spectrum = np.abs(np.fft.rfft(y - y.mean()))
    k = int(spectrum[1:].argmax()) + 1
    w = 2 * math.pi * k / (n * dt)
    t = x - x[0]
    basis = np.stack([np.cos(w * t), np.sin(w * t), np.ones(n)], axis=1)
    (c, s, b), *_ = np.linalg.lstsq(basis, y, rcond=None)
    return [math.hypot(c, s), float(x[-1] - x[0]), math.atan2(-s, c), w, float(b)], _r2(
        y, basis @ np.array([c, s, b])
    )


def _singleshot(arrays):
    s0, s1 = (np.asarray(a).astype(np.complex128).ravel() for a in arrays[:2])
    if s0.size == 0 or s1.size == 0:
        raise ValueError("single-shot data needs shots of both states")
    s0, s1 = s0[np.isfinite(s0)], s1[np.isfinite(s1)]
    if s0.size == 0 or s1.size == 0:
        raise NoFiniteData("no finite shot of one state")
    c0, c1 = s0.mean(), s1.mean()
    if c1 == c0:
        return {"sep_score_list": 0.0, "phi_list": 0.0, "threshold_list": _num(c0.real)}
    phi = -float(np.angle(c1 - c0))
    rot = np.exp(1j * phi)
    threshold = float(((c0 + c1) / 2 * rot).real)
    f0 = float(((s0 * rot).real < threshold).mean())
    f1 = float(((s1 * rot).real >= threshold).mean())
    return {
        "sep_score_list": round(max(0.0, f0 + f1 - 1.0), 6),
        "phi_list": phi,
        "threshold_list": threshold,
    }


# For each task kind: the estimate, and the fields of a qubit whose data hold
# no finite point (no candidate, no confidence: nothing for an updater to take).
NO_PEAKS = {"peaks": [], "confs": []}
NO_PARAMS = {"params": [], "confs": []}
NO_VALLEYS = {"peaks": [], "confs": [], "freqs_list": []}
NO_SPECTRUM = {"peaks_list": [], "confidences_list": []}
NO_KEYPOINTS = {"confs": 0.0, "keypoints_list": []}
NO_FIT = {"params_list": [], "r2_list": 0.0}
ESTIMATES = {
    "rabicos": (lambda a: _peaks(a, "peaks"), NO_PEAKS),
    "optpipulse": (lambda a: _waveforms(a, "params", valleys=False), NO_PARAMS),
    "delta": (lambda a: _waveforms(a, "params", valleys=True), NO_PARAMS),
    "drag": (_drag, {"intersections_list": [], "intersections_confs_list": []}),
    "s21peak": (lambda a: _s21(a, 3, detuning=True), NO_VALLEYS),
    "nn_s21peak": (lambda a: _s21(a, 3, detuning=True), NO_VALLEYS),
    "s21peakmulti": (lambda a: _s21(a, 13), NO_VALLEYS),
    "spectrum": (lambda a: _peaks(a, "peaks_list", "confidences_list"), NO_SPECTRUM),
    "nn_spectrum": (lambda a: _peaks(a, "peaks_list", "confidences_list"), NO_SPECTRUM),
    "spectrum2d": (lambda a: _grid(a, valleys=False), NO_PEAKS),
    "nn_spectrum2d": (lambda a: _grid(a, valleys=False), NO_PEAKS),
    "s21vflux": (lambda a: _grid(a, valleys=True), NO_PEAKS),
    "nn_s21vflux": (lambda a: _grid(a, valleys=True), NO_PEAKS),
    "powershift": (_powershift, NO_KEYPOINTS),
    "nn_powershift": (_powershift, NO_KEYPOINTS),
    "ramsey": (lambda a: _fit(a, "ramsey"), NO_FIT),
    "t1fit": (lambda a: _fit(a, "t1fit"), NO_FIT),
    "t2fit": (lambda a: _fit(a, "t2fit"), NO_FIT),
    "rb": (lambda a: _fit(a, "rb"), NO_FIT),
    "singleshot": (
        _singleshot,
        {"sep_score_list": 0.0, "phi_list": None, "threshold_list": None},
    ),
}


def estimate(kind, entry):
    """The answer fields for one qubit's entry."""
    compute, nothing = ESTIMATES[kind]
    try:
        return compute(_arrays(entry))
    except NoFiniteData:
        return copy.deepcopy(nothing)


def analyse(kind, record):
    """The per-file answer to one converted record for the task kind `kind`."""
    try:
        image = record.get("image") if isinstance(record, dict) else None
        if not isinstance(image, dict):
            raise ValueError("a converted record must be a mapping with an 'image' mapping")
        answer = {"status": "success"}
        if kind in ("powershift", "nn_powershift"):
            answer["q_list"] = list(image)
        fields = {}
        for name, entry in image.items():
            for key, value in estimate(kind, entry).items():
                fields.setdefault(key, []).append(value)
        answer.update(fields)
        return answer
    except Exception as exc:  # noqa: BLE001 - a bad file fails alone
        return {"status": "failed", "message": f"{type(exc).__name__}: {exc}"}


# --- the HTTP service --------------------------------------------------------


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "loopback-analysis"
    timeout = 10  # seconds per socket operation with one client

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # nothing of a request (its key least of all) is written anywhere

    def _send(self, status, payload=None, headers=()):
        body = b"" if payload is None else json.dumps(payload).encode("utf-8")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if payload is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802
        self._send(405, {"error": "POST only"})

    do_PUT = do_DELETE = do_PATCH = do_GET

    def _drain(self, length, cap):
        """Read and drop up to `length` bytes (at most `cap`), so that the
        answer is not lost to a reset of a connection with unread data."""
        left = min(length, cap)
        while left > 0:
            chunk = self.rfile.read(min(65536, left))
            if not chunk:
                break
            left -= len(chunk)

    def do_POST(self):  # noqa: N802
        service = self.server.service
        length = self.headers.get("Content-Length", "")
        if not length.isdigit():
            return self._send(411, {"error": "Content-Length required"})
        length = int(length)
        if length > service.max_request_bytes:
            self._drain(length, 4 * service.max_request_bytes)
            return self._send(413, {"error": "request too large"})
        raw = self.rfile.read(length)
        if len(raw) != length:
            return self._send(400, {"error": "request body cut short"})
        if self.path not in SERVICES:
            return self._send(404, {"error": "unknown service path"})
        if service.redirect:
            return self._send(307, headers=[("Location", service.url + self.path)])
        if service.fail_status is not None:
            return self._send(service.fail_status, {"error": "failure on request"})
        if service.api_key is not None:
            given = self.headers.get("Authorization", "")
            if not hmac.compare_digest(given.encode(), ("Bearer " + service.api_key).encode()):
                return self._send(401, {"error": "missing or wrong key"})
        try:
            body = json.loads(raw)
            kind, files = body["task_type"], body["file_list"]
            if kind not in SERVICES[self.path]:
                raise ValueError(f"task kind {kind!r} is not served at {self.path}")
            if not isinstance(files, list) or len(files) > service.max_files:
                raise ValueError(f"file_list must be a list of at most {service.max_files} files")
            records = wire.decode(files)
        except Exception as exc:  # noqa: BLE001 - any bad request gets a 400
            return self._send(400, {"error": f"bad request: {type(exc).__name__}"})
        service.received.append(
            {"path": self.path, "headers": dict(self.headers), "task_type": kind, "file_list": records}
        )
        self._send(200, {"results": [analyse(kind, r) for r in records]})


class _Server(http.server.HTTPServer):
    allow_reuse_address = False

    def process_request(self, request, client_address):
        self.service.served += 1
        super().process_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a broken connection ends that request only, silently


class LoopbackService:
    """The analysis service on 127.0.0.1, in a background thread.

    `api_key`: when set, requests must carry it as a bearer key.
    `redirect`: answer every request with a redirect (for tests).
    `fail_status`: answer every request with this HTTP status (for tests).
    `received`: the last 16 decoded requests (path, headers, task kind, files).
    """

    def __init__(
        self,
        api_key=None,
        *,
        max_requests=64,
        lifetime=60.0,
        max_request_bytes=32 * 1024 * 1024,
        max_files=16,
        redirect=False,
        fail_status=None,
    ):
        self.api_key = api_key
        self.max_requests = max_requests
        self.lifetime = lifetime
        self.max_request_bytes = max_request_bytes
        self.max_files = max_files
        self.redirect = redirect
        self.fail_status = fail_status
        self.received = collections.deque(maxlen=16)
        self.served = 0
        self._server = None
        self._thread = None
        self._stop = threading.Event()

    @property
    def url(self):
        if self._server is None:
            raise RuntimeError("the loopback service is not started")
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def start(self):
        if self._server is not None:
            raise RuntimeError("the loopback service is already started")
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.service = self
        self._server.timeout = 0.05
        self._thread = threading.Thread(target=self._run, name="loopback-analysis", daemon=True)
        self._thread.start()
        return self

    def _run(self):
        deadline = time.monotonic() + self.lifetime
        server = self._server
        try:
            while (
                not self._stop.is_set()
                and self.served < self.max_requests
                and time.monotonic() < deadline
            ):
                server.handle_request()
        finally:
            server.server_close()

    def running(self):
        return self._thread is not None and self._thread.is_alive()

    def stop(self, timeout=5.0):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
