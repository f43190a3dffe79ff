"""Clients of the classic and the neural-network analysis services.

A request is one HTTP POST of a JSON body {"task_type": <kind value>,
"file_list": [<encoded converted record>, ...]} to the configured URL plus the
service's path ("/classic" or "/nn").  The answer is a JSON object whose
"results" list holds one answer per file sent.

The API key travels only in the Authorization header: it never appears in the
URL, a log line, a repr or an error text.  Redirects are not followed, the
client's time limit bounds the whole exchange (connecting, sending, the status
line, the headers and the body, however slowly they trickle in), and the
answer's size is bounded.
"""

import http.client
import io
import json
import logging
import math
import numbers
import socket
import time
import urllib.parse
from collections.abc import Mapping

from . import wire
from .layouts import LAYOUTS, kind_value
from .tasks import NNTaskName, TaskName

logger = logging.getLogger("plenvik.client")


class AnalysisServiceError(RuntimeError):
    """The analysis service could not be reached or gave no usable answer."""


def _check_url(url):
    if url is None:
        return None
    if not isinstance(url, str):
        raise TypeError(f"url must be text or None, got {type(url).__name__}")
    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError("url must be an http:// or https:// address with a host name")
    if parts.username is not None or parts.password is not None:
        raise ValueError("url must not hold user information; the key goes in api_key")
    if parts.query or parts.fragment:
        raise ValueError("url must not hold a query or a fragment")
    parts.port  # raises ValueError for a malformed port
    return url


def _check_key(api_key):
    if api_key is None:
        return None
    if not isinstance(api_key, str):
        raise TypeError(f"api_key must be text or None, got {type(api_key).__name__}")
    if not api_key or any(ord(c) < 0x20 or ord(c) == 0x7F for c in api_key):
        # the key itself is never shown
        raise ValueError("api_key must be non-empty text without control characters")
    try:
        api_key.encode("latin-1")
    except UnicodeEncodeError:
        raise ValueError("api_key must hold only Latin-1 characters") from None
    return api_key


class _DeadlineReader(io.RawIOBase):
    """The connection as the answer is read from it: no read waits past the
    exchange's deadline."""

    def __init__(self, sock, deadline):
        self._sock = sock
        self._raw = sock.makefile("rb", buffering=0)  # keeps the socket open
        self._deadline = deadline

    def readable(self):
        return True

    def readinto(self, buffer):
        left = self._deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("timed out")
        self._sock.settimeout(left)
        return self._raw.readinto(buffer)

    def close(self):
        self._raw.close()
        super().close()


class _DeadlineSocket:
    """The socket as the answer sees it: its file reads through `_DeadlineReader`."""

    def __init__(self, sock, deadline):
        self._sock = sock
        self._deadline = deadline

    def makefile(self, mode="rb"):
        return io.BufferedReader(_DeadlineReader(self._sock, self._deadline))


class _DeadlineConnection:
    """Mixed into http.client's connections: every step of the one exchange
    (connecting, the TLS handshake, sending, the answer) ends by `deadline`."""

    def __init__(self, host, port, deadline):
        super().__init__(host, port)
        self.deadline = deadline
        self.reached = False  # whether a connection was made
        # http.client opens its socket through this hook and, for https, runs
        # the handshake on it at once: the socket gets only what is left
        self._create_connection = self._open

    def _left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("timed out")
        return left

    def _open(self, address, timeout=None, source_address=None):
        # as socket.create_connection, but all addresses tried share the time
        host, port = address
        error = None
        for family, kind, proto, _, where in socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM):
            sock = socket.socket(family, kind, proto)
            try:
                sock.settimeout(self._left())
                if source_address:
                    sock.bind(source_address)
                sock.connect(where)
                self.reached = True
                sock.settimeout(self._left())
                return sock
            except OSError as exc:
                error = exc
                sock.close()
            except BaseException:
                sock.close()
                raise
        raise error if error is not None else OSError(f"no address found for {host}")

    def send(self, data):
        if self.sock is not None:
            self.sock.settimeout(self._left())
        super().send(data)

    def response_class(self, sock, *args, **kwargs):
        return http.client.HTTPResponse(_DeadlineSocket(sock, self.deadline), *args, **kwargs)


class _HTTPConnection(_DeadlineConnection, http.client.HTTPConnection):
    pass


class _HTTPSConnection(_DeadlineConnection, http.client.HTTPSConnection):
    pass


def _keep(conf, threshold):
    return isinstance(conf, numbers.Real) and not isinstance(conf, bool) and conf >= threshold


def _filter_answer(answer, threshold, layout):
    if not isinstance(answer, Mapping):
        return answer
    out = dict(answer)
    for conf_key, parallel_keys in layout.groups:
        confs = answer.get(conf_key)
        if not isinstance(confs, list):
            continue
        parallels = {k: answer.get(k) for k in parallel_keys if isinstance(answer.get(k), list)}
        new_confs = []
        new_parallels = {k: [] for k in parallels}
        for pos, qubit_confs in enumerate(confs):
            if not isinstance(qubit_confs, list):
                new_confs.append(qubit_confs)
                for k, lst in parallels.items():
                    if pos < len(lst):
                        new_parallels[k].append(lst[pos])
                continue
            keep = [_keep(c, threshold) for c in qubit_confs]
            new_confs.append([c for c, ok in zip(qubit_confs, keep) if ok])
            for k, lst in parallels.items():
                if pos >= len(lst):
                    continue
                cands = lst[pos]
                if not isinstance(cands, list) or len(cands) != len(keep):
                    raise ValueError(
                        f"answer lists {conf_key!r} and {k!r} are not parallel at position {pos}"
                    )
                new_parallels[k].append([c for c, ok in zip(cands, keep) if ok])
        out[conf_key] = new_confs
        for k, lst in parallels.items():
            # positions beyond the confidence list pass unchanged
            out[k] = new_parallels[k] + lst[len(confs):]
    return out


class _ServiceClient:
    SERVICE_PATH = ""
    TASKS = ()
    TIMEOUT = 30.0  # seconds, for the whole exchange
    MAX_RESPONSE_BYTES = 64 * 1024 * 1024

    def __init__(self, url=None, api_key=None):
        self._url = _check_url(url)
        self._api_key = _check_key(api_key)

    @property
    def url(self):
        return self._url

    def __repr__(self):
        key = "<set>" if self._api_key is not None else None
        return f"{type(self).__name__}(url={self._url!r}, api_key={key})"

    def _target(self):
        if self._url is None:
            raise ValueError(
                f"{type(self).__name__} has no service URL (url is None); set API_URL first"
            )
        parts = urllib.parse.urlsplit(self._url)
        path = parts.path.rstrip("/") + self.SERVICE_PATH
        return parts.scheme, parts.hostname, parts.port, path

    def request(self, file_list=None, task_type=None):
        """Send `file_list` (converted records) for the task kind `task_type`.

        Returns the service's answer, a mapping whose "results" list holds
        one answer per file.
        """
        if not isinstance(task_type, self.TASKS):
            raise TypeError(
                f"task_type must be a member of {self.TASKS.__name__}, got {task_type!r}"
            )
        if not isinstance(file_list, (list, tuple)):
            raise TypeError(f"file_list must be a list, got {type(file_list).__name__}")
        scheme, host, port, path = self._target()
        body = json.dumps(
            {"task_type": task_type.value, "file_list": wire.encode(list(file_list))},
            allow_nan=False,
            separators=(",", ":"),
        ).encode("utf-8")
        headers = {
            "Content-Type": "application/json",
            "Accept": "application/json",
            "User-Agent": "plenvik-standin",
        }
        if self._api_key is not None:
            headers["Authorization"] = "Bearer " + self._api_key
        where = f"{scheme}://{host}{'' if port is None else f':{port}'}{path}"
        logger.debug(
            f"{type(self).__name__}: {task_type.value} request, {len(file_list)} file(s), "
            f"{len(body)} bytes to {where}"
        )
        conn_class = _HTTPSConnection if scheme == "https" else _HTTPConnection
        deadline = time.monotonic() + self.TIMEOUT
        conn = conn_class(host, port, deadline)
        try:
            try:
                conn.request("POST", path, body=body, headers=headers)
                resp = conn.getresponse()
                status, reason = resp.status, resp.reason
                data = self._read_body(resp, status, deadline)
            except TimeoutError:
                limit = f"within the time limit of {self.TIMEOUT:g} seconds"
                if not conn.reached:
                    text = f"cannot reach the analysis service at {where}: no connection {limit}"
                else:
                    text = f"the analysis service at {where} did not answer {limit}"
                raise AnalysisServiceError(text) from None
            except (OSError, http.client.HTTPException) as exc:
                raise AnalysisServiceError(
                    f"cannot reach the analysis service at {where}: {type(exc).__name__}: "
                    f"{self._redact(str(exc))}"
                ) from None
        finally:
            conn.close()
        if 300 <= status < 400:
            raise AnalysisServiceError(
                f"the analysis service at {where} answered with a redirect ({status}); "
                "redirects are not followed"
            )
        if status == 401:
            why = (
                "a key is needed and none was sent (set API_KEY)"
                if self._api_key is None
                else "the key was not accepted (check API_KEY)"
            )
            raise AnalysisServiceError(
                f"the analysis service at {where} answered 401 {self._redact(reason)}: {why}"
            )
        if status != 200:
            raise AnalysisServiceError(
                f"the analysis service at {where} answered {status} {self._redact(reason)}"
            )
        try:
            answer = json.loads(data)
        except ValueError:
            raise AnalysisServiceError("the analysis service answered with invalid JSON") from None
        if not isinstance(answer, dict):
            raise AnalysisServiceError("the analysis service answered with no JSON object")
        logger.debug(f"{type(self).__name__}: {task_type.value} answer, {len(data)} bytes")
        return answer

    def _read_body(self, resp, status, deadline):
        if status != 200:
            return b""  # an error or a redirect: the body is not read
        length = resp.getheader("Content-Length")
        if length is not None and length.isdigit() and int(length) > self.MAX_RESPONSE_BYTES:
            raise AnalysisServiceError(
                f"the analysis service's answer is too large ({int(length)} bytes)"
            )
        chunks, size = [], 0
        while True:
            if time.monotonic() > deadline:
                raise TimeoutError("timed out")
            chunk = resp.read(min(65536, self.MAX_RESPONSE_BYTES + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
            if size > self.MAX_RESPONSE_BYTES:
                raise AnalysisServiceError(
                    f"the analysis service's answer exceeds {self.MAX_RESPONSE_BYTES} bytes"
                )
        return b"".join(chunks)

    def _redact(self, text):
        text = str(text)
        if self._api_key:
            text = text.replace(self._api_key, "<api_key>")
        return text

    def get_filtered_result(self, response, threshold, task_type=None):
        """A new answer in which every candidate below `threshold` is dropped.

        For each per-file answer in "results" (or "result"), the candidates
        of each qubit whose confidence lies below the threshold are removed
        together with their entries in the parallel lists; a confidence equal
        to the threshold is kept, and so is every qubit's position.  Other
        fields pass unchanged.
        """
        value = kind_value(task_type, (self.TASKS,))
        if not isinstance(threshold, numbers.Real) or isinstance(threshold, bool):
            raise TypeError(f"threshold must be a number, got {type(threshold).__name__}")
        if math.isnan(threshold):
            raise ValueError("threshold must not be NaN")
        if not isinstance(response, Mapping):
            raise TypeError(f"response must be a mapping, got {type(response).__name__}")
        key = "results" if "results" in response else "result"
        results = response.get(key)
        if not isinstance(results, list):
            raise ValueError("response holds no list of per-file answers under 'results'")
        layout = LAYOUTS[value]
        out = {k: v for k, v in response.items() if k not in ("results", "result")}
        out["results"] = [_filter_answer(a, threshold, layout) for a in results]
        return out


class ArdaluxClient(_ServiceClient):
    """Client of the classic analysis service (task kinds of `TaskName`)."""

    SERVICE_PATH = "/classic"
    TASKS = TaskName


class ArdaluxNNClient(_ServiceClient):
    """Client of the neural-network analysis service (task kinds of `NNTaskName`)."""

    SERVICE_PATH = "/nn"
    TASKS = NNTaskName
