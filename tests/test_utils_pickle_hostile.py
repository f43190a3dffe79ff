"""orvane.analysis.utils.get_pkl_content against hostile files and against
Python code that runs during a load.

Each case runs in a fresh interpreter under a time limit (and, where memory is
the point, with the process's growth measured): the interpreter survives, a
hostile file is refused through the reader's failure line with a clean reason,
an honest one loads as plain pickle.load gives it, and the work stays bounded
by the file's size. The reasons themselves are the reader's to word, except
where plain pickle's own text is the answer (a truncated file)."""

import json
import os
import pickle
import struct
import tracemalloc

import numpy as np
import pytest

import utils_texts as T
from test_utils_pickle import HOSTILE, dump, failed_line, reading
from test_utils_pickle import read, utils  # noqa: F401 - fixtures

SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))
MiB = 1 << 20
# The reader's limits: nesting depth, and memory of max(64 MiB, 16 x the file's size).
DEPTH = 256
FLOOR = 64 * MiB
PER_BYTE = 16
# A load here takes well under a second; the bound only tells linear work
# from work that grows with the paths through shared objects, or never ends.
SECONDS = 10 * (10 if SANITIZED else 1)
KILL_AFTER = 120 * (4 if SANITIZED else 1)


def allowance(size):
    return max(FLOOR, PER_BYTE * size)


# Runs after a case's body, which leaves `path` (and may define CALL, the load,
# and CHECK, what is reported of a loaded object): the load, its time, how far
# the process's peak resident size grew, and what it raised, as one JSON line.
TAIL = r"""
import json, time
CALL = globals().get("CALL") or (lambda: U.get_pkl_content(path))
CHECK = globals().get("CHECK") or (lambda r: use(r))
report = {"size": globals().get("SIZE", os.path.getsize(path) if os.path.isfile(path) else 0)}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
try:
    result = CALL()
except BaseException as exc:
    result = None
    report["raised"] = type(exc).__name__
report["seconds"] = time.perf_counter() - t0
report["grown"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) << 10
report["none"] = result is None
if result is not None:
    report["check"] = CHECK(result)
report["extra"] = globals().get("EXTRA", lambda: None)()
del result
print(json.dumps(report))
"""

# Also for the cases below: `plain_same(obj)`, whether `obj` is what plain
# pickle.load gives for the file at `path` (compared by its own pickle, which
# keeps identities and types and never walks a shared object twice).
PRELUDE = r"""
MULTIARRAY = np.zeros(1).__reduce__()[0].__module__

def plain_same(obj, where=None):
    with open(where or path, "rb") as f:
        want = pickle.load(f)
    return pickle.dumps(obj, 5) == pickle.dumps(want, 5)
"""


def child(fresh, tmp_path, body):
    """Runs a case; returns (the lines the reader printed, the report)."""
    code = HOSTILE + PRELUDE + body + TAIL
    proc = fresh(code, cwd=str(tmp_path), check=False, timeout=KILL_AFTER)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert "Traceback" not in proc.stderr and "Exception ignored" not in proc.stderr, proc.stderr
    *lines, last = proc.stdout.split("\n")[:-1]
    report = json.loads(last)
    assert report["seconds"] <= SECONDS, report
    if not SANITIZED:  # the sanitizer's allocator keeps freed memory aside
        assert report["grown"] <= 2 * allowance(report["size"]) + 64 * MiB, report
    return lines, report


def assert_refused(lines, report):
    """Refused through the failure line with a clean reason (a text of its
    own, not a bare MemoryError's empty one, not an exception left set)."""
    assert "raised" not in report and report["none"], (lines, report)
    assert len(lines) == 2 and lines[0].startswith(T.PKL_READING), lines
    assert lines[1].startswith(T.PKL_READ_FAILED), lines
    reason = lines[1][len(T.PKL_READ_FAILED) :]
    assert reason.strip(), lines
    assert "exception set" not in reason and "SystemError" not in reason, lines
    return reason


def assert_loaded(lines, report):
    """Loaded, and what plain pickle.load gives (the case's CHECK says so)."""
    assert "raised" not in report and not report["none"], (lines, report)
    assert lines[-1].startswith(T.PKL_READ_OK), lines
    assert report["check"] is True, report


def assert_clean(lines, report):
    """Either outcome a careful reader may give when Python code pulls the
    file from under it: loaded as plain pickle loads it, or refused cleanly."""
    if report["none"]:
        assert_refused(lines, report)
    else:
        assert_loaded(lines, report)


# ---------------------------------------------------------------------------
# Hostile files: refused, within bounded time and memory

# The state numpy writes for a dtype with a float and an object field ends
# with its item size 16, alignment 1 and flags 27. Written as the INT
# instruction with a leading zero, pickle reads the number as octal (strtol
# with base 0): 027 is 23, 016 is 14 -- an object field that claims no
# initialisation, or items that overlap.
OCTAL = r"""
honest = pickle.dumps({"k": np.array([(1.0, "x"), (2.0, None)], dtype=[("a", "<f8"), ("b", "O")])}, 2)
assert honest.count(b"K\x10K\x01K\x1bt") == 1
path = write(honest.replace(b"K\x10K\x01K\x1bt", %r))
"""

# A dtype state whose descriptor slot holds what numpy's own dtype is equal
# to under Python's == (a text, a list), not a dtype.
EQUAL = r"""
fn, args, state = np.dtype(%s).__reduce__()
state = %s
path = write(pickle.dumps({"k": array_of(Reduces(fn, args, state), %s)}, 2))
"""

OBJECT_FIELD = """[("a", "O")]"""
FLOAT_FIELD = """[("a", "<f8")]"""
SUBARRAY = """("<f8", (2,))"""

# `n` levels of tuples, each holding the one before twice (pickle writes the
# second through the memo): a few hundred bytes, and 2**n paths from the top
# to the bottom. In the record and in a dtype's metadata, as numpy pickles it.
SHARED = r"""
n = %d
t = ()
for _ in range(n):
    t = (t, t)
path = write(pickle.dumps({"k": np.dtype("<f8", metadata={"m": t}), "t": t}, %d))

def CHECK(r):
    for t in (r["t"], r["k"].metadata["m"]):
        depth = 0
        while t:
            if t[0] is not t[1]:
                return False
            t, depth = t[0], depth + 1
        if depth != n:
            return False
    return r["k"] == np.dtype("<f8")
"""

# _codecs.encode applied to its own result 26 times: each doubles the bytes.
HEX = r"""
n = 26
path = write(b"\x80\x02}" + s("k") + g("_codecs", "encode") + b"q\x00" + b"h\x00" * (n - 1)
             + b"C\x10" + b"0123456789abcdef" + s("hex") + b"q\x01\x86R" + b"h\x01\x86R" * (n - 1) + b"s.")
"""

# Empty containers, each one byte of the file.
EMPTIES = r"""
path = write(b"\x80\x04}" + s("k") + b"](" + %r * 5_000_000 + b"es.")
"""

HOSTILE_FILES = {
    "INT 027 as a dtype's flags": OCTAL % b"K\x10K\x01I027\nt",
    "INT 016 as a dtype's item size": OCTAL % b"I016\nK\x01K\x1bt",
    "dtype field 'O' (equal to dtype('O'))": EQUAL % (
        OBJECT_FIELD, "state[:4] + ({'a': ('O', 0)},) + state[5:]", "[1]"),
    "dtype field [('', '<f8')] (equal to dtype('<f8'))": EQUAL % (
        FLOAT_FIELD, "state[:4] + ({'a': ([('', '<f8')], 0)},) + state[5:]", "b'AAAAAAAA'"),
    "dtype subarray of [('', '<f8')]": EQUAL % (
        SUBARRAY, "state[:2] + (([('', '<f8')], (2,)),) + state[3:]", "b'A' * 16"),
    "dtype subarray of '<f8'": EQUAL % (SUBARRAY, "state[:2] + (('<f8', (2,)),) + state[3:]", "b'A' * 16"),
    "dtype item size as a text": EQUAL % ("'S5'", "state[:5] + ('5',) + state[6:]", "b'A' * 5"),
    "dtype time unit count as a text": EQUAL % (
        "'<m8[25s]'", "state[:8] + ((state[8][0], (b's', '25', 1, 1)),)", "b'A' * 8"),
    "dtype flags as a text": EQUAL % (OBJECT_FIELD, "state[:7] + ('27',)", "[1]"),
    "_codecs.encode(text, a tuple)": r'path = write(b"\x80\x02}" + s("k") + g("_codecs", "encode") + s("abc") + b")\x86Rs.")',
    "_codecs.encode(text, a list)": r'path = write(b"\x80\x02}" + s("k") + g("_codecs", "encode") + s("abc") + b"]\x86Rs.")',
    "_codecs.encode(text, a dict)": r'path = write(b"\x80\x02}" + s("k") + g("_codecs", "encode") + s("abc") + b"}\x86Rs.")',
    "_codecs.encode(..., 'hex') chained": HEX,
    "bytes(array) of a 1 MiB array, 500 times": (
        "arr = np.zeros(1 << 17)\n"
        "path = write(pickle.dumps({'k': [Reduces(bytes, (arr,)) for _ in range(500)]}, 2))\n"),
    "5 MB of EMPTY_SET": EMPTIES % b"\x8f",
    "5 MB of EMPTY_LIST": EMPTIES % b"]",
    "5 MB of EMPTY_DICT": EMPTIES % b"}",
    "LONG_BINPUT at memo index 2**31 - 1": r'path = write(b"\x80\x02}" + s("k") + b"Nr\xff\xff\xff\x7fs.")',
    "/dev/zero": 'path = "/dev/zero"\n',
    # a pipe that never ends and never makes anything: only the bytes read count
    "a FIFO giving NONE, POP forever": r"""
import threading
os.mkfifo("pipe.pkl")
path = "pipe.pkl"

def feed():
    try:
        with open(path, "wb") as w:
            w.write(b"\x80\x04")
            while True:
                w.write(b"N0" * 32768)
    except OSError:
        pass

threading.Thread(target=feed, daemon=True).start()
""",
    # the same from a file object of the module's `open`
    "a file object whose read never ends": r"""
import io

class Endless(io.RawIOBase):
    pos = 0
    def readable(self):
        return True
    def readinto(self, b):
        n = len(b)
        data = (b"\x80\x04" + b"N0" * (n // 2 + 1))[:n] if self.pos == 0 else (b"N0" * (n // 2 + 2))[self.pos % 2:][:n]
        memoryview(b)[:n] = data
        self.pos += n
        return n

path = write(b"\x80\x04}.")
U.open = lambda p, m: io.BufferedReader(Endless())
""",
}  # fmt: skip


@pytest.mark.parametrize("case", HOSTILE_FILES)
def test_hostile_files_are_refused(fresh, tmp_path, case):
    lines, report = child(fresh, tmp_path, HOSTILE_FILES[case])
    assert_refused(lines, report)


# A length field declaring far more than the file holds: refused as plain
# pickle refuses a truncated file, with nothing of that length reserved.
DECLARED = {
    "BINBYTES8": (b"\x80\x04\x8e", "<Q"),
    "BINUNICODE8": (b"\x80\x04\x8d", "<Q"),
    "BYTEARRAY8": (b"\x80\x05\x96", "<Q"),
    "BINBYTES": (b"\x80\x03B", "<I"),
    "BINUNICODE": (b"\x80\x03X", "<I"),
}


@pytest.mark.parametrize("case", DECLARED)
def test_declared_lengths_beyond_the_end_reserve_nothing(fresh, tmp_path, case):
    head, form = DECLARED[case]
    far = (16 << 30) if form == "<Q" else (1 << 32) - 1
    body = f"path = write({head!r} + struct.pack({form!r}, {far}) + b'abcdefgh')\n"
    lines, report = child(fresh, tmp_path, body)
    reason = assert_refused(lines, report)
    # the text plain pickle gives for the same file declaring a little more than it has
    modest = tmp_path / "modest.pkl"
    modest.write_bytes(head + struct.pack(form, 100) + b"abcdefgh")
    with open(modest, "rb") as f, pytest.raises(Exception) as plain:
        pickle.load(f)
    assert reason == str(plain.value)


@pytest.mark.parametrize("protocol", [2, 5])
def test_shared_tuples_load_in_linear_time(fresh, tmp_path, protocol):
    """Plain pickle loads this in microseconds: its objects are 40 tuples."""
    lines, report = child(fresh, tmp_path, SHARED % (40, protocol))
    assert_loaded(lines, report)
    assert report["size"] < 1000


# ---------------------------------------------------------------------------
# Honest files at the limits: load as plain pickle loads them


def test_protocol_0_text_with_a_lone_surrogate(read, tmp_path):
    want = {"name": "q\ud800", "more": ["\udfff", "a\ud83d"]}
    path = dump(tmp_path / "s.pkl", want, 0)
    got, lines = read(path)
    assert got == want
    assert lines == [reading(path), T.PKL_READ_OK + " " + str(list(want))]


def nested(levels):
    """A record of `levels` levels: the mapping, levels - 2 lists, a number."""
    inner = 1
    for _ in range(levels - 2):
        inner = [inner]
    return {"k": inner}


@pytest.mark.parametrize("protocol", [0, 2, 5])
def test_nesting_at_the_limit(read, tmp_path, protocol):
    """The limit is 256 levels, the record's mapping and the innermost number
    among them; two lists more are refused, however the ends are counted."""
    path = dump(tmp_path / "deep.pkl", nested(DEPTH), protocol)
    got, lines = read(path)
    assert got == pickle.loads(path.read_bytes()) and lines[-1].startswith(T.PKL_READ_OK)
    path = dump(tmp_path / "deeper.pkl", nested(DEPTH + 2), protocol)
    got, lines = read(path)
    assert got is None and len(lines) == 2 and lines[1].startswith(T.PKL_READ_FAILED)


def plain_peak(data):
    """The most memory plain pickle holds while it loads `data`."""
    tracemalloc.start()
    try:
        obj = pickle.loads(data)
        peak = tracemalloc.get_traced_memory()[1]
        del obj
    finally:
        tracemalloc.stop()
    return peak


def sets_record(pad, count):
    return pickle.dumps({"pad": bytes(pad), "sets": [set() for _ in range(count)]}, 4)


def sized_file(pad, ratio):
    """A record of `pad` bytes and empty sets (each about 230 bytes made from
    2 of the file), with as many sets as make plain pickle's peak `ratio`
    times the reader's allowance for the file."""
    base, probe = sets_record(pad, 0), sets_record(pad, 100_000)
    p0, per_set = plain_peak(base), (plain_peak(probe) - plain_peak(base)) / 100_000
    per_byte = (len(probe) - len(base)) / 100_000
    if PER_BYTE * len(base) >= FLOOR:  # the allowance grows with the file
        count = (ratio * PER_BYTE * len(base) - p0) / (per_set - ratio * PER_BYTE * per_byte)
    else:
        count = (ratio * FLOOR - p0) / per_set
    data = sets_record(pad, int(count))
    got = plain_peak(data) / allowance(len(data))
    assert abs(got - ratio) < 0.05, got  # the fixture is what it claims
    assert (PER_BYTE * len(data) >= FLOOR) == (PER_BYTE * len(base) >= FLOOR)
    return data


@pytest.mark.parametrize("pad", [0, 6 * MiB], ids=["64 MiB", "16 x the file"])
def test_memory_at_the_limit(read, tmp_path, pad):
    """A file whose objects need 0.75 of the allowance (as plain pickle
    measures them: tracemalloc counts what was asked for, not the allocator's
    rounding, which the reader charges) loads as plain pickle gives it; at
    1.25 it is refused."""
    path = tmp_path / "below.pkl"
    path.write_bytes(sized_file(pad, 0.75))
    got, lines = read(path)
    assert got is not None and lines[-1].startswith(T.PKL_READ_OK)
    assert len(got["sets"]) == len(pickle.loads(path.read_bytes())["sets"]) and got["pad"] == bytes(pad)
    del got
    path.write_bytes(sized_file(pad, 1.25))
    got, lines = read(path)
    assert got is None and len(lines) == 2 and lines[1].startswith(T.PKL_READ_FAILED)


# ---------------------------------------------------------------------------
# Python code that runs during a load: it closes, re-reads, drops or raises

# A record read in many pieces from the file the module's `open` gives, whose
# method WHERE runs ACT on the file: a buffered file of Python's own
# methods, or the interpreter's buffered reader over a raw file of Python's
# own methods ("raw ..."). A read runs ACT at its second call (the load is
# under way), fileno, tell and seek at their first; "... count" runs it when
# the reader asks readinto's answer for its number (its __index__).
FILE = r"""
import contextlib, gc, io, types
rec = {"meta": {"qubits": ["Q1", "Q2"]}, "data": np.arange(200_000.0), "text": "\u00e9" * 300_000,
       "many": [{"f": float(i), "a": np.arange(3) + i} for i in range(2000)]}
path = write(pickle.dumps(rec, 4))
CHECK = plain_same
CALLS, INNER, OPENED = [], [], []

def pull(file):
    # Closes the file and every other reader Python code can reach through
    # the bound read methods alive in the process.
    file.close()
    for o in gc.get_objects():
        target = getattr(o, "__self__", None) if isinstance(o, types.BuiltinMethodType) else None
        if (o.__name__ in ("read", "readinto", "readline", "peek") if target is not None else False) \
                and target is not file and type(target).__module__ not in ("_io", "io", "builtins"):
            with contextlib.suppress(Exception):
                target.close()

def reenter(file):
    # A load of the same file from inside this one.
    i = len(INNER)
    if i < 2:
        INNER.append(None)
        with contextlib.redirect_stdout(io.StringIO()):
            INNER[i] = plain_same(U.get_pkl_content(path))

def interrupt(file):
    raise KeyboardInterrupt

def no_room(file):
    raise MemoryError("no room")

def at(name):
    if name == WHERE:
        CALLS.append(name)
        if name in ("fileno", "tell", "seek") or len(CALLS) == 2:
            ACT(OPENED[0])

class Index:
    def __init__(self, n, name):
        self.n, self.name = n, name
    def __index__(self):
        at(self.name)
        return self.n

def counted(n, prefix):
    return Index(n, prefix + "readinto's count") if WHERE == prefix + "readinto's count" else n

class Hooked(io.BufferedReader):
    def read(self, *a):
        at("read")
        return super().read(*a)
    def readinto(self, b):
        at("readinto")
        return counted(super().readinto(b), "")
    def readline(self, *a):
        at("readline")
        return super().readline(*a)
    def peek(self, *a):
        at("peek")
        return super().peek(*a)

class HookedRaw(io.FileIO):
    def readinto(self, b):
        at("raw readinto")
        return counted(super().readinto(b), "raw ")
    def readall(self):
        at("raw readall")
        return super().readall()
    def fileno(self):
        at("fileno")
        return super().fileno()
    def tell(self):
        at("tell")
        return super().tell()
    def seek(self, *a):
        at("seek")
        return super().seek(*a)

def opener(p, m):
    raw = HookedRaw(p, "rb") if "raw" in str(WHERE) or WHERE in ("fileno", "tell", "seek") else io.FileIO(p, "rb")
    OPENED.append((io.BufferedReader if raw.__class__ is HookedRaw else Hooked)(raw, 8192))
    return OPENED[-1]

U.open = opener
EXTRA = lambda: {"called": bool(CALLS), "inner": INNER}
"""

PLACES = ["read", "readinto", "readinto's count", "readline", "peek", "raw readinto",
          "raw readinto's count", "raw readall", "fileno", "tell", "seek"]  # fmt: skip


def file_case(where, act):
    return FILE + f"WHERE, ACT = {where!r}, {act}\n"


@pytest.mark.parametrize("where", PLACES)
@pytest.mark.parametrize("act", ["pull", "reenter"])
def test_file_closed_or_reread_during_the_load(fresh, tmp_path, where, act):
    lines, report = child(fresh, tmp_path, file_case(where, act))
    assert_clean(lines, report)
    assert all(report["extra"]["inner"])  # each load from inside gave the record


# The interpreter's buffered reader turns any failure of its raw file's
# readinto answer into its own OSError: that place is left out here.
@pytest.mark.parametrize("where", [p for p in PLACES if p != "raw readinto's count"])
@pytest.mark.parametrize("act", ["interrupt", "no_room"])
def test_interrupts_pass_and_errors_fail_from_every_place(fresh, tmp_path, where, act):
    """A KeyboardInterrupt reaches the caller; a MemoryError is the load's
    failure: neither is cleared away. (A place the reader never calls loads.)"""
    lines, report = child(fresh, tmp_path, file_case(where, act))
    if not report["extra"]["called"]:
        assert_loaded(lines, report)
    elif act == "interrupt":
        assert report.get("raised") == "KeyboardInterrupt", (lines, report)
        assert len(lines) == 1 and lines[0].startswith(T.PKL_READING)
    else:
        assert lines[1:] == [failed_line("no room")] and report["none"], (lines, report)


REENTRY = {
    # the buffer the reader gave the file's readinto, written after the load
    # has ended (at a file without peek, the only kind the reader lends its
    # buffers: the interpreter's buffered reader itself frees the buffer it
    # lends its raw file)
    "readinto keeps its buffer": (FILE + r"""
KEPT = []
class Keeping(io.FileIO):
    def readinto(self, b):
        KEPT.append(memoryview(b))  # an export of its own: the buffer cannot be released under it
        return super().readinto(b)
U.open = lambda p, m: Keeping(p, "rb")
WHERE, ACT = None, None
def EXTRA():
    for b in KEPT:
        with contextlib.suppress(ValueError, TypeError):
            b.cast("B")[:] = b"\xff" * b.nbytes
    gc.collect()
    return {"called": bool(KEPT), "inner": []}
""", assert_clean),
    # the module's `pickle` taken apart once the load is under way, its
    # UnpicklingError made anew at each lookup; the record refused late (a
    # global after a long text)
    "the module's pickle dropped": (FILE + r"""
path = write(pickle.dumps({"pad": bytes(600_000), "f": os.system}, 4))
class Module(types.ModuleType):
    @property
    def UnpicklingError(self):  # a new class at each lookup, held by no one else
        return type("UnpicklingError", (Exception,), {})
mod = Module("pickle")
mod.__dict__.update((k, v) for k, v in pickle.__dict__.items() if k != "UnpicklingError")
U.pickle = mod
def drop(file):
    global mod
    for name in list(mod.__dict__):
        delattr(mod, name)
    U.pickle = mod = None
    gc.collect()
WHERE, ACT = "read", drop
EXTRA = lambda: {"inner": []}
""", assert_refused),
    # an Unpickler of a rebound `pickle` that reads with an __index__ closing the file
    "the module's Unpickler reads with an __index__": (FILE + r"""
class Unpickler(pickle.Unpickler):
    def __init__(self, file, *a, **k):
        super().__init__(file, *a, **k)
        self.file = file
    def load(self):
        self.file.read(Index(1, lambda: pull(self.file)))
        return super().load()
U.pickle = types.SimpleNamespace(Unpickler=Unpickler, UnpicklingError=pickle.UnpicklingError,
                                 load=pickle.load)
U.open = open
WHERE, ACT = None, None
EXTRA = lambda: {"inner": []}
""", assert_clean),
    # numpy 2 warns when a pickle names numpy 1's numpy.core.numeric
    "a warning shown closes the file": (FILE + r"""
import pickletools, warnings
path = write(pickletools.optimize(pickle.dumps(rec, 5).replace(b"\x8c\x13numpy._core.numeric",
                                                               b"\x8c\x12numpy.core.numeric")))
warnings.simplefilter("always")
warnings.showwarning = lambda *a, **k: CALLS.append("warning") or pull(OPENED[0])
WHERE, ACT = None, None
EXTRA = lambda: {"called": bool(CALLS) or np.__version__ < "2", "inner": []}
""", assert_clean),
    "an audit hook closes the file on pickle.find_class": (FILE + r"""
def hook(event, args):
    if event == "pickle.find_class" and OPENED:
        pull(OPENED[0])
sys.addaudithook(hook)
WHERE, ACT = None, None
EXTRA = lambda: {"inner": []}
""", assert_clean),
}  # fmt: skip


@pytest.mark.parametrize("case", REENTRY)
def test_python_code_pulls_the_stream(fresh, tmp_path, case):
    body, outcome = REENTRY[case]
    lines, report = child(fresh, tmp_path, body)
    outcome(lines, report)
    assert report["extra"].get("called", True)  # the Python code did run


# An audit hook that raises: plain pickle.load audits each global it
# resolves, and open audits the file.
AUDIT = FILE + r"""
import json, time  # imported before the hook: imports open files too
def hook(event, args):
    if event == EVENT and (event != "open" or str(args[0]) == os.path.abspath(path)):
        raise RAISE
sys.addaudithook(hook)
WHERE, ACT = None, None
EXTRA = lambda: {"inner": []}
"""


@pytest.mark.parametrize("event", ["pickle.find_class", "open"])
@pytest.mark.parametrize("exc", ["RuntimeError('audited')", "KeyboardInterrupt()"])
def test_audit_hooks_that_raise(fresh, tmp_path, event, exc):
    body = AUDIT + f"EVENT, RAISE = {event!r}, {exc}\nU.open = open\n"
    lines, report = child(fresh, tmp_path, body)
    if exc.startswith("KeyboardInterrupt"):
        assert report.get("raised") == "KeyboardInterrupt" and len(lines) == 1, (lines, report)
    else:
        assert lines[1:] == [failed_line("audited")] and report["none"], (lines, report)
