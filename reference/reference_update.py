"""Plain-Python form of the best-candidate updaters and the Ramsey updater, with the
answer checks they call: the same steps, log calls and texts in the same order, each
module-level name looked up at its use. The benchmark runs it side by side with the
native updaters."""

import logging
import math
import numbers

import numpy as np

_BELOW = (" 置信度", " < ", "，跳过更新")
_BAD = (" 参数值异常 | 值=", " | 跳过更新")


# --- the answer checks (the plain-Python form of orvane.analysis.utils) --------------------

from reference_utils import (  # noqa: E402
    _get_results_list,
    _text,
    select_best_by_conf,
    validate_list_bounds,
    validate_numeric_range,
    validate_result,
)

# --- gates, values and rendering ----------------------------------------------------------


def _real(value):
    return isinstance(value, (int, float)) or isinstance(value, numbers.Real)


def _real_finite(value):
    """A value that may be written: a real finite number, never a bool."""
    if isinstance(value, bool) or not _real(value):
        return False
    try:
        return math.isfinite(value)
    except Exception:
        return False


def _converted(value):
    """The float value of anything that converts (texts are never parsed), else None."""
    if isinstance(value, (str, bytes, bytearray)) or value is None:
        return None
    try:
        return float(value)
    except Exception:
        return None


def _comparable(threshold):
    """Whether a plain number can be compared with the threshold."""
    try:
        bool(0.0 < threshold)
    except Exception:
        return False
    return True


def _gate(qubit, value, threshold):
    """_fails_gate for a per-qubit confidence; None (after the bad-value warning)
    where it cannot be compared with the threshold. A threshold that no number can
    be compared with is the caller's mistake: the comparison's own error stands."""
    try:
        return _fails_gate(value, threshold)
    except Exception:
        if not _comparable(threshold):
            raise
        logging.warning(f"{_text(qubit)}{_BAD[0]}{_text(value)}{_BAD[1]}")
        return None


def _meets_gate(value, threshold):
    """value >= threshold, as written; a NaN or infinite value never meets it."""
    if not value >= threshold:
        return False
    x = _converted(value)
    return x is None or math.isfinite(x)


def _fails_gate(value, threshold):
    """value < threshold, as written; a NaN or infinite value never passes."""
    if value < threshold:
        return True
    x = _converted(value)
    return x is not None and not math.isfinite(x)


def _render(value, spec):
    """format(value, spec) for a real number, else (or where that fails) its text."""
    try:
        if _real(value):
            return format(value, spec)
    except Exception:
        pass
    return _text(value)


def _render_times(value, factor, spec):
    try:
        product = value * factor
    except Exception:
        return _text(value)
    return _render(product, spec)


def _render_divided(value, divisor, spec):
    try:
        quotient = value / divisor
    except Exception:
        return _text(value)
    return _render(quotient, spec)


def _qubits(data_converted):
    image = data_converted.get("image", [])
    return list(image.keys()) if isinstance(image, dict) else image


# --- the updaters -------------------------------------------------------------------------


def _best_candidate(data_converted, result, file_idx, conf_threshold, label, context, keys, bounds,
                    select, missing, value_of, key_of, line_of, status=False, early=False,
                    delta=False):
    update_dict = {}
    file_result = validate_result(result, file_idx, label)
    if file_result is None:
        return update_dict
    if status and file_result.get("status") != "success":
        logging.error("Rabi更新失败：分析状态非success")
        return update_dict
    lists = [file_result.get(k, []) for k in keys]
    if early and (not lists[0] or not lists[1]):
        logging.warning("SPECTRUM结果中无峰值或置信度数据")
        return update_dict
    qubits = _qubits(data_converted)
    for idx, qubit in enumerate(qubits):
        if not validate_list_bounds(idx, dict(zip(bounds, lists)), qubit, context):
            continue
        if delta:
            p, c = lists[0][idx], lists[1][idx]
            if not isinstance(p, list) or not isinstance(c, list):
                logging.warning(f"{_text(qubit)} 谷值参数/置信度格式错误")
                continue
            if len(p) != len(c):
                logging.warning(f"{_text(qubit)} 谷值位置与置信度数量不匹配")
                continue
            best, best_conf, _ = select_best_by_conf(p, c)
        else:
            best, best_conf, _ = select(lists, idx)
        if best is None:
            if missing:
                logging.warning(f"{_text(qubit)}{missing}")
            continue
        below = _gate(qubit, best_conf, conf_threshold)
        if below is None:
            continue
        if below:
            logging.warning(
                f"{_text(qubit)}{_BELOW[0]}{_render(best_conf, '.4f')}{_BELOW[1]}{_text(conf_threshold)}{_BELOW[2]}"
            )
            continue
        value = value_of(best) if _real_finite(best) else None
        if value is None or not _real_finite(value):
            logging.warning(f"{_text(qubit)}{_BAD[0]}{_text(best if value is None else value)}{_BAD[1]}")
            continue
        update_dict[key_of(qubit)] = value
        logging.info(line_of(qubit, best, best_conf, value))
    if delta:
        logging.info(f"Delta参数更新完成，共更新{len(update_dict)}个比特")
    return update_dict


def _select(cand, conf):
    def select(lists, idx):
        return select_best_by_conf(lists[cand][idx], lists[conf][idx])

    return select


def optpipulse_update(data_converted, result, file_idx=0, conf_threshold=0.7):
    return _best_candidate(
        data_converted, result, file_idx, conf_threshold, "OptPi", "OptPi", ("params", "confs"),
        ("params", "confs"), _select(0, 1), " 无有效共峰点", lambda b: 0.2 * b,
        lambda q: f"gate.R.{q}.params.amp",
        lambda q, b, c, v: f"OptPi更新 | 比特：{_text(q)} | 共峰位置：{_render(b, '.5f')} | 置信度：{_render(c, '.4f')} | 最终AMP：{_render(v, '.5f')}",
    )


def drag_update(data_converted, result, file_idx=0, conf_threshold=0.7):
    update_dict = {}
    file_result = validate_result(result, file_idx, "Drag")
    if file_result is None:
        return update_dict
    intersections = file_result.get("intersections_list", [])
    confs = file_result.get("intersections_confs_list", [])
    qubits = _qubits(data_converted)
    for idx, qubit in enumerate(qubits):
        if not validate_list_bounds(idx, {"intersections": intersections, "confs": confs}, qubit, "Drag"):
            continue
        qubit_intersections = intersections[idx]
        qubit_confs = confs[idx]
        if not qubit_intersections or not qubit_confs:
            logging.warning(f"{_text(qubit)} 无有效交点")
            continue
        best_conf_idx = qubit_confs.index(max(qubit_confs))
        try:
            beta_offset = qubit_intersections[best_conf_idx][0]
        except (LookupError, TypeError):  # None or a number cannot be indexed
            logging.warning(f"{_text(qubit)} 无有效交点")
            continue
        best_conf = qubit_confs[best_conf_idx]
        below = _gate(qubit, best_conf, conf_threshold)
        if below is None:
            continue
        if below:
            logging.warning(
                f"{_text(qubit)}{_BELOW[0]}{_render(best_conf, '.4f')}{_BELOW[1]}{_text(conf_threshold)}{_BELOW[2]}"
            )
            continue
        final_beta = 0.0 + beta_offset if _real_finite(beta_offset) else None
        if final_beta is None or not _real_finite(final_beta):
            logging.warning(f"{_text(qubit)}{_BAD[0]}{_text(beta_offset if final_beta is None else final_beta)}{_BAD[1]}")
            continue
        update_dict[f"gate.R.{qubit}.params.beta"] = final_beta
        logging.info(
            f"Drag更新 | 比特：{_text(qubit)} | 原始beta：{0.0:.6e} | 偏差：{_render(beta_offset, '.6e')}"
            f" | 最终beta：{_render(final_beta, '.6e')} | 置信度：{_render(best_conf, '.2f')}"
        )
    return update_dict


def s21_update(data_converted, result, file_idx=0, conf_threshold=0.7):
    return _best_candidate(
        data_converted, result, file_idx, conf_threshold, "S21PEAK", "S21",
        ("peaks", "confs", "freqs_list"), ("valleys_idx", "valleys_confs", "valleys_freqs"),
        _select(2, 1), " 无有效S21波谷数据", lambda b: 4432000000.0 + b,
        lambda q: f"gate.Measure.{q}.params.frequency",
        lambda q, b, c, v: f"S21更新 | 比特：{_text(q)} | 原始读取腔频率：{4432000000.0 * 1e-09:.4f} GHz | 新读取腔频率：{_render_times(v, 1e-09, '.4f')} GHz | 置信度：{_render(c, '.2f')}",
    )


def spectrum_update(data_converted, result, file_idx=0, conf_threshold=0.7, top_n=3):
    return _best_candidate(
        data_converted, result, file_idx, conf_threshold, "SPECTRUM", "SPECTRUM",
        ("peaks_list", "confidences_list"), ("peaks_list", "confidences_list"), _select(0, 1),
        " 无有效峰值", lambda b: b, lambda q: f"gate.R.{q}.params.frequency",
        lambda q, b, c, v: f"SPECTRUM更新 | 比特：{_text(q)} | 原始频率：{4100000000.0 * 1e-09:.4f} GHz | 新频率：{_render_times(b, 1e-09, '.4f')} GHz | 置信度：{_render(c, '.2f')}",
        early=True,
    )


def rabi_update(data_converted, result, file_idx=0, conf_threshold=0.7):
    return _best_candidate(
        data_converted, result, file_idx, conf_threshold, "Rabi", "Rabi", ("peaks", "confs"),
        ("peaks_list", "confs_list"), _select(0, 1), None, lambda b: b,
        lambda q: f"gate.R.{q}.params.amp",
        lambda q, b, c, v: f"Rabi更新 | 比特{_text(q)} | 最佳峰值：{_render(b, '.5f')} | 置信度：{_render(c, '.4f')} | 最终AMP：{_render(b, '.5f')}",
        status=True,
    )


def delta_update(data_converted, result, file_idx=0, conf_threshold=0.7):
    return _best_candidate(
        data_converted, result, file_idx, conf_threshold, "Delta", "Delta", ("params", "confs"),
        ("params", "confs"), None, " 无有效谷值点", lambda b: b,
        lambda q: f"gate.R.{q}.params.delta",
        lambda q, b, c, v: f"Delta更新 | 比特：{_text(q)} | 谷值位置：{_render(b, '.5f')} | 置信度：{_render(c, '.4f')} | 原始delta：{0.1:.5f} | 最终delta：{_render(b, '.5f')}",
        delta=True,
    )


def ramsey_update(data_converted, result, file_idx=0, conf_threshold=0.8, rotate_freq=2000000.0):
    update_dict = {}
    if not validate_numeric_range(rotate_freq, 0, float("inf"), "rotate_freq"):
        return update_dict
    file_result = validate_result(result, file_idx, "Ramsey")
    if file_result is None:
        return update_dict
    if file_result.get("status") != "success":
        logging.error(f"第{_text(file_idx)}个文件拟合失败，status={_text(file_result.get('status'))}")
        return update_dict
    params_list = file_result.get("params_list", [])
    r2_list = file_result.get("r2_list", [])
    qubits = _qubits(data_converted)
    for idx, qubit in enumerate(qubits):
        if not validate_list_bounds(idx, {"params_list": params_list, "r2_list": r2_list}, qubit, "Ramsey"):
            continue
        params = params_list[idx]
        r2 = r2_list[idx]
        below = _gate(qubit, r2, conf_threshold)
        if below is None:
            continue
        if below:
            logging.warning(f"{_text(qubit)} 拟合优度R²{_render(r2, '.4f')} < {_text(conf_threshold)}，跳过更新")
            continue
        try:
            w = params[3]
        except (IndexError, ValueError):
            w = None
        if w is None or not _real(w):
            logging.error(f"{_text(qubit)} 拟合参数格式错误，无法提取w | params={_text(params)}")
            continue
        logging.info(f"{_text(qubit)} 拟合参数 | w={_render(w, '.2e')}rad/s")
        if w <= 0:
            logging.warning(f"{_text(qubit)} 参数物理异常 | w={_render(w, '.2e')}rad/s | 跳过更新")
            continue
        f_actual = w / (2 * np.pi)
        f_diff = np.abs(f_actual) - rotate_freq
        param_key = f"gate.R.{qubit}.params.frequency"
        final_freq = 4000000000.0 + f_diff
        if not _real_finite(final_freq):
            logging.warning(f"{_text(qubit)} 参数物理异常 | w={_render(w, '.2e')}rad/s | 跳过更新")
            continue
        update_dict[param_key] = final_freq
        logging.info(
            f"Ramsey更新 | 比特：{_text(qubit)} | 实际进动频率：{_render_divided(f_actual, 1000000.0, '.6f')}MHz | "
            f"频率偏差：{_render_divided(f_diff, 1000.0, '.3f')}kHz | 原始频率：{4000000000.0 / 1000000000.0:.8f}GHz | "
            f"最终频率：{_render_divided(final_freq, 1000000000.0, '.8f')}GHz | 拟合优度：R²={_render(r2, '.4f')}"
        )
    return update_dict
