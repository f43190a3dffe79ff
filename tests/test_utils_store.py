"""orvane.analysis.utils.update_param and query_param against the morvik stand-in."""

import pytest


@pytest.fixture(scope="module")
def utils():
    import orvane.analysis.utils as module

    return module


@pytest.fixture
def store(monkeypatch):
    """A fresh stand-in store in place of morvik.app.s."""
    import morvik.app

    fresh_store = morvik.app.ParameterStore()
    monkeypatch.setattr(morvik.app, "s", fresh_store)
    return fresh_store


def test_update_then_query(utils, store):
    key = "gate.R.Q1.params.amp"
    assert utils.query_param(key) is None
    assert utils.update_param(key, 0.42) is None
    assert utils.query_param(key) == 0.42
    assert store.query(key) == 0.42
    value = {"PgPe": [0.9, 0.1]}
    utils.update_param(key="gate.Measure.Q1.params.PgPe", value=value)
    assert utils.query_param(key="gate.Measure.Q1.params.PgPe") is value


class Recording:
    """A store that records its calls and answers with fixed values."""

    def __init__(self, answer):
        self.calls, self.answer = [], answer

    def update(self, *args, **kwargs):
        self.calls.append(("update", args, kwargs))
        return "ignored"

    def query(self, *args, **kwargs):
        self.calls.append(("query", args, kwargs))
        return self.answer


def test_calls_made_on_the_store(utils, monkeypatch):
    import morvik.app

    answer = object()
    rec = Recording(answer)
    monkeypatch.setattr(morvik.app, "s", rec)
    assert utils.update_param("k", [1, 2]) is None
    assert utils.query_param("k") is answer
    assert rec.calls == [("update", ("k", [1, 2]), {}), ("query", ("k",), {})]
    # `s` is imported again at every call
    other = Recording(None)
    monkeypatch.setattr(morvik.app, "s", other)
    assert utils.query_param("k") is None
    assert other.calls == [("query", ("k",), {})]


def test_store_errors_reach_the_caller(utils, store):
    for call, args in ((utils.update_param, (3, 1)), (utils.query_param, ("",))):
        with pytest.raises((TypeError, ValueError)) as info:
            call(*args)
        with pytest.raises(type(info.value)) as plain:
            getattr(store, call.__name__.split("_")[0])(*args)
        assert str(info.value) == str(plain.value)


def test_missing_store_object(utils, monkeypatch):
    import morvik.app

    monkeypatch.delattr(morvik.app, "s")

    def plain():
        from morvik.app import s  # noqa: F401

    with pytest.raises(ImportError) as want:
        plain()
    for call in (lambda: utils.update_param("k", 1), lambda: utils.query_param("k")):
        with pytest.raises(ImportError) as info:
            call()
        assert type(info.value) is type(want.value) and str(info.value) == str(want.value)


def test_without_morvik(fresh):
    """Without the framework the modules import and work; only the two store
    calls fail, with the interpreter's own ImportError."""
    proc = fresh(
        """
        import sys
        sys.path[:] = [p for p in sys.path if not p.rstrip("/").endswith("standins")]
        try:
            import morvik
        except ImportError:
            pass
        else:
            raise SystemExit("morvik still importable")
        import orvane.analysis.utils as u
        import orvane.analysis.update
        assert "morvik" not in sys.modules and "morvik.app" not in sys.modules
        assert u.validate_result({"results": [1]}, 0, "x") == 1
        assert u.select_best_by_conf([1, 2], [0.1, 0.2]) == (2, 0.2, 1)

        def plain():
            from morvik.app import s
        try:
            plain()
        except ImportError as exc:
            want = (type(exc), str(exc), exc.name)
        for call in (lambda: u.update_param("k", 1), lambda: u.query_param("k")):
            try:
                call()
            except ImportError as exc:
                assert (type(exc), str(exc), exc.name) == want, (exc, want)
            else:
                raise SystemExit("no ImportError")
        print("ok", want[0].__name__)
        """
    )
    assert proc.stdout.strip() == "ok ModuleNotFoundError"


def test_the_import_statement_takes_import_from_the_builtins(utils, store, monkeypatch):
    import builtins

    seen = []
    real = builtins.__import__

    def recording(name, globals=None, locals=None, fromlist=(), level=0):
        seen.append((name, globals is vars(utils), locals, fromlist, level))
        return real(name, globals, locals, fromlist, level)

    # As for a Python function: the statement never reads __import__ from the
    # module's namespace, and a caller without built-ins changes nothing.
    monkeypatch.setattr(utils, "__import__", None, raising=False)
    assert eval("u.update_param('k', 1)", {"__builtins__": {}, "u": utils}) is None
    monkeypatch.setattr(builtins, "__import__", recording)
    assert utils.query_param("k") == 1
    monkeypatch.setattr(builtins, "__import__", real)
    assert ("morvik.app", True, None, ("s",), 0) in seen
