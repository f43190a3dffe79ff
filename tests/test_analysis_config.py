"""orvane.analysis.config: the three settings, and the copies of them that
orvane.analysis.inception binds when it is first imported."""

import json

import pytest

SETTINGS = ["API_URL", "API_KEY", "ENABLE_API"]


def test_settings_in_order_with_nothing_else(fresh):
    out = fresh(
        """
        import json, sys
        import orvane.analysis.config as config
        names = [k for k in vars(config) if not k.startswith("__")]
        print(json.dumps({
            "names": names,
            "values": [repr(getattr(config, k)) for k in names],
            "doc": config.__doc__,
            "all": hasattr(config, "__all__"),
            # the settings module imports nothing of the package or the platform
            "loaded": sorted(m for m in sys.modules
                             if m.split(".")[0] in ("plenvik", "numpy")
                             or m.startswith("orvane.analysis.") and m != "orvane.analysis.config"),
        }))
        """
    ).stdout
    got = json.loads(out)
    assert got == {
        "names": SETTINGS,
        "values": ["None", "None", "True"],
        "doc": None,
        "all": False,
        "loaded": [],
    }


def test_settings_are_plain_attributes_passed_on_unchanged():
    import orvane.analysis.config as config

    marker = object()
    old = config.API_URL
    try:
        config.API_URL = marker
        assert config.API_URL is marker
    finally:
        config.API_URL = old
    assert config.ENABLE_API is True


# In a fresh interpreter: control_api_execution replaced by a recorder before
# the first import of orvane.analysis.inception, so that every wrapping step
# is seen; the wrapped functions are the stand-in's own wrappers.
WRAP_RECORDER = """
    import json, sys
    import plenvik
    events = []
    real_control, real_handle = plenvik.control_api_execution, plenvik.handle_exceptions

    def control_api_execution(*args, **kwargs):
        events.append(["control", len(args), sorted(kwargs), repr(kwargs.get("enable_api"))])
        decorator = real_control(*args, **kwargs)
        def decorate(fn):
            events.append(["decorate", fn.__name__, hasattr(fn, "__wrapped__")])
            return decorator(fn)
        return decorate

    def handle_exceptions(fn):
        events.append(["handle", fn.__name__, hasattr(fn, "__wrapped__")])
        return real_handle(fn)

    plenvik.control_api_execution = control_api_execution
    plenvik.handle_exceptions = handle_exceptions
"""

WRAPPED = [
    "nnspectrum2d", "nnpowershift", "nnspectrum", "nns21", "s21", "s21multi", "rabi", "ramsey",
    "t1fit", "t2fit", "optpipulse", "spectrum", "powershift", "s21vsflux", "allxy_drag",
    "singleshot", "rb", "delta",
]


def test_enable_api_false_before_the_first_import_reaches_every_wrapper(fresh):
    out = fresh(
        WRAP_RECORDER
        + """
    import orvane.analysis.config as config
    config.ENABLE_API = False
    import orvane.analysis.inception as inception
    import_events = list(events)
    events.clear()
    # assigned afterwards, in either module: no wrapper changes
    config.ENABLE_API = True
    inception.ENABLE_API = True
    calls = []
    inception.rabicos_convert = lambda image: calls.append(image)
    skipped = inception.rabi({"any": "record"})
    print(json.dumps({"events": import_events, "copy": inception.ENABLE_API,
                      "skipped": repr(skipped), "calls": calls, "after": events}))
    """
    ).stdout
    got = json.loads(out)
    expected = []
    for name in WRAPPED:
        expected += [
            ["control", 0, ["enable_api"], "False"],
            ["handle", name, False],
            ["decorate", name, True],
        ]
    assert got["events"] == expected
    # the stand-in's disabled wrapper returns None without reaching the function
    assert got["skipped"] == "None" and got["calls"] == [] and got["after"] == []


def test_enable_api_object_is_handed_on_as_it_is(fresh):
    out = fresh(
        WRAP_RECORDER
        + """
    import orvane.analysis.config as config
    class Flag:
        def __bool__(self):
            raise AssertionError("the package must not test the flag itself")
        def __repr__(self):
            return "Flag()"
    config.ENABLE_API = flag = Flag()
    plenvik.control_api_execution = lambda **kw: (events.append(kw["enable_api"] is flag),
                                                 lambda fn: fn)[1]
    import orvane.analysis.inception as inception
    print(json.dumps([e for e in events if not isinstance(e, list)]))
    """
    ).stdout
    assert json.loads(out) == [True] * 18


@pytest.fixture
def inception():
    import orvane.analysis.inception as module

    return module


@pytest.fixture
def clients(inception, monkeypatch):
    """Client classes that record how each was made, bound in the module."""
    made = []

    class Client:
        def __init__(self, **kwargs):
            made.append((type(self).__name__, kwargs))

        def request(self, **kwargs):
            return {"results": []}

        def get_filtered_result(self, response, threshold, task_type=None):
            return response

    monkeypatch.setattr(inception, "ArdaluxClient", type("ArdaluxClient", (Client,), {}))
    monkeypatch.setattr(inception, "ArdaluxNNClient", type("ArdaluxNNClient", (Client,), {}))
    return made


def test_copies_are_bound_at_import_and_read_from_inception(inception, clients, monkeypatch):
    import orvane.analysis.config as config

    # default settings: the clients are made with url=None, api_key=None
    inception.ardalux_template({"image": {}})
    assert clients.pop() == ("ArdaluxClient", {"url": None, "api_key": None})
    # assigned on the settings module after the import: never reaches a request
    monkeypatch.setattr(config, "API_URL", "http://127.0.0.1:1")
    monkeypatch.setattr(config, "API_KEY", "from-config")
    inception.ardaluxnn_template({"image": {}})
    assert clients.pop() == ("ArdaluxNNClient", {"url": None, "api_key": None})
    # assigned on inception: the next call's client takes it, unchanged
    url, key = object(), object()
    monkeypatch.setattr(inception, "API_URL", url)
    monkeypatch.setattr(inception, "API_KEY", key)
    inception.ardalux_template({"image": {}})
    (name, kwargs), = clients
    assert name == "ArdaluxClient" and kwargs["url"] is url and kwargs["api_key"] is key
    clients.clear()
    monkeypatch.setattr(inception, "API_KEY", "second")
    inception.ardalux_template({"image": {}})
    assert clients == [("ArdaluxClient", {"url": url, "api_key": "second"})]


def test_inception_takes_the_settings_as_they_are_at_its_first_import(fresh):
    out = fresh(
        """
        import json
        import orvane.analysis.config as config
        config.API_URL, config.API_KEY = "http://127.0.0.1:9", "early"
        import orvane.analysis.inception as inception
        config.API_KEY = "late"
        print(json.dumps([inception.API_URL, inception.API_KEY, inception.ENABLE_API]))
        """
    ).stdout
    assert json.loads(out) == ["http://127.0.0.1:9", "early", True]
