"""orvane.analysis.format: names, docstrings, signatures and name lookups."""

import inspect
import logging
import types

import numpy as np
import pytest
import scipy

import format_texts as T
from conftest import python_error
from format_support import fmt, logs, record  # noqa: F401 (fixtures)

CONVERTERS = [
    "optpipulse_convert", "delta_convert", "s21_convert", "nns21_convert",
    "s21mulit_convert", "drag_convert", "s21vsflux_convert", "nns21vsflux_convert",
    "singleshot_convert", "nnspectrum2d_convert", "spectrum2d_convert", "rabicos_convert",
    "t1fit_convert", "ramsey_convert", "t2fit_convert", "powershift_convert",
    "nnspectrum_convert", "spectrum_convert", "rb_convert",
]  # fmt: skip

DOCS = {
    "optpipulse_convert": T.DOC_GENERIC, "delta_convert": T.DOC_DELTA,
    "s21_convert": T.DOC_GENERIC, "nns21_convert": None,
    "s21mulit_convert": T.DOC_S21MULIT, "drag_convert": T.DOC_GENERIC,
    "s21vsflux_convert": T.DOC_GENERIC, "nns21vsflux_convert": None,
    "singleshot_convert": T.DOC_GENERIC, "nnspectrum2d_convert": T.DOC_GENERIC,
    "spectrum2d_convert": T.DOC_GENERIC, "rabicos_convert": T.DOC_RABICOS,
    "t1fit_convert": T.DOC_T1FIT, "ramsey_convert": None, "t2fit_convert": T.DOC_T2FIT,
    "powershift_convert": T.DOC_POWERSHIFT, "nnspectrum_convert": T.DOC_NNSPECTRUM,
    "spectrum_convert": None, "rb_convert": T.DOC_RB,
}  # fmt: skip

BUILT = ["t1fit_convert", "ramsey_convert", "t2fit_convert", "rabicos_convert",
         "optpipulse_convert", "delta_convert"]  # fmt: skip


def delay_record(qubits=("Q1", "Q2")):
    return record(qubits, {"population": np.ones((4, len(qubits)))}, {"delay": [1, 2, 3, 4]})


def test_module_binds_its_names_in_order(fmt, fresh):
    # In a fresh interpreter: other tests may delete and restore names,
    # which moves them to the end of the module's namespace.
    out = fresh(
        """
        import orvane.analysis.format as fmt
        print(" ".join(k for k in vars(fmt) if not k.startswith("__")))
        """
    ).stdout.split()
    assert out == ["logging", "np", "scipy", *CONVERTERS]
    assert fmt.logging is logging and fmt.np is np and fmt.scipy is scipy
    assert fmt.__doc__ is None
    assert callable(fmt.scipy.signal.detrend)


@pytest.mark.parametrize("name", CONVERTERS)
def test_converter_shape(fmt, name):
    fn = getattr(fmt, name)
    assert fn.__doc__ == DOCS[name]
    assert fn.__name__ == fn.__qualname__ == name
    assert fn.__module__ == "orvane.analysis.format"
    params = list(inspect.signature(fn).parameters.values())
    assert [(p.name, p.kind, p.default) for p in params] == [
        ("result", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty)
    ]
    with pytest.raises(TypeError):
        fn()


def test_docstrings_have_their_layout():
    # Spot checks of the layout the doc table must carry.
    for doc in [T.DOC_GENERIC, T.DOC_T1FIT, T.DOC_RABICOS, T.DOC_DELTA]:
        assert doc.startswith("\n    ") and doc.endswith("\n    ")
    assert '{"image": {qubit_name: (delay_array, population_array)}}' in T.DOC_T1FIT
    assert '{"image": {qubit_name: (x_array, amp_array)}}' in T.DOC_RABICOS


@pytest.mark.parametrize("name", BUILT)
def test_empty_qubit_list_reads_nothing_else(fmt, logs, name):
    rec = {"meta": {"other": {"qubits": []}}}  # no "axis", no "data"
    first = getattr(fmt, name)(rec)
    second = getattr(fmt, name)(result=rec)
    assert first == {"image": {}} and second == {"image": {}}
    assert first is not second and first["image"] is not second["image"]
    assert logs.calls == []


@pytest.mark.parametrize(
    "rec, exc, key",
    [
        ({}, KeyError, "meta"),
        ({"meta": {}}, KeyError, "other"),
        ({"meta": {"other": {}}}, KeyError, "qubits"),
        ({"meta": {"other": {"qubits": ["Q1"]}}, "data": {}}, KeyError, "axis"),
        (record(["Q1"], {"population": [[1.0]]}, {"delay": {}}), None, None),
    ],
)
def test_malformed_records_fail_with_host_errors(fmt, logs, rec, exc, key):
    if exc is None:  # axis record without "def"
        rec["meta"]["axis"]["delay"] = {}
        exc, key = KeyError, "def"
    with pytest.raises(exc) as info:
        fmt.t1fit_convert(rec)
    assert info.value.args == (key,)


def test_missing_data_is_a_key_error(fmt, logs):
    rec = delay_record()
    del rec["data"]
    with pytest.raises(KeyError, match="data"):
        fmt.t1fit_convert(rec)


class CountingNumpy:
    def __init__(self):
        self.used = []

    def __getattr__(self, name):
        self.used.append(name)
        return getattr(np, name)


def test_numpy_is_looked_up_at_each_use(fmt, logs, monkeypatch):
    proxy = CountingNumpy()
    monkeypatch.setattr(fmt, "np", proxy)
    out = fmt.t1fit_convert(delay_record())
    assert out["image"]["Q1"][0].dtype == np.float64
    # Per qubit: np.array(def, dtype=np.float64), np.array(data),
    # np.array(slice), raw.astype(np.float64).
    assert proxy.used == ["array", "float64", "array", "array", "float64"] * 2
    proxy.used.clear()
    rec = record(["Q1"], {"iq_avg": np.ones((3, 4, 1), complex)}, {"amp": [1, 2, 3, 4]})
    fmt.optpipulse_convert(rec)
    assert proxy.used == ["array", "float64", "array", "array", "abs", "complex64", "float64"]
    proxy.used.clear()
    rec = record(["Q1"], {"iq": np.ones((4, 2, 1), complex)}, {"amp": [1, 2, 3, 4]})
    fmt.rabicos_convert(rec)
    assert proxy.used == ["array", "float64", "array", "abs"]


def test_deleted_numpy_raises_name_error(fmt, logs, monkeypatch):
    monkeypatch.delattr(fmt, "np")
    with pytest.raises(NameError) as info:
        fmt.t2fit_convert(delay_record())
    assert info.value.name == "np"
    assert str(info.value) == str(python_error("def convert(result):\n    return np.array(result)", None))
    # The empty list never reaches numpy.
    assert fmt.t2fit_convert(record([], {})) == {"image": {}}


def test_logging_goes_through_the_module_name(fmt, monkeypatch):
    monkeypatch.delattr(fmt, "logging")
    with pytest.raises(NameError, match="logging"):
        fmt.t1fit_convert(delay_record())


def test_log_lines_reach_the_root_logger(fmt, caplog):
    caplog.set_level(logging.INFO)
    fmt.t1fit_convert(delay_record(["Q1"]))
    assert [(r.name, r.levelno, r.getMessage(), r.args) for r in caplog.records] == [
        ("root", logging.INFO, "t1fit | qubit=Q1 | key=population | shape=(4,)", ())
    ]


def test_ramsey_follows_the_module_name_t1fit(fmt, logs, monkeypatch):
    rec = delay_record()
    want = fmt.t1fit_convert(rec)
    got = fmt.ramsey_convert(rec)
    assert list(got["image"]) == ["Q1", "Q2"]
    for q in want["image"]:
        for a, b in zip(want["image"][q], got["image"][q]):
            np.testing.assert_array_equal(a, b)
    assert all(line.startswith("t1fit | ") for line in logs.lines)
    seen = []
    monkeypatch.setattr(fmt, "t1fit_convert", lambda result: seen.append(result) or "x")
    assert fmt.ramsey_convert(result=rec) == "x" and seen == [rec]
    monkeypatch.delattr(fmt, "t1fit_convert")
    with pytest.raises(NameError) as info:
        fmt.ramsey_convert(rec)
    assert info.value.name == "t1fit_convert"


def test_assertions_run_under_optimisation(fresh):
    proc = fresh(
        """
        import numpy as np
        import orvane.analysis.format as f
        assert __debug__ is False
        for call, rec in [
            (f.t1fit_convert, {"meta": {"other": {"qubits": ["  "]}}}),
            (f.rabicos_convert, {"meta": {"other": {"qubits": ["Q1"]}, "axis": {"amp": {"def": [1, 2]}}},
                                 "data": {"iq_avg": np.ones((2, 3))}}),
        ]:
            try:
                call(rec)
            except AssertionError as e:
                print(e.args)
        """,
        flags=("-O",),
    )
    assert proc.stdout.splitlines() == [
        repr((T.BLANK_NAME,)),
        repr((T.RABICOS_QUBIT_AXIS_HEAD + "3" + T.RABICOS_QUBIT_AXIS_TAIL,)),
    ]


class Traced(dict):
    """A record part that notes its reads, `in` tests and `get` calls in `events`."""

    def __init__(self, tag, events, *args):
        super().__init__(*args)
        self.tag, self.events = tag, events

    def __getitem__(self, key):
        self.events.append(f"{self.tag}[{key}]")
        return super().__getitem__(key)

    def __contains__(self, key):
        self.events.append(f"{key} in {self.tag}")
        return super().__contains__(key)

    def get(self, key, default=None):
        self.events.append(f"{self.tag}.get")
        return super().get(key, default)


class TracedName(str):
    def strip(self):
        return self

    def __format__(self, spec):
        self.events.append("format(name)")
        return str.__format__(self, spec)


class TracedModule:
    def __init__(self, tag, module, events):
        self._tag, self._module, self._events = tag, module, events

    def __getattr__(self, name):
        self._events.append(f"{self._tag}.{name}")
        return getattr(self._module, name)


def traced_record(events, axes, data):
    name = TracedName("Q1")
    name.events = events
    axis = Traced("axis", events, {k: Traced(k, events, {"def": v}) for k, v in axes.items()})
    meta = Traced("meta", events, {"other": {"qubits": [name]}, "axis": axis})
    return {"meta": meta, "data": data}


POP = {"population": np.ones((2, 1))}
# The record is read anew for every test and value, numpy's and logging's
# functions are looked up before their arguments are made.
TRACES = [
    ("t1fit_convert", {"delay": [1, 2]}, POP, [
        "meta[other]", "meta[axis]", "delay in axis",
        "np.array", "meta[axis]", "axis[delay]", "delay[def]", "np.float64",
        "np.array", "np.array", "logging.info", "format(name)", "np.float64"]),
    ("rabicos_convert", {"drive_amp": [1, 2]}, POP, [
        "meta[other]", "meta[axis]", "amp in axis", "meta[axis]", "drive_amp in axis",
        "np.array", "meta[axis]", "axis[drive_amp]", "drive_amp[def]", "np.float64",
        "np.array", "logging.info", "format(name)", "np.abs"]),
    ("nnspectrum_convert", {"freq": [1, 2]}, POP, [
        "meta[other]", "meta[axis]", "freq in axis", "meta[axis]", "axis[freq]", "freq[def]",
        "np.array", "freq.get", "np.float64",
        "np.array", "np.array", "logging.info", "format(name)", "np.float64"]),
]  # fmt: skip


@pytest.mark.parametrize("name, axes, data, events", TRACES, ids=[r[0] for r in TRACES])
def test_reads_and_lookups_in_call_order(fmt, monkeypatch, name, axes, data, events):
    seen = []
    monkeypatch.setattr(fmt, "np", TracedModule("np", np, seen))
    monkeypatch.setattr(fmt, "logging", TracedModule("logging", logging, seen))
    getattr(fmt, name)(traced_record(seen, axes, data))
    assert seen == events


def no_def(rec, axis):
    rec["meta"]["axis"][axis] = {}
    return rec


# A missing `np` wins over a failing read of the values that np.array converts.
NO_NUMPY = [
    ("t1fit_convert", no_def(record(["Q1"], POP, {"delay": [1, 2]}), "delay")),
    ("drag_convert", no_def(record(["Q1"], POP, {"lamb": [1, 2]}), "lamb")),
    ("powershift_convert", no_def(record(["Q1"], POP, {"amp": [1], "freq": [1]}), "amp")),
    ("rb_convert", no_def(record(["Q1"], POP, {"cycle": [1, 2]}), "cycle")),
]


@pytest.mark.parametrize("name, rec", NO_NUMPY, ids=[r[0] for r in NO_NUMPY])
def test_missing_numpy_wins_over_a_missing_def(fmt, logs, monkeypatch, name, rec):
    with pytest.raises(KeyError):
        getattr(fmt, name)(rec)
    monkeypatch.delattr(fmt, "np")
    with pytest.raises(NameError) as info:
        getattr(fmt, name)(rec)
    assert info.value.name == "np"


def test_numpy_array_is_looked_up_before_a_failing_slice(fmt, logs, monkeypatch):
    proxy = CountingNumpy()
    monkeypatch.setattr(fmt, "np", proxy)
    with pytest.raises(IndexError):
        fmt.t1fit_convert(record(["Q1", "Q2"], POP, {"delay": [1, 2]}))
    assert proxy.used == ["array", "float64", "array", "array", "float64"] + [
        "array", "float64", "array", "array"]  # fmt: skip
    proxy.used.clear()
    with pytest.raises(IndexError):
        fmt.singleshot_convert(record(["Q1", "Q2"], {"iq": np.ones((2, 3, 1))}))
    assert proxy.used == ["array", "array", "complex64", "array", "complex64"] + [
        "array", "array"]  # fmt: skip


class Proxy:
    """Stands in for a wrapped object and reports the wrapped object's class."""

    def __init__(self, target):
        self._target = target

    @property
    def __class__(self):
        return type(self._target)

    def __getattr__(self, name):
        return getattr(self._target, name)

    def __contains__(self, key):
        return key in self._target

    def __getitem__(self, key):
        return self._target[key]

    def __len__(self):
        return len(self._target)

    def __hash__(self):
        return hash(self._target)

    def __eq__(self, other):
        return self._target == other

    def __format__(self, spec):
        return format(self._target, spec)


def test_type_tests_follow_isinstance(fmt, logs):
    name = Proxy("Q1")
    name.strip = lambda: name
    out = fmt.t1fit_convert(record([name], POP, {"delay": [1, 2]}))
    assert list(out["image"]) == ["Q1"] and logs.lines[0].startswith("t1fit | qubit=Q1 | ")
    rec = record(["Q1"], {"population": np.full((1, 1, 2), 0.25)}, {"cycle": [1, 2]})
    rec["meta"]["other"]["signal"] = "population"
    out = fmt.rb_convert(Proxy(rec))
    np.testing.assert_array_equal(out["image"]["Q1"][1][0], [0.75, 0.75])


# --- built-in names ----------------------------------------------------------------


def _rb_record():
    rec = record(["Q1"], {"population": np.full((1, 1, 2), 0.25)}, {"cycle": [1, 2]})
    rec["meta"]["other"]["signal"] = "population"
    return rec


SWEEP = record(["Q1"], {"population": np.arange(8.0).reshape(4, 2)}, {"delay": [1, 2, 3, 4]})
NO_KEYWORD = record(["Q1"], {"x": 1}, {"delay": [1, 2, 3, 4]})
PLANES = record(["Q1"], {"iq_avg": np.ones((3, 2, 1))}, {"amp": [1, 2], "freq": [1, 2, 3]})
NO_AMP = record(["Q1"], {}, {"freq": [1]})
RABI = record(["Q1"], {"population": np.ones((4, 1))}, {"amp": [1, 2, 3, 4]})


def converted(convert, rec):
    """The last array of each entry, or the text of the converter's own failure."""
    try:
        return {k: np.asarray(v[-1]).tolist() for k, v in convert(rec)["image"].items()}
    except (AssertionError, ValueError) as e:
        return str(e)


def _start_at_one(xs):
    return enumerate(xs, 1)


BLANK = "量子比特名不能为空"

# built-in name, its stand-in, converter, record, what the converter gives with it
BUILTIN_NAMES = {
    "enumerate": ("enumerate", _start_at_one, "t1fit_convert", SWEEP, {"Q1": [1.0, 3.0, 5.0, 7.0]}),
    "isinstance": ("isinstance", lambda obj, cls: False, "t1fit_convert", SWEEP, BLANK),
    "str": ("str", bytes, "t2fit_convert", SWEEP, BLANK),
    "len of the name": ("len", lambda obj: 0, "nnspectrum_convert", SWEEP, BLANK),
    "list of keys": ("list", tuple, "t1fit_convert", NO_KEYWORD, T.KEYWORDS_P_IQA_I + "('x',)"),
    "len of an axis": ("len", lambda obj: 99, "powershift_convert", PLANES, "abs_s点数需与power轴一致"),
    "list of axes": ("list", tuple, "powershift_convert", NO_AMP, "数据中缺少 amp 轴，当前轴: ('freq',)"),
    "len of the qubits": ("len", lambda obj: 5, "rabicos_convert", RABI, "数据的 qubit 维度 1 与 qubits 数量不匹配"),
    "dict": ("dict", types.MappingProxyType, "rb_convert", _rb_record(), "rb数据缺少meta/data字段"),
    "len of the cycles": ("len", lambda obj: 7, "rb_convert", _rb_record(), "cycle 长度 7 与 population 点数 2 不匹配"),
}  # fmt: skip


@pytest.mark.parametrize("name, stand_in, convert, rec, expected", list(BUILTIN_NAMES.values()),
                         ids=list(BUILTIN_NAMES))  # fmt: skip
def test_builtin_names_are_looked_up_in_the_module_first(
    fmt, logs, monkeypatch, name, stand_in, convert, rec, expected
):
    fn = getattr(fmt, convert)
    plain = converted(fn, rec)
    monkeypatch.setattr(fmt, name, stand_in, raising=False)
    assert converted(fn, rec) == expected != plain
    monkeypatch.delattr(fmt, name)
    assert converted(fn, rec) == plain


@pytest.mark.parametrize("convert, rec", [("t1fit_convert", SWEEP), ("t1fit_convert", NO_KEYWORD),
                                          ("powershift_convert", NO_AMP), ("rabicos_convert", RABI),
                                          ("rb_convert", _rb_record())])  # fmt: skip
def test_converters_use_their_own_builtins_for_a_caller_without_any(fmt, logs, convert, rec):
    fn = getattr(fmt, convert)
    bare = converted(lambda r: eval("fn(r)", {"__builtins__": {}, "fn": fn, "r": r}), rec)
    assert bare == converted(fn, rec)
