"""Plain-Python twins of the answer checks of orvane.analysis.utils, so that the
tests compare results, log lines and the interpreter's own exceptions with what
the same code written in Python gives. `logging` is a module name here too, so
that a test can stand a recorder in for it in both modules."""

import logging  # noqa: F401  (replaced by the tests)

import utils_texts as T


def _shown(value):
    """format(value, "") in a log line; object.__repr__ where that fails."""
    try:
        return format(value)
    except Exception:
        return object.__repr__(value)


def _get_results_list(result: dict, exp_name: str, keys: tuple[str, ...]) -> list:
    if not isinstance(result, dict):
        logging.error(f"{_shown(exp_name)}{T.RESULT_TYPE}{_shown(type(result))}{T.EXPECT_DICT}")
        return None
    value = None
    found = None
    for key in keys:
        if key in result:
            value = result.get(key)
            found = key
            break
    if value is None:
        logging.error(f"{_shown(exp_name)}{T.NO_VALID}{T.KEY_SEP.join(keys)}{T.FIELD}")
        return None
    if not isinstance(value, list):
        logging.error(f"{_shown(exp_name)}{T.FORMAT_ERROR}{_shown(found)}{T.FIELD_TYPE}{_shown(type(value))}{T.EXPECT_LIST}")
        return None
    return value


def validate_result(result: dict, file_idx: int, exp_name: str) -> dict:
    results_list = _get_results_list(result, exp_name, ("results", "result"))
    if results_list is None:
        return None
    if file_idx < 0 or file_idx >= len(results_list):
        logging.error(f"{_shown(exp_name)}{T.FILE_IDX}{_shown(file_idx)}{T.OUT_OF_RANGE}{_shown(len(results_list) - 1)}")
        return None
    return results_list[file_idx]


def select_best_by_conf(params: list, confs: list) -> tuple:
    if not params or not confs:
        return None, None, None
    max_conf = max(confs)
    best_idx = confs.index(max_conf)
    if best_idx >= len(params):
        return None, None, None
    return params[best_idx], confs[best_idx], best_idx


def validate_list_bounds(idx: int, lists: dict, qubit: str, context: str) -> bool:
    for name, lst in lists.items():
        if idx >= len(lst):
            logging.warning(f"{_shown(qubit)}{T.NO_MATCH}{_shown(context)}{T.RESULT_OPEN}{_shown(name)}{T.INDEX_OUT}")
            return False
    return True


def validate_numeric_range(value, min_val, max_val, param_name: str, allow_none: bool = False) -> bool:
    if value is None and allow_none:
        return True
    if not isinstance(value, (int, float)):
        logging.error(f"{_shown(param_name)}{T.TYPE_ERROR}{_shown(type(value))}{T.EXPECT_NUMBER}")
        return False
    if not (min_val <= value <= max_val):
        logging.error(f"{_shown(param_name)}{T.RANGE_OPEN}{_shown(min_val)}{T.RANGE_SEP}{_shown(max_val)}{T.RANGE_CLOSE}{_shown(value)}")
        return False
    return True
