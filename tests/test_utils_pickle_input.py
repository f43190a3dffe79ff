"""How get_pkl_content takes bytes from the file it opens: a stream of unknown
size is asked for no more than the load's allowance has left, and no further
than the instruction being read needs; a buffered file is asked for no more
than it holds, so that its raw file never sees memory the reader drops;
other threads run while the reader waits on the disk.

Each case runs in a fresh interpreter under the hostile-file harness: a time
bound, an address-space cap, the process's growth measured."""

import os

import pytest

from test_utils_pickle_hostile import SECONDS, assert_loaded, assert_refused, child

# A FIFO at `path` and a thread that writes DATA into it, then FEED (bytes
# written again and again, if any), then holds it open until the load has
# returned or HOLD seconds have passed.
FIFO = r"""
import threading
os.mkfifo("pipe.pkl")
path = "pipe.pkl"
returned = threading.Event()

def writer():
    try:
        with open(path, "wb") as w:
            w.write(DATA)
            w.flush()
            while FEED and not returned.is_set():
                w.write(FEED)
            returned.wait(HOLD)
    except OSError:
        pass

threading.Thread(target=writer, daemon=True).start()

def CALL():
    try:
        return U.get_pkl_content(path)
    finally:
        returned.set()
"""

# Lengths far beyond the allowance, followed by as many bytes as the reader
# asks for.
BEYOND = {
    "LONG4 of 1 GiB": "b'\\x80\\x02\\x8b' + struct.pack('<i', 1 << 30)",
    "BINSTRING of 2 GiB - 1": "b'\\x80\\x02T' + struct.pack('<i', (1 << 31) - 1)",
    "FRAME of 1 GiB": "b'\\x80\\x04\\x95' + struct.pack('<Q', 1 << 30)",
    "FRAME of 2**62": "b'\\x80\\x04\\x95' + struct.pack('<Q', 1 << 62)",
}


@pytest.mark.parametrize("case", BEYOND)
def test_fifo_lengths_beyond_the_allowance_are_refused_before_reading(fresh, tmp_path, case):
    body = f"DATA, FEED, HOLD = {BEYOND[case]}, bytes(1 << 20), 0\n" + FIFO
    lines, report = child(fresh, tmp_path, body)
    reason = assert_refused(lines, report)
    assert "memory" in reason, reason
    # nothing near the declared length was read or reserved
    assert report["grown"] < 32 << 20, report


# An honest record, written whole into a FIFO whose writer keeps it open.
RECORD = r"""
rec = {"meta": {"qubits": ["Q1", "Q2"], "shots": 1024}, "freq": [4.5e9 + i for i in range(3000)],
       "text": "é" * 100_000, "raw": bytes(range(256)) * 1200, "flags": (True, None, -7, 2**70)}
DATA, FEED, HOLD = pickle.dumps(rec, %d), b"", %d
CHECK = lambda r: pickle.dumps(r, 5) == pickle.dumps(rec, 5)
"""


# A file of `read` and `readline` alone, whose read blocks until it has all
# it was asked for: it cannot show what it holds.
WRAPPED = r"""
class Wrapped:
    def __init__(self, f):
        self.f = f
    def read(self, n=-1):
        return self.f.read(n)
    def readline(self, n=-1):
        return self.f.readline(n)
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        self.f.close()

U.open = lambda p, m: Wrapped(open(p, m))
"""


@pytest.mark.parametrize("protocol", [0, 2, 5])
@pytest.mark.parametrize("wrapped", [False, True], ids=["open", "wrapped"])
def test_fifo_held_open_returns_at_stop(fresh, tmp_path, protocol, wrapped):
    """Plain pickle.load returns at STOP; so does the reader, however long
    the writer keeps the pipe open."""
    body = RECORD % (protocol, 2 * SECONDS) + FIFO + (WRAPPED if wrapped else "")
    lines, report = child(fresh, tmp_path, body)
    assert_loaded(lines, report)


# The interpreter's buffered reader over a raw file of Python's own whose
# readinto keeps every view it is given, and writes through all of them at
# each later call. The raw file knows its size (fileno, seek) or not.
KEEPING = r"""
import io
KEPT = []

class Keeping(io.RawIOBase):
    def __init__(self, p):
        self.f = open(p, "rb", buffering=0)
    def readable(self):
        return True
    def readinto(self, b):
        for v in KEPT:
            v[:] = b"\xff" * len(v)
        KEPT.append(b)
        return self.f.readinto(b)
    def close(self):
        self.f.close()
        super().close()

class Sized(Keeping):
    def seekable(self):
        return True
    def fileno(self):
        return self.f.fileno()
    def seek(self, *a):
        return self.f.seek(*a)

U.open = lambda p, m: io.BufferedReader(RAW(p))
"""

KEPT_RECORDS = {
    "small objects": '{"many": [{"f": float(i), "s": "v%d" % i} for i in range(20000)]}',
    "a long text": '{"text": "x" * 100_000, "many": [{"f": float(i)} for i in range(20000)]}',
    "long bytes": '{"b": b"y" * 300_000, "many": [{"f": float(i)} for i in range(20000)]}',
    "an array": '{"a": np.arange(100_000.0), "many": [{"f": float(i)} for i in range(20000)]}',
}


@pytest.mark.parametrize("raw", ["Keeping", "Sized"])
@pytest.mark.parametrize("record", KEPT_RECORDS)
def test_raw_file_that_keeps_its_views_is_lent_no_memory_of_the_reader(
    fresh, tmp_path, raw, record
):
    """The raw file writes only into its buffered reader's own buffer, which
    lives through the load and is filled again before it is read: the record
    loads whole. (Plain pickle.load lends the raw file the memory of its
    answers too, and fails on the garbage written there.)"""
    body = f"rec = {KEPT_RECORDS[record]}\npath = write(pickle.dumps(rec, 4))\n"
    body += KEEPING + f"RAW = {raw}\nCHECK = lambda r: pickle.dumps(r, 5) == pickle.dumps(rec, 5)\n"
    assert_loaded(*child(fresh, tmp_path, body))


# A thread that counts while a record of one large array is read from a
# regular file, by the reader and by plain pickle.load in turn, three times
# each: EXTRA reports how often it ran during each load. The two threads
# run on CPUs of their own, so that the count says whether the loading
# thread lets go of the interpreter, not whether the machine had a core free.
PROGRESS = r"""
import threading, time
path = write(pickle.dumps({"x": np.ones(%d)}, 5))
RAN = {"ours": [], "plain": []}
count, stop = [0], threading.Event()
cpus = sorted(os.sched_getaffinity(0))

def counter():
    os.sched_setaffinity(0, {cpus[-1]})
    while not stop.is_set():
        count[0] += 1
        time.sleep(1e-4)

def plain():
    with open(path, "rb") as f:
        return pickle.load(f)

def CALL():
    os.sched_setaffinity(0, {cpus[0]})
    t = threading.Thread(target=counter)
    t.start()
    try:
        for _ in range(3):
            for name, load in (("plain", plain), ("ours", lambda: U.get_pkl_content(path))):
                time.sleep(0.02)
                before = count[0]
                r = load()
                RAN[name].append(count[0] - before)
        return r
    finally:
        stop.set()
        t.join()

CHECK = lambda r: r["x"].shape == (%d,) and bool(r["x"].all())
EXTRA = lambda: RAN
"""


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two CPUs")
def test_other_threads_run_while_the_reader_reads(fresh, tmp_path):
    """About as often as under plain pickle.load; a reader that holds on to
    the interpreter while it reads lets the thread run only at the calls
    around the load, a few times."""
    n = 16 << 20  # 128 MiB of float64: tens of milliseconds in one read
    lines, report = child(fresh, tmp_path, PROGRESS % (n, n))
    assert_loaded(lines, report)
    ran = report["extra"]
    assert sum(ran["ours"]) >= sum(ran["plain"]) / 4, ran
