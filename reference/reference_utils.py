"""Plain-Python form of orvane.analysis.utils: the pickle reader as it reads with
pickle.load and no allow-list, and the answer checks, each module-level name looked
up at its use. The benchmark runs it side by side with the native module; the tests
compare the checks' results, log lines and exceptions with it (`logging` is a module
name here too, so that a test can stand a recorder in for it in both modules)."""

import logging
import os
import pickle


def get_pkl_content(pkl_file_path):
    abs_path = os.path.abspath(pkl_file_path)
    if not os.path.exists(abs_path):
        print(f"❌ PKL文件不存在：{abs_path}")
        return None
    print(f"📌 读取PKL文件：{os.path.basename(abs_path)}")
    try:
        with open(abs_path, "rb") as f:
            data = pickle.load(f)
        print("✅ PKL文件读取成功，数据结构包含：", list(data.keys()))
        return data
    except Exception as e:
        print(f"❌ 读取失败：{str(e)}")
        return None


def _get_results_list(result: dict, exp_name: str, keys: tuple[str, ...]) -> list:
    if not isinstance(result, dict):
        logging.error(f"{_text(exp_name)}结果格式错误，result类型：{_text(type(result))}，期望dict")
        return None
    value = None
    found = None
    for key in keys:
        if key in result:
            value = result.get(key)
            found = key
            break
    if value is None:
        logging.error(f"{_text(exp_name)}结果格式错误，无有效{'/'.join(keys)}字段")
        return None
    if not isinstance(value, list):
        logging.error(f"{_text(exp_name)}结果格式错误，{_text(found)}字段类型：{_text(type(value))}，期望list")
        return None
    return value


def validate_result(result: dict, file_idx: int, exp_name: str) -> dict:
    results_list = _get_results_list(result, exp_name, ("results", "result"))
    if results_list is None:
        return None
    if file_idx < 0 or file_idx >= len(results_list):
        logging.error(f"{_text(exp_name)} file_idx={_text(file_idx)} 越界，有效范围0~{_text(len(results_list) - 1)}")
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


def _text(value):
    """format(value, "") in a log line; object.__repr__ where that fails."""
    if type(value) is str:
        return value
    try:
        return format(value)
    except Exception:
        return object.__repr__(value)


def validate_list_bounds(idx: int, lists: dict, qubit: str, context: str) -> bool:
    for name, lst in lists.items():
        if idx >= len(lst):
            logging.warning(f"{_text(qubit)} 无匹配的{_text(context)}结果（{_text(name)}索引越界）")
            return False
    return True


def validate_numeric_range(value, min_val, max_val, param_name: str, allow_none: bool = False) -> bool:
    if value is None and allow_none:
        return True
    if not isinstance(value, (int, float)):
        logging.error(f"{_text(param_name)}类型错误：{_text(type(value))}，期望数值")
        return False
    if not (min_val <= value <= max_val):
        logging.error(f"{_text(param_name)}超出范围[{_text(min_val)}, {_text(max_val)}]：{_text(value)}")
        return False
    return True
