"""Plain-Python form of the single-shot, multi-peak and power-shift updaters: the same
steps, checks, log calls and texts in the same order, each module-level name looked up
at its use. The benchmark runs it side by side with the native updaters."""

import logging

import numpy as np

from reference_update import _BAD, _fails_gate, _gate, _meets_gate, _qubits, _real_finite, _render, _text
from reference_update import validate_numeric_range, validate_result

_DEFAULT_NAMES = ["Q1", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7", "Q8", "Q9", "Q10", "Q11", "Q12", "Q13"]


def singleshot_update(data_converted, result, file_idx=0, visibility_threshold=0.1):
    update_dict = {}
    file_result = validate_result(result, file_idx, "Scatter")
    if file_result is None:
        return update_dict
    threshold_list = file_result.get("threshold_list", [])
    sep_score_list = file_result.get("sep_score_list", [])
    phi_list = file_result.get("phi_list", [])
    qubits = _qubits(data_converted)
    if not qubits:
        logging.error("data_converted无有效比特列表")
        return update_dict
    if not sep_score_list or not phi_list:
        logging.warning(
            f"参数列表为空 | sep_score:{len(sep_score_list)}, phi:{len(phi_list)}, "
            f"threshold:{len(threshold_list)}, 比特数:{len(qubits)}"
        )
        return update_dict
    for idx, q in enumerate(qubits):
        if idx >= len(sep_score_list) or idx >= len(phi_list):
            logging.warning(f"比特{_text(q)}无匹配的Scatter参数（索引{idx}越界），跳过更新")
            continue
        sep_score = sep_score_list[idx]
        phi = phi_list[idx]
        threshold = threshold_list[idx] if idx < len(threshold_list) else None
        # the values written (1 - score, float(phi), float(threshold)) are the ones checked
        pgpe = None
        if isinstance(sep_score, (int, float)) and 0 <= sep_score <= 1 and np.isfinite(sep_score):
            pgpe = [1 - sep_score, 1 - sep_score]
        if pgpe is None or not all(map(_real_finite, pgpe)):
            logging.warning(f"比特{_text(q)}分离度无效：{_text(sep_score)}，跳过更新")
            continue
        if _fails_gate(sep_score, visibility_threshold):
            logging.warning(f"比特{_text(q)}分离度{_render(sep_score, '.4f')} < {_text(visibility_threshold)}，跳过更新")
            continue
        phi_value = float(phi) if isinstance(phi, (int, float)) and np.isfinite(phi) else None
        if phi_value is None or not _real_finite(phi_value):
            logging.warning(f"比特{_text(q)}phi参数无效：{_text(phi)}，跳过更新")
            continue
        param_prefix = f"gate.Measure.{q}.params"
        threshold_value = None
        if threshold is not None and isinstance(threshold, (int, float)) and np.isfinite(threshold):
            threshold_value = float(threshold)
        written = threshold_value is not None and _real_finite(threshold_value)
        if written:
            update_dict[param_prefix + ".threshold"] = threshold_value
        update_dict[param_prefix + ".phi"] = phi_value
        update_dict[param_prefix + ".signal"] = "state"
        update_dict[param_prefix + ".PgPe"] = pgpe
        log_msg = f"Scatter更新 | 比特：{q} | 分离度：{_render(sep_score, '.4f')} | Phi：{_render(phi, '.5f')}"
        if written:
            log_msg += f" | 阈值：{_render(threshold, '.5f')}"
        logging.info(log_msg)
    updated_qubits = len({key.split(".")[2] for key in update_dict}) if update_dict else 0
    logging.info(
        f"Scatter参数更新完成 | 总计更新{len(update_dict)}个参数 | 涉及{updated_qubits}个比特"
        f"（总比特数：{len(qubits)}）"
    )
    return update_dict


def _ghz(freq):
    try:
        quotient = freq / 1000000000
    except Exception:  # too large for a float: a huge int
        return _text(freq)
    return _render(quotient, ".2f")


def s21multi_update(result, file_idx=0, conf_threshold=0.8, top_n=13, MIN_FREQ=5000000000,
                    MAX_FREQ=7000000000, qubits_lists=_DEFAULT_NAMES):
    update_dict = {}
    if not isinstance(qubits_lists, list) or not qubits_lists:
        logging.error("qubits_lists无效或为空，无法执行更新")
        return update_dict
    if not validate_numeric_range(conf_threshold, 0, 1, "conf_threshold"):
        return update_dict
    if not isinstance(top_n, int) or top_n <= 0:
        logging.error(f"top_n无效：{_text(top_n)}，必须为正整数")
        return update_dict
    logging.info("开始执行S21多峰更新")
    s21_res = validate_result(result, file_idx, "S21multi_scan")
    if s21_res is None:
        return update_dict
    if s21_res.get("status") != "success":
        logging.error(f"文件索引{_text(file_idx)}分析失败（status={_text(s21_res.get('status'))}），跳过更新")
        return update_dict
    peaks = s21_res.get("peaks", [])
    confs = s21_res.get("confs", [])
    freqs_list = s21_res.get("freqs_list", [])
    for value in (peaks, confs, freqs_list):
        if not isinstance(value, list) or not value or not isinstance(value[0], list):
            logging.warning("peaks/confs/freqs_list格式错误或为空，跳过更新")
            return update_dict
    peak_conf_freq = list(zip(peaks[0], confs[0], freqs_list[0]))
    logging.info(f"有效数据数量：{len(peak_conf_freq)}")
    valid_data = []
    for idx, (p, c, f) in enumerate(peak_conf_freq):
        conf_valid = isinstance(c, (int, float)) and _meets_gate(c, conf_threshold)
        freq_is_number = isinstance(f, (int, float)) and not isinstance(f, bool)  # a bool is no frequency
        freq_in_range = freq_is_number and MIN_FREQ <= f <= MAX_FREQ
        if freq_is_number and not freq_in_range:
            if f < MIN_FREQ:
                logging.error(f"第{idx}个峰值数据异常：频率＜5GHz → 峰值位置{_text(p)}，频率{_ghz(f)} GHz（合理范围5~7GHz）")
            else:
                logging.error(f"第{idx}个峰值数据异常：频率＞7GHz → 峰值位置{_text(p)}，频率{_ghz(f)} GHz（合理范围5~7GHz）")
        if conf_valid and freq_is_number and freq_in_range:
            valid_data.append((p, c, f))
    if not valid_data:
        logging.warning(f"无置信度≥{_text(conf_threshold)}且频率在5~7GHz范围内的有效峰值，跳过更新")
        return update_dict
    max_n = min(top_n, len(qubits_lists), len(valid_data))
    valid_data = sorted(valid_data[:max_n], key=lambda x: x[2])
    for idx, (peak, conf, freq) in enumerate(valid_data):
        qubit = qubits_lists[idx]
        param_key = f"gate.R.{qubit}.params.freq_{idx}"
        if not _real_finite(freq):  # never written
            logging.warning(f"{_text(qubit)}{_BAD[0]}{_text(freq)}{_BAD[1]}")
            continue
        update_dict[param_key] = freq
        logging.info(
            f"更新{qubit}频率 | 序号{idx} | 峰值位置{_render(peak, '.0f')} | 置信度{_render(conf, '.6f')} | "
            f"频率{_ghz(freq)} GHz（按频率升序赋值）"
        )
    logging.info(f"S21mulit更新完成，共更新{len(update_dict)}个频率参数")
    return update_dict


def _amplitudes(keypoints):
    try:
        points = iter(keypoints)
    except TypeError:
        return []
    return [
        kp[1]
        for kp in points
        if isinstance(kp, list) and len(kp) >= 2 and isinstance(kp[1], (int, float)) and kp[1] >= 0
    ]


def powershift_update(data_converted, result, file_idx=0, conf_threshold=0.5, base_amp=0.05):
    update_dict = {}
    file_result = validate_result(result, file_idx, "PowerShift")
    if file_result is None:
        return update_dict
    q_list = file_result.get("q_list", [])
    confs = file_result.get("confs", [])
    keypoints_list = file_result.get("keypoints_list", [])
    if not q_list:
        logging.warning("无有效比特列表，跳过AMP更新")
        return update_dict
    if len(keypoints_list) != len(q_list) or len(confs) != len(q_list):
        logging.error("比特列表/置信度/关键点数量不匹配，跳过更新")
        return update_dict
    image_dict = data_converted.get("image", {})
    image_names = list(image_dict.keys()) if isinstance(image_dict, dict) else []
    for idx, qubit in enumerate(q_list):
        conf = confs[idx]
        below = _gate(qubit, conf, conf_threshold)
        if below is None:
            continue
        if below:
            logging.warning(f"{_text(qubit)} 置信度{_render(conf, '.4f')} < {_text(conf_threshold)}，跳过更新")
            continue
        valid_keypoints = _amplitudes(keypoints_list[idx])
        valid_point_count = len(valid_keypoints)
        if valid_point_count < 2:
            logging.warning(f"{_text(qubit)} 检测到{valid_point_count}个有效点，跳过更新")
            continue
        if valid_point_count == 3:
            inflection_amp = np.mean(valid_keypoints[:2])
            logging.debug(f"{_text(qubit)} 检测到3个有效点，取前2个点平均值")
        else:
            inflection_amp = np.mean(valid_keypoints)
            logging.warning(f"{_text(qubit)} 检测到{valid_point_count}个有效点，取所有点平均值")
        target_amp = inflection_amp
        if target_amp > 0.9 or target_amp < 0.01:
            logging.warning(f"{_text(qubit)} 目标AMP{_render(target_amp, '.4f')} 超出合理范围，使用经验值{_text(base_amp)}")
            target_amp = base_amp
        if not _real_finite(target_amp):
            logging.warning(f"{_text(qubit)}{_BAD[0]}{_text(target_amp)}{_BAD[1]}")
            continue
        final_qubit_name = image_names[idx] if idx < len(image_names) else qubit
        update_dict[f"gate.R.{final_qubit_name}.params.amp"] = target_amp
        logging.info(
            f"PowerShift更新 | 比特：{final_qubit_name} | 置信度：{_render(conf, '.4f')} | "
            f"inflection_amp：{_render(inflection_amp, '.4f')} | 目标AMP：{_render(target_amp, '.4f')}"
        )
    logging.info(f"PowerShift AMP更新完成，共更新{len(update_dict)}个比特")
    return update_dict

