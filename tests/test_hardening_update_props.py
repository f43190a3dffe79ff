"""Odd answers thrown at the updaters, the answer checks and the plot functions: each
call gives its specified kind of result or raises an ordinary Python exception; nothing
crashes, and no update ever holds a value that is not a real finite number."""

import contextlib
import logging
import math
import numbers
import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

pytestmark = [
    pytest.mark.filterwarnings("ignore::RuntimeWarning"),
    # numpy 1 warns where numpy 2 raises: comparing odd values can give an empty array
    pytest.mark.filterwarnings("ignore:The truth value of an empty array:DeprecationWarning"),
]

SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))
SCALE = float(os.environ.get("ORVANE_PROPS_SCALE", "1"))


def bounded(n):
    n = max(int(n * SCALE), 1)
    return settings(
        max_examples=max(n // 3, 10) if SANITIZED else n,
        deadline=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
        database=None,
    )


class Boom(Exception):
    """What the hostile objects raise."""


def _boom(*args, **kwargs):
    raise Boom("hostile")


class BadGet(dict):
    get = _boom


class BadLen(list):
    __len__ = _boom


class BadFloat(float):
    """A float whose comparisons and formatting raise."""

    __lt__ = __le__ = __gt__ = __ge__ = __format__ = _boom


class BadFormat(float):
    __format__ = _boom


class BadItems(dict):
    items = keys = _boom


class Sub(dict):
    pass


class ListSub(list):
    pass


class Opaque:
    """An object with nothing but raising protocol methods."""

    get = __len__ = __lt__ = __format__ = __iter__ = __getitem__ = __bool__ = _boom


HUGE = 2**80
SCALARS = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-5, 5),
    st.sampled_from([HUGE, -HUGE, 10**400]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0.0, 0.5, 0.7, 0.8, 1.0, 4e9, 5.5e9, 6.5e9, -1.0]),
    st.text(max_size=4),
    st.builds(np.float64, st.floats(allow_nan=True, allow_infinity=True)),
    st.builds(np.float32, st.floats(width=32, allow_nan=True, allow_infinity=True)),
    st.builds(BadFloat, st.floats(0, 1)),
    st.builds(BadFormat, st.floats(0, 1)),
    st.builds(Opaque),
)
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.lists(inner, max_size=3).map(tuple),
        st.lists(inner, max_size=3).map(ListSub),
        st.lists(inner, max_size=3).map(BadLen),
        st.dictionaries(st.text(max_size=3), inner, max_size=3),
        st.dictionaries(st.text(max_size=3), inner, max_size=2).map(Sub),
    ),
    max_leaves=12,
)
# a candidate list per qubit: mostly numbers, sometimes anything
CANDIDATES = st.lists(st.one_of(st.floats(0, 1), st.floats(4e9, 8e9), SCALARS), max_size=4)
PER_QUBIT = st.one_of(
    st.lists(st.one_of(CANDIDATES, VALUES), max_size=4),
    st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=4),
    st.lists(st.lists(st.lists(st.floats(0, 1), max_size=3), max_size=4), max_size=3),
    VALUES,
)
# a huge but well-formed list: many qubits, the answer lists just as long
HUGE_LIST = st.just([[0.9]] * 5000)

FIELDS = {
    "optpipulse_update": ("params", "confs"),
    "drag_update": ("intersections_list", "intersections_confs_list"),
    "s21_update": ("peaks", "confs", "freqs_list"),
    "spectrum_update": ("peaks_list", "confidences_list"),
    "ramsey_update": ("status", "params_list", "r2_list"),
    "singleshot_update": ("threshold_list", "sep_score_list", "phi_list"),
    "s21multi_update": ("status", "peaks", "confs", "freqs_list"),
    "powershift_update": ("q_list", "confs", "keypoints_list"),
    "rabi_update": ("status", "peaks", "confs"),
    "delta_update": ("params", "confs"),
}
OPTIONS = {
    "ramsey_update": ("conf_threshold", "rotate_freq"),
    "singleshot_update": ("visibility_threshold",),
    "s21multi_update": ("conf_threshold", "top_n", "MIN_FREQ", "MAX_FREQ", "qubits_lists"),
    "powershift_update": ("conf_threshold", "base_amp"),
}


@st.composite
def per_file(draw, name):
    fields = {}
    for key in FIELDS[name]:
        if draw(st.integers(0, 9)) == 0:
            continue  # the key is missing
        if key == "status":
            fields[key] = draw(st.one_of(st.just("success"), VALUES))
        elif key == "q_list":
            fields[key] = draw(st.one_of(st.lists(st.sampled_from(["Q1", "Q2", ""]), max_size=3), VALUES))
        else:
            fields[key] = draw(st.one_of(PER_QUBIT, HUGE_LIST) if draw(st.integers(0, 19)) == 0 else PER_QUBIT)
    kind = draw(st.sampled_from([dict, Sub, BadGet, "odd"]))
    return draw(VALUES) if kind == "odd" else kind(fields)


@st.composite
def results(draw, name):
    entry = draw(per_file(name))
    shape = draw(st.integers(0, 6))
    if shape == 0:
        return {"results": [entry]}
    if shape == 1:
        return Sub(result=[entry, entry])
    if shape == 2:
        return {"results": ListSub([entry])}
    if shape == 3:
        return {"results": draw(VALUES)}
    if shape == 4:
        return draw(st.sampled_from([BadGet(results=[entry]), Opaque(), [entry]]))
    return draw(VALUES)


NAMES = st.one_of(st.sampled_from(["Q1", "Q2", "Q3"]), st.text(max_size=3), SCALARS)


@st.composite
def converted(draw):
    shape = draw(st.integers(0, 5))
    names = draw(st.lists(NAMES, max_size=4))
    if shape == 0:
        return {"image": {n: None for n in names if isinstance(n, (str, int))}}
    if shape == 1:
        return {"image": names}
    if shape == 2:
        return Sub(image=Sub({n: () for n in names if isinstance(n, str)}))
    if shape == 3:
        return {"image": draw(VALUES)}
    if shape == 4:
        return draw(st.sampled_from([BadGet(image={"Q1": ()}), Opaque(), {"image": [f"Q{i}" for i in range(3000)]}]))
    return draw(VALUES)


def outcome(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except SystemError:
        raise  # the native side broke the C-API contract
    except Exception as exc:  # noqa: BLE001 - any ordinary exception is acceptable
        return exc


def finite_number(x):
    if isinstance(x, bool) or not isinstance(x, (numbers.Real, np.number)):
        return False
    if isinstance(x, int):
        return True
    return bool(np.isfinite(x)) and math.isfinite(float(x))


def check_update(name, out):
    if isinstance(out, Exception):
        return
    assert type(out) is dict, (name, out)
    for key, value in out.items():
        assert isinstance(key, str), (name, key)
        if key.endswith(".signal"):
            assert value == "state"
        elif key.endswith(".PgPe"):
            assert isinstance(value, list) and len(value) == 2 and all(map(finite_number, value))
        else:
            assert finite_number(value), (name, key, value)


@pytest.fixture(scope="module")
def update():
    import orvane.analysis.update as module

    return module


@pytest.fixture(scope="module")
def utils():
    import orvane.analysis.utils as module

    return module


@contextlib.contextmanager
def silent():
    """The root logger above CRITICAL for the duration: pytest would keep every line."""
    root = logging.getLogger()
    level, disabled = root.level, logging.root.manager.disable
    logging.disable(logging.CRITICAL)
    try:
        yield
    finally:
        logging.disable(disabled)
        root.setLevel(level)


@pytest.mark.parametrize("name", list(FIELDS))
@bounded(120)
@given(data=st.data())
def test_updaters_take_odd_answers(update, name, data):
    fn = getattr(update, name)
    kwargs = {}
    for option in OPTIONS.get(name, ()):
        if data.draw(st.integers(0, 3)) == 0:
            kwargs[option] = data.draw(VALUES)
    if data.draw(st.integers(0, 5)) == 0:
        kwargs["file_idx"] = data.draw(st.one_of(st.integers(-2, 2), VALUES))
    answer = data.draw(results(name))
    with silent():
        if name == "s21multi_update":
            out = outcome(fn, answer, **kwargs)
        else:
            out = outcome(fn, data.draw(converted()), answer, **kwargs)
    check_update(name, out)


def test_property_tests_are_derandomized_in_ci(fresh):
    # the settings each property test builds take the CI profile of conftest,
    # also where hypothesis itself did not see the CI variable when imported
    code = """
        import os, sys
        for name in ("CI", "__TOX_ENVIRONMENT_VARIABLE_ORIGINAL_CI", "TF_BUILD", "bamboo.buildKey", "BUILDKITE",
                     "CIRCLECI", "CIRRUS_CI", "CODEBUILD_BUILD_ID", "GITHUB_ACTIONS", "GITLAB_CI",
                     "HEROKU_TEST_RUN_ID", "TEAMCITY_VERSION"):  # the variables hypothesis reads
            os.environ.pop(name, None)
        import hypothesis
        before = hypothesis.settings.default.derandomize
        os.environ["CI"] = "1"
        sys.path.insert(0, sys.argv[1])
        import conftest
        import test_hardening_update_props as props
        print(before, props.bounded(10).derandomize)
    """
    tests = os.path.dirname(os.path.abspath(__file__))
    assert fresh(code, tests).stdout.split() == ["False", "True"]


@pytest.mark.parametrize("name", list(FIELDS))
def test_updaters_never_write_a_non_finite_value(update, name):
    """Every candidate NaN, infinite or a bool, at full confidence: nothing is written."""
    bad = [float("nan"), float("inf"), -float("inf"), np.float64("nan"), np.float32("inf")]
    for value in bad + [True, False, np.True_]:
        per_file = {
            "status": "success",
            "params": [[value]], "confs": [[1.0]], "peaks": [[value]], "freqs_list": [[value]],
            "intersections_list": [[[value, 0.5]]], "intersections_confs_list": [[1.0]],
            "peaks_list": [[value]], "confidences_list": [[1.0]],
            "params_list": [[0, 0, 0, value]], "r2_list": [1.0],
            "threshold_list": [value], "sep_score_list": [value], "phi_list": [value],
            "q_list": ["Q1"], "keypoints_list": [[[0, value], [0, value]]],
        }  # fmt: skip
        if name == "powershift_update":
            per_file["confs"] = [1.0]
        answer = {"results": [per_file]}
        with silent():
            if name == "s21multi_update":
                out = getattr(update, name)(answer)
            else:
                out = getattr(update, name)({"image": {"Q1": ()}}, answer)
        check_update(name, out)
        if isinstance(value, (bool, np.bool_)):
            continue  # as a confidence a bool compares as 1 or 0
        # confidences that are not finite never pass their gate either
        per_file.update(confs=[[value]], intersections_confs_list=[[value]],
                        confidences_list=[[value]], r2_list=[value], params=[[0.5]],
                        peaks=[[0.5]], freqs_list=[[6e9]], peaks_list=[[4e9]],
                        intersections_list=[[[0.1, 0.5]]], params_list=[[0, 0, 0, 1e7]])  # fmt: skip
        if name == "powershift_update":
            per_file.update(confs=[value], keypoints_list=[[[0, 0.2], [0, 0.3]]])
        with silent():
            if name == "s21multi_update":
                out = getattr(update, name)(answer)
            else:
                out = getattr(update, name)({"image": {"Q1": ()}}, answer)
        assert name == "singleshot_update" or out == {}, (name, value, out)


@bounded(300)
@given(st.one_of(VALUES, st.builds(lambda e: {"results": e}, VALUES)),
       st.one_of(st.integers(-3, 3), VALUES), st.one_of(st.text(max_size=3), VALUES))  # fmt: skip
def test_validate_result_takes_anything(utils, result, file_idx, exp_name):
    with silent():
        out = outcome(utils.validate_result, result, file_idx, exp_name)
    if not isinstance(out, Exception) and out is not None:
        # the per-file answer itself, taken from the list
        listed = dict.get(result, "results" if dict.__contains__(result, "results") else "result")
        assert any(out is item for item in listed)


@bounded(300)
@given(st.one_of(PER_QUBIT, CANDIDATES), st.one_of(PER_QUBIT, CANDIDATES))
def test_select_best_by_conf_takes_anything(utils, params, confs):
    out = outcome(utils.select_best_by_conf, params, confs)
    if not isinstance(out, Exception):
        assert type(out) is tuple and len(out) == 3
        if out[0] is not None:
            assert type(out[2]) is int and out[2] >= 0


@bounded(300)
@given(st.one_of(st.integers(-3, 6), VALUES),
       st.one_of(st.dictionaries(st.text(max_size=3), PER_QUBIT, max_size=3), VALUES,
                 st.builds(BadItems)),
       st.one_of(NAMES, VALUES), st.one_of(st.text(max_size=3), VALUES))  # fmt: skip
def test_validate_list_bounds_takes_anything(utils, idx, lists, qubit, context):
    with silent():
        out = outcome(utils.validate_list_bounds, idx, lists, qubit, context)
    assert isinstance(out, (bool, Exception))


@bounded(300)
@given(VALUES, VALUES, VALUES, st.one_of(st.text(max_size=3), VALUES), st.one_of(st.booleans(), VALUES))
def test_validate_numeric_range_takes_anything(utils, value, low, high, name, allow_none):
    with silent():
        out = outcome(utils.validate_numeric_range, value, low, high, name, allow_none)
    assert isinstance(out, (bool, Exception))
    if out is True and value is not None:
        assert isinstance(value, (int, float)) and not (isinstance(value, float) and math.isnan(value))


# --- plot functions ----------------------------------------------------------------


class RecordingManager:
    """Takes every call; reads the path as the real managers do."""

    calls = []

    def plot_quantum_data(self, **kwargs):
        os.fspath(kwargs["save_path"])
        RecordingManager.calls.append(kwargs)
        return object()


@pytest.fixture(scope="module")
def visualization():
    import orvane.analysis.visualization as module

    return module


@contextlib.contextmanager
def managers(module, cls):
    saved = module.QuantumPlotPltManager, module.QuantumPlotPlyManager
    module.QuantumPlotPltManager = module.QuantumPlotPlyManager = cls
    try:
        with open(os.devnull, "w") as null, contextlib.redirect_stdout(null), silent():
            yield
    finally:
        module.QuantumPlotPltManager, module.QuantumPlotPlyManager = saved


class BadPath:
    __fspath__ = __str__ = __format__ = _boom


PATHS = st.one_of(
    st.text(max_size=12).map(lambda t: t + ".png"),
    st.sampled_from(["png/t1.png", "a.PNG", "x.jpeg", "", "pngpng.png", "dir.png/", "é/ü.png"]),
    st.builds(BadPath),
    VALUES,
)


@contextlib.contextmanager
def inside(folder):
    """The working directory set to `folder` for the duration: a save path that is
    not text (a number, say) is written under its text form, relative to it."""
    before = os.getcwd()
    os.chdir(folder)
    try:
        yield
    finally:
        os.chdir(before)


# file names inside a test folder (no separators, so nothing lands outside it)
FILE_NAMES = st.one_of(
    st.text(st.sampled_from("abpngPNG.é_ -"), max_size=10).map(lambda t: t + ".png"),
    st.sampled_from(["t1.png", "a.PNG", "x.jpeg", "pngpng.png", "noext", "missing/t1.png"]),
    st.builds(BadPath),
    SCALARS,
)


@bounded(200)
@given(st.one_of(VALUES, st.builds(lambda e: {"results": e}, VALUES), st.builds(lambda e: Sub(result=e), VALUES)),
       PATHS, st.one_of(st.none(), st.sampled_from(["TaskName.RABICOS", "bad"])))  # fmt: skip
def test_plot_template_takes_odd_answers_and_paths(visualization, answer, path, task):
    import plenvik

    task_type = plenvik.TaskName.RABICOS if task == "TaskName.RABICOS" else task
    RecordingManager.calls.clear()
    with managers(visualization, RecordingManager):
        out = outcome(visualization.plot_template, {"image": {"Q1": ()}}, answer, path, task_type)
    if not isinstance(out, Exception):
        assert type(out) is list and len(out) <= 1
        for call in RecordingManager.calls:
            assert isinstance(call["save_path"], str)


@pytest.mark.parametrize("plot, record_of", [("plot_rabicos", "rabicos_convert"), ("plot_s21", "s21_convert"),
                                             ("plot_powershift", "powershift_convert")])  # fmt: skip
@bounded(25)
@given(answer=st.one_of(VALUES, st.builds(lambda e: {"results": [e]}, VALUES)), name=FILE_NAMES)
def test_plot_functions_with_real_managers_take_odd_answers(visualization, tmp_path_factory, plot, record_of,
                                                           answer, name):  # fmt: skip
    from conftest import load_reference

    folder = tmp_path_factory.mktemp("plots")
    record = load_reference("records").record_for(record_of, qubits=2, points=9)
    path = os.path.join(str(folder), name) if isinstance(name, str) else name
    with open(os.devnull, "w") as null, contextlib.redirect_stdout(null), silent(), inside(folder):
        out = outcome(getattr(visualization, plot), record, answer, path)
    # the wrapper gives None for a failing call
    assert out is None or (type(out) is list and len(out) <= 1), out
