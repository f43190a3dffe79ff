"""orvane.analysis.utils.get_pkl_content: the whole call within the file's
allowance.

The memory every object of a file takes is charged as the interpreter really
lays it out, for the shapes a file can make in bulk; the hashing of keys and
set members counts against one total set by the file's size; the printed key
list is part of the call, and a record whose key list would print past what
the allowance has left is refused. Each case runs in a fresh interpreter under
a time bound and an address-space cap (the harness of the hostile-file tests)."""

import pickle
import pickletools
import struct

import numpy as np
import pytest

import utils_texts as T

from test_utils_pickle import read, utils  # noqa: F401 - fixtures
from test_utils_pickle_hostile import (
    FLOOR,
    MiB,
    allowance,
    assert_loaded,
    assert_refused,
    child,
    plain_peak,
)

# ---------------------------------------------------------------------------
# Small objects in bulk: charged what they take

# Protocol 4 pieces that push one object, as short as a file can write them
# (no memo): a file of them makes 20 to 120 times its size in objects.
ORDERED = b"\x8c\x0bcollections\x8c\x0bOrderedDict\x93q\x01"
BYTEARRAY = b"\x8c\x08builtins\x8c\tbytearray\x93q\x01"
PAIRS6 = b"".join(b"K" + bytes([k]) + b"N" for k in range(6))
SHAPES = {
    "empty dict": (b"", b"}"),
    "1-entry dict": (b"", b"}K\x00Ns"),
    "6-entry dict": (b"", b"}(" + PAIRS6 + b"u"),
    "empty set": (b"", b"\x8f"),
    "1-member set": (b"", b"\x8f(K\x00\x90"),
    "5-member set": (b"", b"\x8f(K\x00K\x01K\x02K\x03K\x04\x90"),
    "5-member frozenset": (b"", b"(K\x00K\x01K\x02K\x03K\x04\x91"),
    "empty list": (b"", b"]"),
    "1-item list": (b"", b"]Na"),
    "1-tuple": (b"", b"N\x85"),
    "2-tuple": (b"", b"NN\x86"),
    "empty OrderedDict": (ORDERED, b"h\x01)R"),
    "1-entry OrderedDict": (ORDERED, b"h\x01)RK\x00Ns"),
    "empty bytearray": (BYTEARRAY, b"h\x01)R"),
}  # fmt: skip


def bulk(shape, count):
    """{"k": [count objects of the shape]}, in APPENDS of 1000 as pickle writes them."""
    prefix, piece = SHAPES[shape]
    full, rest = divmod(count, 1000)
    batches = (b"(" + piece * 1000 + b"e") * full + (b"(" + piece * rest + b"e" if rest else b"")
    return b"\x80\x04" + prefix + b"}\x8c\x01k]" + batches + b"s."


def count_for(shape, ratio):
    """How many objects make plain pickle's peak `ratio` times the floor."""
    p0, p1 = plain_peak(bulk(shape, 0)), plain_peak(bulk(shape, 20_000))
    return int((ratio * FLOOR - p0) / ((p1 - p0) / 20_000))


# The most memory the interpreter's allocators hold during the call (the
# process's resident size moves with what the allocators keep from earlier
# work; this does not).
TRACED = r"""
import tracemalloc
PEAK = []

def CALL():
    tracemalloc.start()
    try:
        return U.get_pkl_content(path)
    finally:
        PEAK.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()

EXTRA = lambda: {"peak": PEAK[0]}
CHECK = plain_same
"""


@pytest.mark.parametrize("shape", SHAPES)
def test_small_objects_in_bulk_stay_within_the_allowance(fresh, tmp_path, shape):
    """A file filling 1.5 times the floor with one shape (as plain pickle
    measures it) is refused, its peak no more than 1.1 times the allowance;
    0.7 times the floor of the same shape loads as plain pickle gives it."""
    data = bulk(shape, count_for(shape, 1.5))
    (tmp_path / "over.pkl").write_bytes(data)
    lines, report = child(fresh, tmp_path, "path = 'over.pkl'\n" + TRACED)
    if report["none"]:
        assert_refused(lines, report)
    else:
        assert_loaded(lines, report)  # a file that grew its own allowance
    assert report["extra"]["peak"] <= 1.1 * allowance(len(data)), report
    (tmp_path / "inside.pkl").write_bytes(bulk(shape, count_for(shape, 0.7)))
    lines, report = child(fresh, tmp_path, "path = 'inside.pkl'\n" + TRACED)
    assert_loaded(lines, report)


# ---------------------------------------------------------------------------
# Keys: hashed within one total for the file, printed within the allowance


def memo_first(obj):
    """Protocol 4: `obj` (a stream piece) into memo 0, off the stack."""
    return b"\x80\x04" + obj + b"\x94" + b"0"


def top_dict(head, key, count, value=b"N"):
    """A record of `count` keys, each the stream piece `key` (which may read
    memo 0 and writes `I` where the key's number goes)."""
    entries = b"".join(key.replace(b"I", b"J" + struct.pack("<i", i)) + value for i in range(count))
    return head + b"}(" + entries + b"u."


def dicts_keyed(head, key, count):
    """{"k": [{key: None} for each of `count`]}, the key the same object."""
    one = b"}" + key + b"Ns"
    full, rest = divmod(count, 1000)
    return head + b"}\x8c\x01k](" + (one * 1000 + b"e(") * full + one * rest + b"es."


NONES = b"(" + b"N" * 32766 + b"t"  # a tuple of 32,767 parts, 6 characters a part in its text
PARTS = b"(" + b"N" * 65535 + b"t"  # a tuple at the part limit
BIG_INT = b"\x8b" + struct.pack("<i", 1 << 20) + b"\xff" * (1 << 20)  # a 1 MB int
INT_60K = b"\x8b" + struct.pack("<i", 225_000) + b"\x7f" * 225_000  # 60,000 digits of 30 bits

def dtype_key(levels):
    """{d: None}, d a structured dtype whose two fields each hold the dtype a
    level below (as items of no size): a few bytes a level, and hashing d
    walks 2**levels paths."""
    d = np.dtype("<f8")
    for _ in range(levels):
        d = np.dtype([("a", d, (0,)), ("b", d, (0,))])
    data = pickle.dumps((d, {"KEY": None}), protocol=4)
    made, previous = [], None  # memo indexes of objects REDUCE made
    memo = -1
    for op, _, _ in pickletools.genops(data):
        if op.name == "MEMOIZE":
            memo += 1
            if previous == "REDUCE":
                made.append(memo)
        previous = op.name
    # the key becomes the outermost dtype, read from the memo in as many bytes
    return data.replace(b"\x8c\x03KEY", b"j" + struct.pack("<I", made[-1]))


HEAVY_KEYS = {
    # (t, t, i): 65,536 parts to hash, 390 KB of text, 12 bytes of the file
    "keys sharing a tuple twice": top_dict(memo_first(NONES), b"h\x00h\x00I\x87", 2000),
    # (f, i), f a frozenset holding the tuple: its hash is kept, its text is not
    "keys sharing a frozenset": top_dict(memo_first(b"(" + NONES + b"\x91"), b"h\x00I\x86", 3000),
    # the same, few enough to hash well within the file's total
    "300 keys sharing a tuple twice": top_dict(memo_first(NONES), b"h\x00h\x00I\x87", 300),
    # 50,000 dicts, each hashing the same key again
    "a 1 MB int as the key of 50,000 dicts": dicts_keyed(memo_first(BIG_INT), b"h\x00", 50_000),
    "an int of 60,000 digits as the key of 50,000 dicts": dicts_keyed(memo_first(INT_60K), b"h\x00", 50_000),
    "a tuple at the part limit as the key of 50,000 dicts": dicts_keyed(memo_first(PARTS), b"h\x00", 50_000),
    # set(l), l filled with the tuple 50,000 times once set's arguments hold it
    "a list filled after it was given to set()": memo_first(PARTS) + b"}\x8c\x01kcbuiltins\nset\n]h\x00a\x94"
                                                  b"\x85h\x01(" + b"h\x00" * 50_000 + b"e0Rs.",
    # 2 KB; hashing it walks 2**40 paths
    "a dtype whose fields share the one below, as a key": dtype_key(40),
}  # fmt: skip


@pytest.mark.parametrize("case", HEAVY_KEYS)
def test_keys_that_take_long_to_hash_or_print_are_refused(fresh, tmp_path, case):
    """Plain pickle plus the printed key list takes seconds and gigabytes on
    each of these files of at most 1.2 MB; the reader refuses them at once."""
    (tmp_path / "keys.pkl").write_bytes(HEAVY_KEYS[case])
    lines, report = child(fresh, tmp_path, "path = 'keys.pkl'\n")
    assert_refused(lines, report)


# Records whose keys are hashed often or print long, within the allowance:
# loaded as plain pickle loads them, the key list printed as plain print does.
LIGHT_KEYS = {
    "a short tuple as the key of 50,000 dicts": dicts_keyed(
        memo_first(b"\x8c\x02q1K\x07\x86"), b"h\x00", 50_000),
    "a tuple at the part limit as the key of 500 dicts": dicts_keyed(memo_first(PARTS), b"h\x00", 500),
    "keys sharing a frozenset, printed in 2 MB": top_dict(memo_first(b"(" + NONES + b"\x91"), b"h\x00I\x86", 10),
    "20,000 text keys": b"\x80\x04" + b"}(" + b"".join(
        b"\x8c" + bytes([len(t)]) + t + b"N" for t in (b"key %d \xc3\xa9" % i for i in range(20_000))) + b"u.",
}  # fmt: skip


@pytest.mark.parametrize("case", LIGHT_KEYS)
def test_keys_within_the_allowance_load_and_print(read, tmp_path, case):
    path = tmp_path / "keys.pkl"
    path.write_bytes(LIGHT_KEYS[case])
    got, lines = read(path)
    want = pickle.loads(LIGHT_KEYS[case])
    assert pickle.dumps(got, 5) == pickle.dumps(want, 5)
    assert lines[1:] == [T.PKL_READ_OK + " " + str(list(want.keys()))]
