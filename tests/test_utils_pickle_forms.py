"""orvane.analysis.utils.get_pkl_content: forms of a stream that the reader
answers beside its allow-list.

How deep a dtype counts, arrays whose items take no bytes, containers that
hold themselves, and instructions honest records never hold, answered as
plain pickle.load answers them. Files that crashed the interpreter or took
memory beyond the allowance run in a fresh interpreter (the hostile-file
harness); the rest load in this one."""

import collections
import io
import pickle
import struct

import numpy as np
import pytest

import utils_texts as T
from test_utils_pickle import PROTOCOLS, dump, failed_line, plain_failure, reading
from test_utils_pickle import read, utils  # noqa: F401 - fixtures
from test_utils_pickle_hostile import assert_loaded, assert_refused, child

NESTING = "nesting deeper than 256 levels is forbidden"
HOLDS_ITSELF = "an object that holds itself, or is used before it is complete, is forbidden"

# ---------------------------------------------------------------------------
# A dtype is as deep as the dtypes it holds

# A record {"k": ...} whose dtype nests LEVELS structures, each one field 'f'
# of the structure before it (with SUBARRAY, of a one-item subarray of it),
# the innermost an object. Written by hand, as numpy pickles each dtype, every
# dtype fetched from the memo by the one that holds it: numpy's own pickle of
# such a dtype recurses once a level. With ARRAY, the value is a 2x2 Fortran
# object array of that dtype, else the dtype.
CHAIN = r"""
def chain(levels, subarray, array):
    memo, out, keep = {}, [b"\x80\x02}" + s("k")], []
    def put(key):
        memo[key] = len(memo)
        out.append(b"r" + struct.pack("<I", memo[key]))
    def get(key):
        out.append(b"j" + struct.pack("<I", memo[key]))
    def emit(v):
        if isinstance(v, np.dtype):
            get(id(v))
        elif v is None or isinstance(v, bool):
            out.append({None: b"N", True: b"\x88", False: b"\x89"}[v])
        elif isinstance(v, int):
            out.append(b"J" + struct.pack("<i", v))
        elif isinstance(v, str) and ("s", v) in memo:
            get(("s", v))
        elif isinstance(v, str):
            out.append(s(v))
            put(("s", v))
        elif isinstance(v, tuple):
            out.append(b"(")
            for x in v:
                emit(x)
            out.append(b"t")
        else:  # a dict
            out.append(b"}(")
            for k, x in v.items():
                emit(k)
                emit(x)
            out.append(b"u")
    def dtype(d):
        keep.append(d)
        _, args, state = d.__reduce__()
        get("dtype")
        emit(args)
        out.append(b"R")
        emit(state)
        out.append(b"b")
        put(id(d))
        out.append(b"0")
    out.append(g("numpy", "dtype"))
    put("dtype")
    out.append(b"0")
    d = np.dtype("O")
    dtype(d)
    for _ in range(levels):
        if subarray:
            d = np.dtype((d, (1,)))
            dtype(d)
        d = np.dtype([("f", d)])
        dtype(d)
    if array:
        out.append(g(MULTIARRAY, "_reconstruct") + g("numpy", "ndarray") + b"K\x00\x85C\x01b\x87R(")
        for x in (1, (2, 2), d, True):
            emit(x)
        out.append(b"](NNNNetb")
    else:
        get(id(d))
    out.append(b"s.")
    return b"".join(out)

path = write(chain(LEVELS, SUBARRAY, ARRAY))

def CHECK(r):
    # what a caller does with a loaded dtype: an array of it, copied
    dt = r["k"].dtype if ARRAY else r["k"]
    np.zeros(2, dt).copy()
    return plain_same(r)
"""


@pytest.mark.parametrize("subarray", [False, True], ids=["fields", "fields of subarrays"])
@pytest.mark.parametrize("array", [True, False], ids=["Fortran object array", "dtype alone"])
def test_a_dtype_nested_through_the_memo_is_refused(fresh, tmp_path, subarray, array):
    """40,000 levels from a few MB: copying an array of it recursed once a
    level inside numpy, past the end of the C stack."""
    body = f"LEVELS, SUBARRAY, ARRAY = 40_000, {subarray}, {array}\n" + CHAIN
    lines, report = child(fresh, tmp_path, body)
    assert assert_refused(lines, report) == NESTING


@pytest.mark.parametrize("subarray", [False, True], ids=["fields", "fields of subarrays"])
def test_a_nested_dtype_of_a_record_loads(fresh, tmp_path, subarray):
    """A few dozen levels, written the same way, load as plain pickle gives them."""
    body = f"LEVELS, SUBARRAY, ARRAY = 30, {subarray}, True\n" + CHAIN
    lines, report = child(fresh, tmp_path, body)
    assert_loaded(lines, report)


def test_a_dtype_counts_its_fields_toward_the_depth(read, tmp_path):
    """A record nesting lists to just under the limit loads; the same with its
    innermost number replaced by a structured dtype holding a structured
    field is too deep."""
    inner = np.dtype([("a", [("b", "<f8")])])
    for value, loads in [(1, True), (inner, False)]:
        obj = value
        for _ in range(250):
            obj = [obj]
        got, lines = read(dump(tmp_path / "deep.pkl", {"k": obj}, 4))
        assert (got is not None) == loads, lines
        assert lines[-1] == (T.PKL_READ_OK + " ['k']" if loads else failed_line(NESTING))


# ---------------------------------------------------------------------------
# Arrays whose items take no bytes

# 'U0', 'S0' and 'V0' arrays of 60 million items, in a file of a few hundred
# bytes: np.empty gave each item a character (240 MB an array, the bytes of
# the heap in an 'S1' array). numpy's own unpickling keeps items of no size.
EMPTY_ITEMS = r"""
rec = {code: array_of(np.dtype(code), b"", (60_000_000,)) for code in ("U0", "S0", "V0", ">U0")}
rec["S0 of 4000"] = array_of(np.dtype("S0"), b"", (4000,))
rec["2-d, Fortran"] = Reduces(reconstruct, (np.ndarray, (0,), b"b"), (1, (3, 2), np.dtype("U0"), True, b""))
rec["structure without fields"] = array_of(np.dtype([]), b"", (5, 4))
path = write(pickle.dumps(rec, 2))

def CHECK(r):
    for a in r.values():
        if a.itemsize or a.nbytes or any(a.strides) or not (a.flags.c_contiguous and a.flags.f_contiguous):
            return False
        a.tolist() if a.size < 10_000 else repr(a)
    return plain_same(r)
"""


def test_arrays_of_items_without_size_take_no_memory(fresh, tmp_path):
    lines, report = child(fresh, tmp_path, EMPTY_ITEMS)
    assert_loaded(lines, report)
    assert report["size"] < 1000 and report["grown"] < 16 << 20, report


# ---------------------------------------------------------------------------
# Containers that hold themselves


def self_list():
    x = []
    x.append(x)
    return x


def list_tuple_cycle():
    t = ([],)
    t[0].append(t)
    return t


def self_dict():
    d = {}
    d["me"] = d
    return d


def self_ordered_dict():
    d = collections.OrderedDict(a=1)
    d["me"] = d
    return d


def self_object_array():
    a = np.empty(2, dtype=object)
    a[0], a[1] = a, 1
    return a


def object_array_list_cycle():
    a = np.empty(1, dtype=object)
    a[0] = [1, a]
    return a


def list_dict_cycle():
    x = [{}]
    x[0]["up"] = x
    return x


def list_slice_cycle():
    x = [1]
    x.append(slice(None, x))
    return x


CYCLES = {
    "a list": self_list,
    "a list and a tuple": list_tuple_cycle,
    "a dict": self_dict,
    "an OrderedDict": self_ordered_dict,
    "an object array": self_object_array,
    "an object array and a list": object_array_list_cycle,
    "a list and a dict": list_dict_cycle,
    "a list and a slice": list_slice_cycle,
}


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("case", CYCLES)
def test_every_container_that_holds_itself_is_refused_alike(read, tmp_path, case, protocol):
    """The reader's limits cannot bound an object without an end: one refusal,
    whose text says so, for every container."""
    got, lines = read(dump(tmp_path / "cycle.pkl", {"k": CYCLES[case]()}, protocol))
    assert got is None and lines[1:] == [failed_line(HOLDS_ITSELF)]


# A container filled after another object took it: the stream is no pickle's
# (a container is filled before anything but its own items holds it), and the
# reader cannot tell it from a cycle.
# Here {"k": ([1],)}, {"k": ({1: 2},)} and {"k": ({1},)}, each container
# filled after the tuple holding it is made.
FILLED_LATE = {
    "a list": b"\x80\x04}X\x01\x00\x00\x00k]q\x00\x85q\x010h\x00K\x01a0h\x01s.",
    "a dict": b"\x80\x04}X\x01\x00\x00\x00k}q\x00\x85q\x010h\x00K\x01K\x02s0h\x01s.",
    "a set": b"\x80\x04}X\x01\x00\x00\x00k\x8fq\x00\x85q\x010h\x00(K\x01\x900h\x01s.",
}


@pytest.mark.parametrize("case", FILLED_LATE)
def test_a_container_filled_after_it_is_taken_is_refused_so(read, tmp_path, case):
    path = tmp_path / "late.pkl"
    path.write_bytes(FILLED_LATE[case])
    assert pickle.loads(FILLED_LATE[case]) in ({"k": ([1],)}, {"k": ({1: 2},)}, {"k": ({1},)})
    got, lines = read(path)
    assert got is None and lines[1:] == [failed_line(HOLDS_ITSELF)]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_shared_containers_without_a_cycle_load(read, tmp_path, protocol):
    inner = [1, {"x": 2}]
    arr = np.array([inner, None], dtype=object)
    rec = {"a": inner, "b": [inner, (inner,)], "c": {"d": inner}, "arr": arr, "again": arr}
    got, lines = read(dump(tmp_path / "shared.pkl", rec, protocol))
    assert lines[-1].startswith(T.PKL_READ_OK)
    assert got["a"] is got["b"][0] is got["b"][1][0] is got["c"]["d"] is got["arr"][0]
    assert got["arr"] is got["again"] and pickle.dumps(got, 5) == pickle.dumps(rec, 5)


# ---------------------------------------------------------------------------
# Instructions honest records never hold: plain pickle's answers

RECORD = b"\x80\x05}X\x01\x00\x00\x00k"
LONG_BYTES = 300 << 10  # read straight into the object made for it

STREAMS = {
    # LONG's text is read as int() reads it with base 0
    "LONG hexadecimal": b"L0x10L\n",
    "LONG hexadecimal without its L": b"L0x10\n",
    "LONG binary, negative octal": b"(L0b11L\nL-0o7L\nt",
    "LONG with underscores and spaces": b"(L1_000L\nL 12 L\nt",
    "LONG with a leading zero": b"L010L\n",
    "LONG with a leading zero, without its L": b"L010\n",
    "LONG of nothing": b"LL\n",
    # READONLY_BUFFER: a read-only memoryview of what lends its bytes writable
    "READONLY_BUFFER of an int": b"K\x01\x98",
    "READONLY_BUFFER of None": b"N\x98",
    "READONLY_BUFFER of a list": b"](K\x01e\x98",
    "READONLY_BUFFER of a dict": b"}\x98",
    "READONLY_BUFFER of bytes": b"C\x02ab\x98",
    "READONLY_BUFFER of long bytes": b"\x8e" + struct.pack("<Q", LONG_BYTES) + b"\x07" * LONG_BYTES + b"\x98",
    "READONLY_BUFFER of a bytearray": b"\x96" + struct.pack("<Q", 3) + b"abc\x98",
    "READONLY_BUFFER of an array": pickle.dumps(np.arange(3.0), 2)[2:-1] + b"\x98",
    # the memo keeps the bytearray, the record the view
    "READONLY_BUFFER of a shared bytearray": (b"\x96" + struct.pack("<Q", 2) + b"ab\x94\x98"
                                              + b"sX\x01\x00\x00\x00mh\x00"),
    # a persistent id: pickle.load has no persistent_load
    "PERSID": b"Pabc\n",
    "BINPERSID": b"X\x01\x00\x00\x00aQ",
    "BINPERSID on an empty stack": b"Q",
}  # fmt: skip


def shown(value):
    """What a loaded value is, memoryviews by what they show."""
    if isinstance(value, memoryview):
        return ("memoryview", value.readonly, value.format, value.tobytes(), type(value.obj))
    if isinstance(value, dict):
        return {k: shown(v) for k, v in value.items()}
    if isinstance(value, np.ndarray):
        return ("ndarray", value.dtype, value.tolist())
    return (type(value), value)


@pytest.mark.parametrize("case", STREAMS)
def test_streams_load_or_fail_as_plain_pickle(read, tmp_path, case):
    path = tmp_path / "stream.pkl"
    path.write_bytes(RECORD + STREAMS[case] + b"s.")
    got, lines = read(path)
    try:
        with open(path, "rb") as f:
            want = pickle.load(f)
    except Exception:  # noqa: BLE001 - the text is compared below
        assert got is None  # (a text may hold a line break: compared as printed)
        assert "\n".join(lines) == "\n".join([reading(path), failed_line(plain_failure(path))])
    else:
        assert lines[-1].startswith(T.PKL_READ_OK)
        assert shown(got) == shown(want)


class ReadOnly:
    """A file object with `read` alone."""

    def __init__(self, path):
        self.file = open(path, "rb")  # noqa: SIM115 - closed by the with statement

    def read(self, *a):
        return self.file.read(*a)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.file.close()


class LinesOnly(ReadOnly):
    """A file object with `readline` (and readinto) but no `read`."""

    read = property(lambda self: getattr(self.file, "no_read"))

    def readline(self, *a):
        return self.file.readline(*a)

    def readinto(self, b):
        return self.file.readinto(b)


@pytest.mark.parametrize("make", [ReadOnly, LinesOnly])
def test_a_file_without_read_and_readline_fails_as_pickle_load(utils, tmp_path, monkeypatch,
                                                               capsys, make):  # fmt: skip
    path = dump(tmp_path / "rec.pkl", {"a": 1})
    with make(path) as f, pytest.raises(TypeError) as plain:
        pickle.load(f)
    opened = []
    monkeypatch.setattr(utils, "open", lambda p, m: opened.append(make(p)) or opened[-1], raising=False)
    assert utils.get_pkl_content(path) is None
    assert capsys.readouterr().out.split("\n")[:-1] == [reading(path), failed_line(str(plain.value))]
    assert opened[0].file.closed
