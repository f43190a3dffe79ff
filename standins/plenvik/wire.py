"""Lossless JSON encoding of converted records.

Arrays travel as their dtype, shape and raw bytes (base64), so complex64,
float32 and every other numeric dtype come back bit for bit.  Tuples, complex
numbers, non-finite floats and numpy scalars are tagged so that they, too,
come back as they left.  Mappings need text keys; the tag key itself is
reserved.
"""

import base64
import json
import math
from collections.abc import Mapping

import numpy as np

TAG = "__plenvik__"
# numeric dtype kinds that travel: bool, signed, unsigned, float, complex
_KINDS = frozenset("biufc")


def _dtype_text(dtype):
    if dtype.kind not in _KINDS or dtype.fields is not None or dtype.subdtype is not None:
        raise TypeError(f"arrays of dtype {dtype} cannot be sent (numeric dtypes only)")
    return dtype.str


def _encode(obj, depth):
    if depth > 64:
        raise ValueError("record nested too deeply (more than 64 levels)")
    if obj is None or isinstance(obj, (bool, str, int)):
        return obj
    if isinstance(obj, float):
        return obj if math.isfinite(obj) else {TAG: "float", "value": repr(obj)}
    if isinstance(obj, complex):
        return {TAG: "complex", "value": [_encode(obj.real, depth), _encode(obj.imag, depth)]}
    if isinstance(obj, np.ndarray):
        text = _dtype_text(obj.dtype)
        data = np.ascontiguousarray(obj).tobytes()
        return {
            TAG: "ndarray",
            "dtype": text,
            "shape": list(obj.shape),
            "data": base64.b64encode(data).decode("ascii"),
        }
    if isinstance(obj, np.generic):
        text = _dtype_text(obj.dtype)
        data = base64.b64encode(np.asarray(obj).tobytes()).decode("ascii")
        return {TAG: "scalar", "dtype": text, "data": data}
    if isinstance(obj, tuple):
        return {TAG: "tuple", "items": [_encode(x, depth + 1) for x in obj]}
    if isinstance(obj, list):
        return [_encode(x, depth + 1) for x in obj]
    if isinstance(obj, Mapping):
        out = {}
        for key, value in obj.items():
            if not isinstance(key, str):
                raise TypeError(f"mapping keys must be text, got {type(key).__name__}")
            if key == TAG:
                raise ValueError(f"the key {TAG!r} is reserved")
            out[key] = _encode(value, depth + 1)
        return out
    raise TypeError(f"cannot send an object of type {type(obj).__name__}")


def encode(obj):
    """The JSON-ready form of `obj` (nested mappings, lists, tuples, arrays)."""
    return _encode(obj, 0)


def _decode_array(node, scalar):
    dtype = np.dtype(node["dtype"])
    _dtype_text(dtype)
    raw = base64.b64decode(node["data"], validate=True)
    if scalar:
        if len(raw) != dtype.itemsize:
            raise ValueError("scalar size does not match its dtype")
        return np.frombuffer(raw, dtype=dtype)[0]
    shape = node["shape"]
    if not isinstance(shape, list) or not all(
        isinstance(n, int) and not isinstance(n, bool) and n >= 0 for n in shape
    ):
        raise ValueError("array shape must be a list of non-negative integers")
    if math.prod(shape) * dtype.itemsize != len(raw):
        raise ValueError("array data size does not match its dtype and shape")
    return np.frombuffer(raw, dtype=dtype).reshape(shape).copy()


def _decode(node):
    if isinstance(node, list):
        return [_decode(x) for x in node]
    if not isinstance(node, dict):
        return node
    tag = node.get(TAG)
    if tag is None:
        return {key: _decode(value) for key, value in node.items()}
    if tag == "ndarray":
        return _decode_array(node, scalar=False)
    if tag == "scalar":
        return _decode_array(node, scalar=True)
    if tag == "tuple":
        return tuple(_decode(x) for x in node["items"])
    if tag == "float":
        value = float(node["value"])
        if math.isfinite(value):
            raise ValueError("tagged float must be non-finite")
        return value
    if tag == "complex":
        real, imag = (_decode(x) for x in node["value"])
        return complex(real, imag)
    raise ValueError(f"unknown tag {tag!r}")


def decode(node):
    """The object that `encode` turned into `node`.

    Raises ValueError (or TypeError/KeyError for a node of the wrong shape)
    on anything that `encode` could not have produced.
    """
    return _decode(node)


def dumps(obj):
    return json.dumps(encode(obj), allow_nan=False, separators=(",", ":")).encode("utf-8")


def loads(data):
    return decode(json.loads(data))
