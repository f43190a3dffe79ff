"""orvane.analysis.utils.get_pkl_content: the pickle reader.

Records load intact at every protocol; a file that names any global outside the
record allow-list is refused through the reader's failure line and none of its
code runs; the file is closed on every path; interrupts pass through."""

import collections
import datetime
import io
import os
import pickle
import pickletools
import struct
import types
import warnings

import numpy as np
import pytest

import utils_texts as T

PROTOCOLS = range(0, pickle.HIGHEST_PROTOCOL + 1)


@pytest.fixture(scope="module")
def utils():
    import orvane.analysis.utils as module

    return module


@pytest.fixture
def read(utils, capsys):
    """read(path) -> (result, printed lines)."""

    def run(path):
        capsys.readouterr()
        result = utils.get_pkl_content(path)
        out = capsys.readouterr()
        assert out.err == ""
        return result, out.out.split("\n")[:-1]

    return run


def open_fds():
    return sorted(os.listdir("/proc/self/fd"))


@pytest.fixture
def no_fd_left():
    """Checks that the test leaves the process's open descriptors as it found them."""
    before = open_fds()
    yield
    assert open_fds() == before


def dump(path, obj, protocol=pickle.DEFAULT_PROTOCOL):
    with open(path, "wb") as f:
        pickle.dump(obj, f, protocol=protocol)
    return path


def plain_failure(path):
    """The text of the exception that plain pickle.load plus `keys` gives for a
    harmless file, taken now from the interpreter."""
    try:
        with open(path, "rb") as f:
            list(pickle.load(f).keys())
    except Exception as exc:  # noqa: BLE001 - the text is what is wanted
        return str(exc)
    raise AssertionError("expected a failure")


def reading(path):
    return T.PKL_READING + os.path.basename(os.path.abspath(path))


def loaded_line(obj):
    return T.PKL_READ_OK + " " + str(list(obj.keys()))


def failed_line(text):
    return T.PKL_READ_FAILED + text


def record():
    rng = np.random.default_rng(7)
    return {
        "meta": {
            "other": {"qubits": ["Q1", "Q2"], "signal": "iq_avg"},
            "axis": {"freq": {"def": np.linspace(4e9, 5e9, 11),
                              "$gate.R.Q1.params.frequency": np.linspace(4.1e9, 4.2e9, 11)}},
            "when": datetime.datetime(2026, 1, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc),
            "day": datetime.date(2026, 1, 2),
            "at": datetime.time(3, 4, 5),
            "span": datetime.timedelta(seconds=1.5),
            "order": collections.OrderedDict([("z", 1), ("a", [2, 3])]),
        },
        "data": {
            "population": rng.random((11, 2)),
            "iq_avg": (rng.random((11, 2)) + 1j * rng.random((11, 2))).astype(np.complex64),
            "f32": rng.random((3, 4)).astype(np.float32),
            "fortran": np.asfortranarray(rng.random((3, 4))),
            "strided": rng.random((4, 6))[:, ::2],
            "ints": np.arange(6, dtype=np.int64).reshape(2, 3),
            "bools": np.array([True, False]),
            "empty": np.zeros((0, 3)),
            "zero_d": np.array(1.25),
            "objects": np.array([1, "a", None], dtype=object),
            "fields": np.zeros(2, dtype=[("a", "<f8"), ("b", "<i4")]),
            "dates": np.array(["2026-01-02"], dtype="datetime64[D]"),
            "texts": np.array(["ab", "c"]),
            "big_endian": np.arange(3, dtype=">f8"),
        },
        "scalars": [np.float64(1.5), np.float32(2.5), np.int64(-3), np.bool_(True),
                    np.complex64(1 - 2j), np.str_("q"), np.uint8(7)],
        "builtins": [1j, {1, 2}, frozenset({3}), b"raw", b"", bytearray(b"buf"), slice(1, 9, 2),
                     None, True, 1.0, "text", (1, "t"), 2**70],
        "nested": {"a": {"b": {"c": [1, {"d": np.ones(2)}]}}},
    }  # fmt: skip


def assert_same(got, want, where="record"):
    """Equal in type, structure, dtype, shape, memory order and values."""
    assert type(got) is type(want), where
    if isinstance(want, np.ndarray):
        assert got.dtype == want.dtype and got.shape == want.shape, where
        assert got.flags.f_contiguous == want.flags.f_contiguous, where
        if want.dtype == object:
            assert got.tolist() == want.tolist(), where
        else:
            np.testing.assert_array_equal(got, want, err_msg=where)
    elif isinstance(want, dict):
        assert list(got.keys()) == list(want.keys()), where
        for key in want:
            assert_same(got[key], want[key], f"{where}[{key!r}]")
    elif isinstance(want, (list, tuple)):
        assert len(got) == len(want), where
        for i, (g, w) in enumerate(zip(got, want)):
            assert_same(g, w, f"{where}[{i}]")
    elif isinstance(want, np.generic):
        assert got.dtype == want.dtype and got == want, where
    else:
        assert got == want, where


# ---------------------------------------------------------------------------
# Loading records


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_records_load_intact(read, tmp_path, no_fd_left, protocol):
    """As plain pickle.load gives them (which, before protocol 5, also turns a
    big-endian array into the native order)."""
    path = dump(tmp_path / "run.pkl", record(), protocol)
    with open(path, "rb") as f:
        want = pickle.load(f)
    got, lines = read(str(path))
    assert_same(got, want)
    assert lines == [reading(path), loaded_line(want)]
    if protocol == 5:
        assert_same(got, record())


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_large_records_load_intact(read, tmp_path, protocol):
    """Records far longer than one read of the file: long texts, arrays and
    many small entries across the pieces the file is read in."""
    want = {
        "array": np.arange(300_000.0),
        "text": "\u00e9t\u00e9 " * 60_000,
        "raw": bytes(range(256)) * 2_000,
        "many": {f"k{i}": [i, str(i), np.float64(i), np.arange(3) + i] for i in range(20_000)},
        "small": record(),
    }
    path = dump(tmp_path / "large.pkl", want, protocol)
    with open(path, "rb") as f:
        plain = pickle.load(f)
    got, lines = read(str(path))
    assert_same(got, plain)
    assert lines == [reading(path), loaded_line(plain)]


def numpy1_paths(data):
    """The same pickle as numpy 1 writes it: reconstruction under numpy.core."""
    renames = [(b"numpy._core.multiarray", b"numpy.core.multiarray"),
               (b"numpy._core.numeric", b"numpy.core.numeric")]  # fmt: skip
    for new, old in renames:
        # newline-terminated GLOBAL arguments (protocols 0 to 3)
        data = data.replace(b"c" + new + b"\n", b"c" + old + b"\n")
        # length-prefixed texts for STACK_GLOBAL (protocol 4 on)
        data = data.replace(b"\x8c" + bytes([len(new)]) + new, b"\x8c" + bytes([len(old)]) + old)
    assert b"numpy._core" not in data
    return pickletools.optimize(data)  # frames rebuilt for the new lengths


@pytest.mark.parametrize("protocol", [2, 4, 5])
def test_numpy1_records_load(read, tmp_path, protocol):
    want = {"iq": np.ones((3, 2), np.complex64), "p": np.arange(4.0), "s": np.float32(2.5),
            "i": [np.int64(3)]}  # fmt: skip
    path = tmp_path / "old.pkl"
    path.write_bytes(numpy1_paths(pickle.dumps(want, protocol=protocol)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # numpy 2 on numpy.core names
        got, lines = read(path)
    assert_same(got, want)
    assert lines[-1] == loaded_line(want)


NUMPY_FORMS = [
    np.dtype("O"), np.dtype([("a", "O"), ("b", "<f8")]), np.dtype([("a", "<f8"), ("b", "i1")], align=True),
    np.dtype({"names": ["a", "b"], "formats": ["<f8", "<i4"], "titles": ["T1", None]}),
    np.dtype(("<f8", (2, 3))), np.dtype([("x", ("<i2", (3,))), ("y", "O")]),
    np.dtype([("n", [("p", "<f4"), ("q", "S2")])]), np.dtype("<f8", metadata={"unit": "Hz"}),
    np.dtype({"names": ["a"], "formats": ["<f8"], "offsets": [8], "itemsize": 24}),
    np.dtype("<m8[25s]"), np.dtype("M8"), np.dtype(">U3"), np.dtype("S5"), np.dtype("V7"), np.dtype("<f2"),
]  # fmt: skip


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_numpy_dtypes_and_object_arrays_load(read, tmp_path, protocol):
    """Every dtype numpy pickles, object elements pickled one by one, arrays
    of object arrays, and the dtypes themselves load as numpy wrote them."""
    arrays = {str(i): np.zeros((2, 2), dtype=d) for i, d in enumerate(NUMPY_FORMS)}
    inner = np.array([np.arange(3), None, "x", {"d": [1.5]}], dtype=object)
    rec = {"arrays": arrays, "dtypes": list(NUMPY_FORMS), "nested": np.array([inner, inner], dtype=object),
           "void": np.zeros(1, dtype=[("a", "<f8"), ("b", "<i2")])[0], "shared": [NUMPY_FORMS[1]] * 3}  # fmt: skip
    path = dump(tmp_path / "np.pkl", rec, protocol)
    got, lines = read(path)
    assert lines[-1] == loaded_line(rec)
    plain = pickle.loads(path.read_bytes())  # which, before protocol 5, swaps to native order
    for key, want in plain["arrays"].items():
        assert got["arrays"][key].dtype == want.dtype and got["arrays"][key].shape == want.shape
        assert got["arrays"][key].tobytes() == want.tobytes() or want.dtype.hasobject
    assert got["dtypes"] == list(NUMPY_FORMS)
    assert got["dtypes"][7].metadata == {"unit": "Hz"}
    assert got["nested"][0][0].tolist() == [0, 1, 2] and got["nested"][1][3] == {"d": [1.5]}
    assert got["void"] == rec["void"]


def test_top_object_is_returned_as_built(read, tmp_path):
    want = collections.OrderedDict([("b", 1), ("a", np.zeros(2))])
    got, lines = read(dump(tmp_path / "od.pkl", want))
    assert_same(got, want)
    assert lines[-1] == loaded_line(want)


def test_relative_path_and_path_objects(read, tmp_path, monkeypatch):
    want = {"meta": {}, "data": {}}
    dump(tmp_path / "rel.pkl", want)
    monkeypatch.chdir(tmp_path)
    for given in ("rel.pkl", os.path.join(".", "rel.pkl"), tmp_path / "rel.pkl"):
        got, lines = read(given)
        assert got == want
        assert lines == [T.PKL_READING + "rel.pkl", loaded_line(want)]


# ---------------------------------------------------------------------------
# Files that do not load


def test_missing_file_prints_the_absolute_path(read, tmp_path, monkeypatch, no_fd_left):
    monkeypatch.chdir(tmp_path)
    for given in ("absent.pkl", str(tmp_path / "absent.pkl"), "sub/../absent.pkl"):
        got, lines = read(given)
        assert got is None
        assert lines == [T.PKL_MISSING + str(tmp_path / "absent.pkl")]


def truncated(tmp_path):
    data = pickle.dumps(record(), protocol=4)
    path = tmp_path / "cut.pkl"
    path.write_bytes(data[: len(data) // 2])
    return path


BAD_FILES = {
    "a list": lambda tmp: dump(tmp / "list.pkl", [1, 2]),
    "empty": lambda tmp: (tmp / "empty.pkl").write_bytes(b"") and None or tmp / "empty.pkl",
    "truncated": truncated,
    "not a pickle": lambda tmp: (tmp / "text.pkl").write_text("hello\n") and tmp / "text.pkl",
    "a number": lambda tmp: dump(tmp / "num.pkl", 3),
    "two records, first without keys": lambda tmp: dump(tmp / "two.pkl", ([1],)),
}


@pytest.mark.parametrize("case", BAD_FILES)
def test_files_that_fail_print_the_failure(read, tmp_path, no_fd_left, case):
    path = BAD_FILES[case](tmp_path)
    got, lines = read(path)
    assert got is None
    assert lines == [reading(path), failed_line(plain_failure(path))]


# Streams that are no pickle, or are cut short: the reader's failure line
# carries plain pickle.load's own text for each.
MALFORMED = {
    "no pickle at all": b"hello\n", "unknown instruction": b"\x00", "quote": b"'",
    "newer protocol": b"\x80\x09.", "nothing to stop on": b".", "memo never set": b"\x80\x02h\x05.",
    "memo index not a number": b"gx\n.", "memo of nothing": b"\x80\x02q\x00.", "stop at a mark": b"(.",
    "tuple without a mark": b"t.", "append to nothing": b"]a.", "memo under a mark": b"N(q\x00.",
    "set item under a mark": b"}N(s.", "odd dict": b"(Nd.", "int not a number": b"Ixyz\n.",
    "long not a number": b"Lxyz\n.", "float not a number": b"Fxyz\n.", "string unquoted": b"Sabc\n.",
    "text not UTF-8": b"X\x01\x00\x00\x00\xff.", "out-of-band buffer": b"\x80\x05\x97.",
    "append to None": b"N(Ne.", "add to None": b"N(N\x90.",
    "octal INT as the C reader reads it": b"(S'k'\nI027\nd.",
}  # fmt: skip


@pytest.mark.parametrize("case", MALFORMED)
def test_malformed_streams_fail_as_plain_pickle_fails(read, tmp_path, case):
    path = tmp_path / "bad.pkl"
    path.write_bytes(MALFORMED[case])
    got, lines = read(path)
    if case.startswith("octal"):
        assert got == {"k": 23}
        return
    assert got is None  # (a text may hold a line break: compared as printed)
    assert "\n".join(lines) == "\n".join([reading(path), failed_line(plain_failure(path))])


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_every_cut_fails_as_plain_pickle_fails(read, tmp_path, protocol):
    """A record cut at each of its bytes: the failure text of plain pickle.load
    ("Ran out of input", "pickle data was truncated", ...)."""
    rec = {"a": [1, 2.5, "t\u00e9xt", b"raw", None, True], "n": np.arange(3.0), "s": {1},
           "d": datetime.date(2026, 1, 2), "big": 2**70, "o": collections.OrderedDict(z=1)}  # fmt: skip
    data = pickle.dumps(rec, protocol)
    path = tmp_path / "cut.pkl"
    for end in range(len(data)):
        path.write_bytes(data[:end])
        got, lines = read(path)
        assert got is None and lines == [reading(path), failed_line(plain_failure(path))], end


def test_directory(read, tmp_path, no_fd_left):
    folder = tmp_path / "folder.pkl"
    folder.mkdir()
    with pytest.raises(OSError) as info:
        open(folder, "rb")
    got, lines = read(folder)
    assert got is None
    assert lines == [T.PKL_READING + "folder.pkl", failed_line(str(info.value))]


def test_unreadable_file(read, tmp_path, no_fd_left):
    path = dump(tmp_path / "locked.pkl", {"a": 1})
    path.chmod(0)
    try:
        open(path, "rb").close()
    except PermissionError as exc:
        got, lines = read(path)
        assert got is None and lines == [reading(path), failed_line(str(exc))]
    else:  # running as root: the file opens
        got, lines = read(path)
        assert got == {"a": 1}


def test_not_a_path_raises_before_printing(utils, capsys):
    with pytest.raises(TypeError) as info:
        utils.get_pkl_content(3)
    with pytest.raises(TypeError) as plain:
        os.path.abspath(3)
    assert str(info.value) == str(plain.value)
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------------------
# The allow-list: no code from a file runs


class Runs:
    """Reduces to a call of `fn(*args)` when unpickled."""

    def __init__(self, fn, *args):
        self.fn, self.args = fn, args

    def __reduce__(self):
        return self.fn, self.args


def marker_writers(marker, protocol=pickle.DEFAULT_PROTOCOL):
    import builtins

    # protocols 0 to 2 write the built-in names under their former module
    builtins_name = "builtins" if protocol >= 3 else "__builtin__"
    return {
        "os.system": (Runs(os.system, f"touch {marker}"), f"{os.system.__module__}.system"),
        "open": (Runs(open, str(marker), "w"), f"{open.__module__}.open"),
        "exec": (Runs(builtins.exec, f"open({str(marker)!r}, 'w').close()"),
                 f"{builtins_name}.exec"),
    }


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("how", ["os.system", "open", "exec"])
def test_reduce_that_would_write_a_marker_is_refused(read, tmp_path, no_fd_left, protocol, how):
    marker = tmp_path / "marker"
    evil, refused = marker_writers(marker, protocol)[how]
    # hidden deep inside an otherwise ordinary record
    rec = {"meta": {"other": {"qubits": ["Q1"]}}, "data": {"iq": [np.ones(3), evil]}}
    path = dump(tmp_path / "evil.pkl", rec, protocol)
    got, lines = read(path)
    assert got is None
    assert lines == [reading(path), failed_line(f"global '{refused}' is forbidden")]
    assert not marker.exists()


def test_the_marker_fixture_is_a_real_attack(tmp_path):
    """Plain pickle.load of the same kind of file does write the marker."""
    marker = tmp_path / "marker"
    data = pickle.dumps({"x": marker_writers(marker)["open"][0]})
    pickle.loads(data)["x"].close()
    assert marker.exists()


def global_stream(module, name, protocol):
    """A pickle that calls module.name() and wraps its result in a dict."""
    if protocol < 4:
        call = b"c" + module.encode() + b"\n" + name.encode() + b"\n)R"
    else:
        call = (b"\x8c" + bytes([len(module)]) + module.encode() + b"\x8c" + bytes([len(name)])
                + name.encode() + b"\x93)R")  # fmt: skip
    head = b"\x80" + bytes([protocol]) if protocol >= 2 else b""
    return head + b"}X\x01\x00\x00\x00k" + call + b"s."


REFUSED = [
    ("builtins", "eval"), ("builtins", "getattr"), ("builtins", "__import__"),
    ("__builtin__", "eval"), ("builtins", "open"), ("os", "system"), ("subprocess", "Popen"),
    ("numpy", "load"), ("numpy", "fromfile"), ("numpy.core.multiarray", "fromfile"),
    ("numpy._core.multiarray", "_reconstruct_evil"), ("collections", "namedtuple"),
    ("_codecs", "decode"), ("copyreg", "_reconstructor"), ("copy_reg", "_reconstructor"),
    ("datetime", "sys"), ("os", "set"), ("builtins", "ndarray"), ("numpy", "ndarray.tofile"),
    ("numpy.core", "multiarray"), ("posix", "system"), ("pickle", "loads"),
]  # fmt: skip


@pytest.mark.parametrize("protocol", [1, 2, 4])
@pytest.mark.parametrize("module, name", REFUSED)
def test_globals_outside_the_list_are_refused(read, tmp_path, module, name, protocol):
    path = tmp_path / "g.pkl"
    path.write_bytes(global_stream(module, name, protocol))
    got, lines = read(path)
    assert got is None
    assert lines == [reading(path), failed_line(f"global '{module}.{name}' is forbidden")]


ALLOWED_CALLS = [("builtins", "set", set()), ("__builtin__", "frozenset", frozenset()),
                 ("builtins", "complex", 0j), ("collections", "OrderedDict", collections.OrderedDict()),
                 ("datetime", "timedelta", datetime.timedelta()), ("builtins", "bytes", b""),
                 ("builtins", "bytearray", bytearray())]  # fmt: skip


@pytest.mark.parametrize("module, name, want", ALLOWED_CALLS)
def test_allowed_globals_resolve(read, tmp_path, module, name, want):
    path = tmp_path / "ok.pkl"
    path.write_bytes(global_stream(module, name, 2))
    got, lines = read(path)
    assert got == {"k": want} and type(got["k"]) is type(want)


def test_object_arrays_of_forbidden_objects_are_refused(read, tmp_path):
    marker = tmp_path / "marker"
    arr = np.array([1, marker_writers(marker)["open"][0]], dtype=object)
    path = dump(tmp_path / "arr.pkl", {"a": arr}, 5)
    got, lines = read(path)
    assert got is None and lines[-1] == failed_line(f"global '{open.__module__}.open' is forbidden")
    assert not marker.exists()


PAD = 600_000  # longer than one read of the file


# A refusal anywhere in the stream is the reader's answer, as when the whole
# stream is checked before any of it is built: after a long text, and after
# an instruction the unpickler itself fails on (a list as a key).
LATE = {
    "after a long text, protocol 2": lambda: pickle.dumps({"pad": bytes(PAD), "f": os.system}, 2),
    "after a long text, protocol 5": lambda: pickle.dumps({"pad": bytes(PAD), "f": os.system}, 5),
    "after many entries": lambda: pickle.dumps([list(range(50))] * 5_000 + [os.system], 4),
}  # fmt: skip


@pytest.mark.parametrize("case", LATE)
def test_refusals_late_in_the_stream(read, tmp_path, case):
    path = tmp_path / "late.pkl"
    path.write_bytes(LATE[case]())
    got, lines = read(path)
    assert got is None
    assert lines == [reading(path), failed_line(f"global '{os.system.__module__}.system' is forbidden")]


def test_the_first_failure_is_the_answer(read, tmp_path):
    """The stream is read once: a failure of plain pickle's own (a list as a
    key) is the answer, with plain pickle's text, though a refusal follows."""
    path = tmp_path / "first.pkl"
    path.write_bytes(b"\x80\x02}]]sB" + struct.pack("<I", PAD) + bytes(PAD)
                     + pickle.dumps(os.system, 2)[2:])  # fmt: skip
    got, lines = read(path)
    assert got is None
    assert lines == [reading(path), failed_line(plain_failure(path))]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_container_that_holds_itself_is_refused(read, tmp_path, protocol):
    """Its depth has no end: refused with a text of its own, not as one nested too deep."""
    cyclic = []
    cyclic.append(cyclic)
    got, lines = read(dump(tmp_path / "cycle.pkl", {"k": cyclic}, protocol))
    assert got is None and lines[1] == failed_line(
        "an object that holds itself, or is used before it is complete, is forbidden")


def test_persistent_ids_are_refused(read, tmp_path):
    class WithIds(pickle.Pickler):
        def persistent_id(self, obj):
            return "ext" if obj == "outside" else None

    buf = io.BytesIO()
    WithIds(buf).dump({"a": "outside"})
    path = tmp_path / "pid.pkl"
    path.write_bytes(buf.getvalue())
    got, lines = read(path)
    assert got is None and lines[1].startswith(T.PKL_READ_FAILED)


# ---------------------------------------------------------------------------
# Closing, interrupts, the module's names


class Interrupting(io.BufferedReader):
    """A real file whose reads are interrupted after `after` calls."""

    def __init__(self, path, exc, after=0):
        super().__init__(io.FileIO(path, "rb"))
        self.exc, self.after = exc, after

    def _tick(self):
        if self.after <= 0:
            raise self.exc
        self.after -= 1

    def read(self, *a):
        self._tick()
        return super().read(*a)

    def readinto(self, b):
        self._tick()
        return super().readinto(b)

    def readline(self, *a):
        self._tick()
        return super().readline(*a)

    def peek(self, *a):
        self._tick()
        return super().peek(*a)


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, GeneratorExit])
@pytest.mark.parametrize("after", [0, 1])
def test_interrupts_pass_through_and_the_file_is_closed(utils, tmp_path, monkeypatch, capsys,
                                                        no_fd_left, exc, after):  # fmt: skip
    # longer than one read of the file
    path = dump(tmp_path / "run.pkl", {"r": record(), "pad": np.zeros(100_000)}, 2)
    opened = []

    def interrupting_open(p, mode):
        assert mode == "rb"
        opened.append(Interrupting(p, exc(), after))
        return opened[-1]

    monkeypatch.setattr(utils, "open", interrupting_open, raising=False)
    with pytest.raises(exc):
        utils.get_pkl_content(path)
    assert len(opened) == 1 and opened[0].closed
    assert capsys.readouterr().out.split("\n")[:-1] == [reading(path)]


def test_the_modules_pickle_gives_the_failure_class(utils, tmp_path, monkeypatch, capsys,
                                                   no_fd_left):  # fmt: skip
    """The module's `pickle` is looked up at each call, inside the guarded
    block: its UnpicklingError is the class of a refusal, and an interrupt
    raised while it is asked passes through with the file closed."""
    raised = []

    class Refused(Exception):
        def __init__(self, *args):
            raised.append(self)
            super().__init__(*args)

    path = tmp_path / "g.pkl"
    path.write_bytes(global_stream("os", "system", 2))
    monkeypatch.setattr(utils, "pickle", types.SimpleNamespace(UnpicklingError=Refused))
    assert utils.get_pkl_content(path) is None
    assert [str(e) for e in raised] == ["global 'os.system' is forbidden"]
    assert capsys.readouterr().out.split("\n")[1] == failed_line("global 'os.system' is forbidden")

    files = []

    class Interrupts:
        def __getattr__(self, name):
            raise KeyboardInterrupt

    def opening(p, mode):
        files.append(open(p, mode))
        return files[-1]

    monkeypatch.setattr(utils, "open", opening, raising=False)
    monkeypatch.setattr(utils, "pickle", Interrupts())
    with pytest.raises(KeyboardInterrupt):
        utils.get_pkl_content(dump(tmp_path / "a.pkl", {"a": 1}))
    assert files and files[0].closed


def test_exceptions_are_caught_the_file_closed(utils, tmp_path, monkeypatch, capsys, no_fd_left):
    path = dump(tmp_path / "run.pkl", {"a": 1, "pad": np.zeros(100_000)}, 4)
    opened = []

    def failing_open(p, mode):
        opened.append(Interrupting(p, MemoryError("no room"), 1))
        return opened[-1]

    monkeypatch.setattr(utils, "open", failing_open, raising=False)
    assert utils.get_pkl_content(path) is None
    assert opened[0].closed
    assert capsys.readouterr().out.split("\n")[:-1] == [reading(path), failed_line("no room")]


@pytest.mark.parametrize("make", [lambda data: io.BufferedReader(io.BytesIO(data)), io.BytesIO])
def test_files_without_a_descriptor(utils, tmp_path, monkeypatch, capsys, make):
    """`open` rebound to give an in-memory file: read as any file object."""
    want = {"a": np.arange(100_000.0), "b": [1, "x"]}
    path = dump(tmp_path / "mem.pkl", want, 5)
    monkeypatch.setattr(utils, "open", lambda p, m: make(path.read_bytes()), raising=False)
    assert_same(utils.get_pkl_content(path), want)


def test_a_raw_file_of_its_own_is_read_through_its_methods(utils, tmp_path, monkeypatch):
    """A buffered reader over a FileIO subclass: the subclass's readinto gives the bytes."""
    want = {"a": np.arange(1000.0), "b": [1, "x"]}
    path = dump(tmp_path / "sub.pkl", want, 4)
    calls = []

    class Counting(io.FileIO):
        def readinto(self, b):
            calls.append(len(b))
            return super().readinto(b)

    monkeypatch.setattr(utils, "open", lambda p, m: io.BufferedReader(Counting(p, "r")),
                        raising=False)  # fmt: skip
    assert_same(utils.get_pkl_content(path), want)
    assert calls


def test_printing_goes_through_print_with_two_arguments(utils, tmp_path, monkeypatch):
    calls = []
    monkeypatch.setattr(utils, "print", lambda *a, **k: calls.append((a, k)), raising=False)
    path = dump(tmp_path / "p.pkl", {"x": 1, "y": 2})
    assert utils.get_pkl_content(path) == {"x": 1, "y": 2}
    assert calls == [((reading(path),), {}), ((T.PKL_READ_OK, ["x", "y"]), {})]


def test_printing_uses_the_builtins_captured_when_the_function_was_made(
    utils, tmp_path, monkeypatch, capsys
):
    # A Python function keeps the built-ins of its module as they were when the
    # def ran: a later __builtins__ of the module is not where it finds print.
    import builtins

    other = []
    changed = {**vars(builtins), "print": lambda *a, **k: other.append(a)}
    twin = {"__builtins__": vars(builtins)}
    exec("def show(text):\n    print(text)", twin)
    twin["__builtins__"] = changed
    twin["show"]("twin")
    good = dump(tmp_path / "g.pkl", {"x": 1})
    bad = tmp_path / "b.pkl"
    bad.write_bytes(b"")
    monkeypatch.setitem(vars(utils), "__builtins__", changed)
    for path in (tmp_path / "missing.pkl", good, bad):
        utils.get_pkl_content(path)
    assert other == []
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "twin"
    missing = T.PKL_MISSING + str(tmp_path / "missing.pkl")
    assert out[1:5] == [missing, reading(good), T.PKL_READ_OK + " ['x']", reading(bad)]
    assert out[5].startswith(T.PKL_READ_FAILED) and len(out) == 6


def test_repeated_reads_leave_no_descriptor(utils, tmp_path, capsys):
    good = dump(tmp_path / "g.pkl", {"a": np.ones(3)})
    bad = tmp_path / "b.pkl"
    bad.write_bytes(global_stream("os", "system", 2))
    empty = tmp_path / "e.pkl"
    empty.write_bytes(b"")
    import gc

    def run(n):
        for _ in range(n):
            for path in (good, bad, empty, tmp_path / "missing.pkl", tmp_path):
                utils.get_pkl_content(path)
        capsys.readouterr()

    run(5)
    gc.collect()
    before, objects = open_fds(), len(gc.get_objects())
    run(300)
    gc.collect()
    assert open_fds() == before
    assert len(gc.get_objects()) - objects < 50


class Manager:
    """A context manager around a real file, as `open` may be rebound to give."""

    def __init__(self, path, swallow=False, fail_on_exit=None):
        self.file = open(path, "rb")
        self.swallow, self.fail_on_exit = swallow, fail_on_exit

    def __enter__(self):
        return self.file

    def __exit__(self, *exc):
        self.file.close()
        if self.fail_on_exit is not None:
            raise self.fail_on_exit
        return self.swallow


def python_reader_text(manager):
    """The failure text the same reader written in Python gives with `manager`."""
    try:
        with manager as f:
            data = pickle.load(f)
        list(data.keys())
    except Exception as exc:  # noqa: BLE001 - the text is what is wanted
        return exc
    raise AssertionError("expected a failure")


@pytest.mark.parametrize("kind", ["swallows", "fails on exit", "not a manager"])
def test_the_with_statement_around_the_load(utils, tmp_path, monkeypatch, capsys, kind):
    path = tmp_path / "bad.pkl"
    path.write_bytes(b"not a pickle")

    def make():
        if kind == "swallows":
            return Manager(path, swallow=True)
        if kind == "fails on exit":
            return Manager(path, fail_on_exit=OSError("exit failed"))
        return object()

    want = python_reader_text(make())
    made = []
    monkeypatch.setattr(utils, "open", lambda p, m: made.append(make()) or made[-1], raising=False)
    assert utils.get_pkl_content(path) is None
    assert capsys.readouterr().out.split("\n")[:-1] == [reading(path), failed_line(str(want))]
    if kind != "not a manager":
        assert made[0].file.closed


def test_exit_failure_keeps_the_load_failure_as_context(utils, tmp_path, monkeypatch):
    path = tmp_path / "bad.pkl"
    path.write_bytes(b"")
    seen = []
    monkeypatch.setattr(utils, "open", lambda p, m: Manager(p, fail_on_exit=KeyboardInterrupt()),
                        raising=False)  # fmt: skip
    with pytest.raises(KeyboardInterrupt) as info:
        utils.get_pkl_content(path)
    seen.append(info.value.__context__)
    assert isinstance(seen[0], EOFError)


# ---------------------------------------------------------------------------
# Files that choose memory layout or size, extension codes
#
# Each runs in a fresh interpreter: on a reader that builds them, they crash
# the process (when the result is dropped or first used) or allocate gigabytes.

# Builds the hostile files inside the fresh interpreter; `numpy_module` is the
# path of numpy's reconstruction functions the file names.
HOSTILE = r'''
import os, pickle, struct, sys, resource
import numpy as np
import orvane.analysis.utils as U

# a reader that allocates what the file asks for fails fast instead of swapping
# (the sanitizer's own runtime needs the address space; there, oversized
# requests fail by themselves)
if not os.environ.get("ORVANE_SANITIZED"):
    resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))

def s(x): b = x.encode(); return b"X" + struct.pack("<I", len(b)) + b
def g(m, n): return b"c" + m.encode() + b"\n" + n.encode() + b"\n"

class Reduces:
    def __init__(self, *r): self.r = r
    def __reduce__(self): return self.r

reconstruct = np.zeros(1).__reduce__()[0]
scalar = np.float64(1).__reduce__()[0]
frombuffer = np.arange(2.0).__reduce_ex__(5)[0]

def forged_dtype(flags=None, offset=0):
    """numpy's own pickle of dtype([("a", "O")]) with its flags replaced,
    or of dtype([("a", "<f8")]) with the field moved to `offset`."""
    if flags is not None:
        fn, args, state = np.dtype([("a", "O")]).__reduce__()
        state = state[:-1] + (flags,)
    else:
        fn, args, state = np.dtype([("a", "<f8")]).__reduce__()
        state = state[:4] + ({"a": (np.dtype("<f8"), offset)},) + state[5:]
    return Reduces(fn, args, state)

def array_of(dtype, data=b"AAAAAAAA", shape=(1,)):
    return Reduces(reconstruct, (np.ndarray, (0,), b"b"), (1, shape, dtype, False, data))

def write(data, name="evil.pkl"):
    with open(name, "wb") as f:
        f.write(data)
    return name

def use(obj):
    """What a caller does with a record: look at everything in it."""
    repr(obj)
    if isinstance(obj, dict):
        for v in obj.values():
            use(v)
    elif isinstance(obj, np.ndarray):
        obj.tolist()
'''


def hostile_run(fresh, tmp_path, body, numpy_module="numpy._core.multiarray"):
    code = HOSTILE + "\nMULTIARRAY = %r\n" % numpy_module + body + r'''
result = U.get_pkl_content(path)
use(result)
del result
print("survived")
'''
    proc = fresh(code, cwd=str(tmp_path), check=False)
    assert proc.returncode == 0, proc.stderr[-2000:]
    lines = proc.stdout.split("\n")[:-1]
    assert lines[-1] == "survived"
    return lines[:-1]


def assert_refused(lines, reason):
    assert lines[0].startswith(T.PKL_READING)
    assert lines[1:] == [failed_line(reason)]


DTYPE_FORM = "numpy dtype state not in the form numpy writes is forbidden"
ARRAY_FORM = "numpy array state not in the form numpy writes is forbidden"
SCALAR_FORM = "numpy scalar not in the form numpy writes is forbidden"
NESTING = "nesting deeper than 256 levels is forbidden"


def asking(limit_bytes):
    return f"asking for more than {limit_bytes} bytes of memory is forbidden"


# the hand-written file: a structured dtype whose state declares an
# object field without numpy's list-pickle flag, and an array over 8 bytes of it
HAND_WRITTEN = r'''
data = (b"\x80\x02]" + g(MULTIARRAY, "_reconstruct") + g("numpy", "ndarray") + b"K\x00\x85C\x01b\x87R"
        + b"(K\x01K\x01\x85" + g("numpy", "dtype") + b"]" + s("a") + s("<i8") + b"\x86a\x85R"
        + b"(K\x03" + s("|") + b"N" + s("a") + b"\x85}" + s("a") + g("numpy", "dtype") + s("O8") + b"\x85RK\x00\x86s"
        + b"K\x08K\x01J\x01\x00\x00\x00tb" + b"\x89C\x08AAAAAAAAtb" + b"a.")
path = write(data if not ON_TOP else b"\x80\x02}" + s("k") + data[3:-2] + b"s.")
'''


@pytest.mark.parametrize("numpy_module", ["numpy._core.multiarray", "numpy.core.multiarray"])
@pytest.mark.parametrize("on_top", [False, True])
def test_hand_written_forged_dtype_is_refused(fresh, tmp_path, numpy_module, on_top):
    body = "ON_TOP = %r\n" % on_top + HAND_WRITTEN
    # numpy 2 warns about the numpy.core name; the warning is not the point
    body = "import warnings; warnings.simplefilter('ignore')\n" + body
    lines = hostile_run(fresh, tmp_path, body, numpy_module)
    assert_refused(lines, DTYPE_FORM)


FORGED = {
    # flags 1: the array's items are counted references read from the file
    "reduce, flags 1": "array_of(forged_dtype(flags=1))",
    # flags 0: loads, then reads the file's bytes as a pointer at first use
    "reduce, flags 0": "array_of(forged_dtype(flags=0))",
    "frombuffer, flags 0": "Reduces(frombuffer, (b'AAAAAAAA', forged_dtype(flags=0), (1,), 'C'))",
    "frombuffer, flags 1": "Reduces(frombuffer, (bytearray(b'AAAAAAAA'), forged_dtype(flags=1), (1,), 'C'))",
    "scalar, flags 0": "Reduces(scalar, (forged_dtype(flags=0), b'AAAAAAAA'))",
    # a field beyond the item: the array's data is read past its end
    "field offset beyond the item": "array_of(forged_dtype(offset=4096))",
    "scalar, field offset beyond the item": "Reduces(scalar, (forged_dtype(offset=4096), b'AAAAAAAA'))",
}  # fmt: skip


# the same dtypes as numpy writes them, read first: a state numpy's own
# dtype was checked against is no pass for a forged one
WARM = r'''
import contextlib, io
honest = {"o": np.zeros(1, dtype=[("a", "O")]), "f": np.zeros(1, dtype=[("a", "<f8")]),
          "s": np.zeros(1, dtype=[("a", "<f8")])[0]}
with contextlib.redirect_stdout(io.StringIO()):
    assert U.get_pkl_content(write(pickle.dumps(honest, protocol=2), "honest.pkl")) is not None
'''


@pytest.mark.parametrize("case", FORGED)
def test_forged_dtype_states_are_refused(fresh, tmp_path, case):
    body = WARM + "path = write(pickle.dumps({'k': %s}, protocol=2))\n" % FORGED[case]
    lines = hostile_run(fresh, tmp_path, body)
    assert_refused(lines, DTYPE_FORM)


def test_object_array_shorter_list_is_refused(fresh, tmp_path):
    """An object array's list must give exactly one element per item."""
    body = "path = write(pickle.dumps({'k': array_of(np.dtype('O'), [1], (100000,))}, protocol=2))\n"
    lines = hostile_run(fresh, tmp_path, body)
    assert_refused(lines, ARRAY_FORM)


def test_million_nested_slices_are_refused(fresh, tmp_path):
    body = ('n = 10**6\npath = write(b"\\x80\\x02" + b"cbuiltins\\nslice\\n(" * n + b"N"'
            ' + b"NNtR" * n + b".")\n')  # fmt: skip
    lines = hostile_run(fresh, tmp_path, body)
    assert_refused(lines, NESTING)


SIZES = {
    # 58 bytes asking for 8 GiB
    "bytes(2**33)": 'path = write(b"\\x80\\x02}X\\x01\\x00\\x00\\x00k" + g("builtins", "bytes")'
                    ' + b"\\x8a\\x05\\x00\\x00\\x00\\x00\\x02\\x85Rs.")',
    # 2 GiB of pointers
    "object array of 2**28": "path = write(pickle.dumps({'k': array_of(np.dtype('O'), [], (2**28,))},"
                             " protocol=2))",
    "_reconstruct of 2**33": "path = write(pickle.dumps({'k': Reduces(reconstruct,"
                             " (np.ndarray, (2**33,), b'b'))}, protocol=2))",
}  # fmt: skip


@pytest.mark.parametrize("case", SIZES)
def test_files_asking_for_far_more_than_their_size_are_refused(fresh, tmp_path, case):
    lines = hostile_run(fresh, tmp_path, SIZES[case] + "\n")
    assert_refused(lines, asking(64 << 20))


def test_extension_codes_never_reach_a_callable(fresh, tmp_path):
    """copyreg's process-wide cache answers EXT codes before find_class runs."""
    body = r'''
import copyreg
copyreg.add_extension("builtins", "exec", 0xF1)
pickle.loads(b"\x80\x02\x82\xf1.")  # the cache now holds exec
marker = os.path.abspath("marker")
path = write(b"\x80\x02}" + s("k") + b"\x82\xf1" + s("open(%r, 'w').close()" % marker)
             + b"\x85Rs.")
'''
    lines = hostile_run(fresh, tmp_path, body)
    assert_refused(lines, "extension code 241 is forbidden")
    assert not (tmp_path / "marker").exists()


# A frame only says how much to read ahead: pickle.load reads a file on past a
# frame's end, so an instruction that runs past it, or a frame inside a frame,
# reads the bytes as they stand. The code hidden behind them never runs.
FRAMES = {
    # M's second byte lies beyond the frame: it is read from there, and what
    # follows is a text whose length runs past the end of the file
    "instruction past its frame's end": (
        r'''b"\x80\x04\x95" + struct.pack("<Q", 2) + b"M\x07" + b"xXN0N0" + hidden''',
        "pickle data was truncated"),
    # the inner frame runs past the outer one: the code is read as a text,
    # which is no UTF-8
    "frame inside a frame": (
        r'''b"\x80\x04\x95" + struct.pack("<Q", 11) + b"\x95" + struct.pack("<Q", len(hidden))'''
        r''' + b"\x8c" + bytes([len(hidden)]) + hidden + b"."''',
        "'utf-8' codec can't decode byte 0x82 in position 0: invalid start byte"),
}  # fmt: skip


# Records whose instructions run past a frame's end, or whose frames nest:
# loaded from the bytes as they stand, as pickle.load loads them.
def framed(n):
    return b"\x80\x04\x95" + struct.pack("<Q", n)


RUNNING_ON = {
    "a memo index past the frame's end": framed(10) + b"}\x94\x8c\x01k\x94K\x01sh" + b"\x00.",
    "an INT line past the frame's end": framed(9) + b"}\x8c\x01kI1234" + b"5\ns.",
    "a frame inside a frame": framed(12) + b"}\x95" + struct.pack("<Q", 6) + b"\x8c\x01kK\x01s.",
}  # fmt: skip


@pytest.mark.parametrize("case", RUNNING_ON)
def test_frames_are_read_ahead_only(read, tmp_path, case):
    path = tmp_path / "framed.pkl"
    path.write_bytes(RUNNING_ON[case])
    with open(path, "rb") as f:
        want = pickle.load(f)
    got, lines = read(str(path))
    assert got == want and lines[-1].startswith(T.PKL_READ_OK), lines


@pytest.mark.parametrize("case", FRAMES)
def test_frames_are_read_as_written(fresh, tmp_path, case):
    data, reason = FRAMES[case]
    body = r'''
import copyreg
copyreg.add_extension("builtins", "exec", 0xF1)
pickle.loads(b"\x80\x02\x82\xf1.")
marker = os.path.abspath("marker")
hidden = b"\x82\xf1" + s("open(%r, 'w').close()" % marker) + b"\x85R."
path = write(''' + data + ")\n"
    lines = hostile_run(fresh, tmp_path, body)
    assert_refused(lines, reason)
    assert not (tmp_path / "marker").exists()
