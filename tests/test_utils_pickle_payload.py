"""orvane.analysis.utils.get_pkl_content: long payloads of bytes and arrays.

A bytes object the file holds once is one object in the result, however often
the record uses it, and its memory is charged once; arrays of every length
load as plain pickle.load gives them, writeable where it gives them writeable,
whichever way the file is read; no object the caller can see shares memory
with an array it can write."""

import io
import pickle

import numpy as np
import pytest

from test_utils_pickle import PROTOCOLS, assert_same, dump
from test_utils_pickle import read, utils  # noqa: F401 - fixtures

# Around the lengths where the reader reads a payload another way: as bytes or
# into a bytearray, from its buffer or straight from the file, framed or not.
LENGTHS = [4095, 4096, 16_384, 16_385, 65_535, 65_536, 300_000]


def payload(n):
    return (bytes(range(256)) * (n // 256 + 1))[:n]


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_shared_bytes_are_one_object(read, tmp_path, protocol, n):
    b = payload(n)
    t = (b, n)
    rec = {"a": b, "b": b, "t": t, "u": t, "l": [t, b]}
    path = dump(tmp_path / "shared.pkl", rec, protocol)
    want = pickle.loads(path.read_bytes())
    assert want["a"] is want["b"] is want["t"][0] and want["t"] is want["u"]  # as plain pickle gives
    got, _ = read(path)
    assert_same(got, want)
    assert got["a"] is got["b"] is got["t"][0] is got["l"][1]
    assert got["t"] is got["u"] is got["l"][0]
    assert type(got["a"]) is bytes


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_many_references_to_long_bytes_are_charged_once(read, tmp_path, protocol):
    """300 uses of one 307 KB object: 92 MB if each were a copy, beyond the
    64 MiB a file this size may make."""
    b = payload(307_000)
    path = dump(tmp_path / "refs.pkl", {"refs": [b] * 300, "b": b}, protocol)
    got, lines = read(path)
    assert got is not None, lines
    assert got["b"] == b and all(x is got["b"] for x in got["refs"])


# numpy's reduction of an array, written by hand so that its data is also
# used elsewhere in the record; plain pickle makes the array over those very
# bytes (and lets it write into them).
RECONSTRUCT = np.zeros(1).__reduce__()[0]


class ArrayOver:
    def __init__(self, state):
        self.state = state

    def __reduce__(self):
        return RECONSTRUCT, (np.ndarray, (0,), b"b"), self.state


@pytest.mark.parametrize("protocol", [3, 4, 5])
@pytest.mark.parametrize("array_first", [True, False])
@pytest.mark.parametrize("n", [4096, 300_000])
def test_array_data_used_elsewhere_is_not_written_through(read, tmp_path, protocol, array_first, n):
    data = payload(n)
    state = (1, (n // 8,), np.dtype("<f8"), False, data)
    parts = [("arr", ArrayOver(state)), ("raw", data), ("state", state)]
    rec = dict(parts if array_first else parts[::-1])
    path = dump(tmp_path / "over.pkl", rec, protocol)
    got, _ = read(path)
    want = np.frombuffer(data, "<f8")
    np.testing.assert_array_equal(got["arr"], want)
    assert got["raw"] == data and got["state"][4] is got["raw"]
    assert got["arr"].flags.writeable
    got["arr"][:] = -1.0
    assert got["raw"] == data and got["state"][4] == data


def arrays(n):
    """Arrays of about `n` bytes in the forms a record holds them."""
    rng = np.random.default_rng(n)
    count = max(1, n // 8)
    return {
        "f8": rng.random(count),
        "c8": (rng.random(count) + 1j).astype(np.complex64).reshape(-1, 1),
        "fortran": np.asfortranarray(rng.random((2, max(1, count // 2)))),
        "swapped": rng.random(count).astype(">f8"),
        "odd": rng.integers(0, 100, n + 1, dtype=np.int8),
    }


class ReadOnly:
    """A file object with `read` and `readline` only."""

    def __init__(self, data):
        self.file = io.BytesIO(data)
        self.read, self.readline = self.file.read, self.file.readline

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.file.close()


OPENERS = {
    "its own file": None,
    "a file object with readinto": io.BytesIO,
    "a file object without readinto": ReadOnly,
}


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("n", [1000, *LENGTHS])
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_arrays_of_every_length_load_as_plain_pickle(utils, tmp_path, monkeypatch, capsys,
                                                     protocol, n, opener):  # fmt: skip
    path = dump(tmp_path / "arrays.pkl", arrays(n), protocol)
    if OPENERS[opener]:
        make = OPENERS[opener]
        monkeypatch.setattr(utils, "open", lambda p, m: make(path.read_bytes()), raising=False)
    want = pickle.loads(path.read_bytes())
    got = utils.get_pkl_content(path)
    assert got is not None, capsys.readouterr().out
    assert_same(got, want)
    for key, array in got.items():
        assert array.flags.writeable == want[key].flags.writeable, key
        assert array.flags.aligned, key
    before = {key: array.copy() for key, array in got.items()}
    got["f8"][:] = 0
    for key in ("c8", "fortran", "swapped", "odd"):
        np.testing.assert_array_equal(got[key], before[key], err_msg=key)
