"""Plain-Python form of the delay-scan converters (`t1fit_convert`, `t2fit_convert`):
the same numpy calls, checks and log calls in the same order, each module-level name
looked up at its use. The benchmark runs it side by side with the native converters."""

import logging

import numpy as np

_EMPTY_NAME = "量子比特名不能为空"
_KEYS = "未检测到有效数据关键词（population/iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: "
_FORMAT = "数据格式不符合服务器要求："


def _delay_convert(result, tag):
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError(_EMPTY_NAME)
        if "delay" not in result["meta"]["axis"]:
            raise ValueError(f"{tag}数据缺少delay轴定义")
        delay_array = np.array(result["meta"]["axis"]["delay"]["def"], dtype=np.float64)
        data_dict = result["data"]
        matched_key = None
        for key in ("population", "iq_avg", "iq"):
            if key in data_dict:
                matched_key = key
                raw_data = np.array(data_dict[key])
                break
        if matched_key is None:
            raise ValueError(f"{_KEYS}{list(data_dict.keys())}")
        if raw_data.ndim == 2:
            raw = np.array(raw_data[:, index])
        elif raw_data.ndim == 3:
            raw = np.array(raw_data[:, :, index])
        else:
            raw = np.array(raw_data)
        logging.info(f"{tag} | qubit={qubit_name} | key={matched_key} | shape={raw.shape}")
        if matched_key == "population":
            population = raw.astype(np.float64)
        else:
            if matched_key == "iq" and raw.ndim == 2:
                raw = raw[:, 0]
                logging.info(f"{tag} | qubit={qubit_name} | iq 2维数据剔除最后维后形状：{raw.shape}")
            population = np.abs(raw.astype(np.complex64))
        if delay_array.ndim != 1:
            raise ValueError(
                f"{tag}{_FORMAT}delay_array应为1维数组，实际为{delay_array.ndim}维，形状{delay_array.shape}"
            )
        if population.ndim != 1:
            raise ValueError(
                f"{tag}{_FORMAT}population应为1维数组，实际为{population.ndim}维，形状{population.shape}"
            )
        if population.shape[0] != delay_array.shape[0]:
            raise ValueError(
                f"{tag}{_FORMAT}population的第0维长度({population.shape[0]})"
                f"需与delay_array的第0维长度({delay_array.shape[0]})一致"
            )
        data_formated["image"][qubit_name] = (delay_array, population)
    return data_formated


def t1fit_convert(result):
    return _delay_convert(result, "t1fit")


def t2fit_convert(result):
    return _delay_convert(result, "t2fit")
