"""The framework's application objects: `s`, the parameter store."""

import threading


class ParameterStore:
    """An in-process store of parameter values under dotted text keys."""

    def __init__(self):
        self._values = {}
        self._lock = threading.Lock()

    @staticmethod
    def _check(key):
        if not isinstance(key, str):
            raise TypeError(f"parameter key must be text, got {type(key).__name__}")
        if not key:
            raise ValueError("parameter key must not be empty")

    def update(self, key, value):
        """Store `value` under `key`."""
        self._check(key)
        with self._lock:
            self._values[key] = value

    def query(self, key):
        """The value stored under `key`, or None when nothing is stored."""
        self._check(key)
        with self._lock:
            return self._values.get(key)

    def __repr__(self):
        return f"<ParameterStore: {len(self._values)} parameters>"


s = ParameterStore()
