"""Plain-Python form of `singleshot_convert`: the same numpy calls, checks and
log calls in the same order, each module-level name looked up at its use.
The benchmark runs it side by side with the native converter."""

import logging

import numpy as np

_KEYWORDS = ("iq_avg", "iq", "population")


def singleshot_convert(result):
    """
    将morvik格式数据转换为plenvik所需格式
    Args:
        result (dict): 原始实验数据字典（需包含meta/data核心字段）
    Returns:
        dict: 符合服务器要求的格式数据
    """
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError('量子比特名不能为空')
        data_dict = result["data"]
        for key in _KEYWORDS:
            if key in data_dict:
                matched_key = key
                raw = np.array(data_dict[matched_key])
                break
        else:
            raise ValueError('未检测到有效数据关键词（iq_avg/iq/population），请确认数据中的实际关键词名称。当前可用关键词: ' + format(list(data_dict.keys())))
        logging.info(
            'singleshot | qubit=' + format(qubit_name) + ' | key=' + format(matched_key)
            + ' | shape=' + format(raw.shape)
        )
        if raw.ndim < 3:
            raise ValueError(
                'singleshot数据需要至少3维数组（当前' + format(matched_key) + '数据维度：' + format(raw.ndim)
                + '），数据形状：' + format(raw.shape) + '，请确认数据格式是否符合要求'
            )
        s0 = np.array(raw[0, :, index], dtype=np.complex64)
        s1 = np.array(raw[1, :, index], dtype=np.complex64)
        if s0.ndim != 1:
            raise ValueError('singleshot数据格式不符合服务器要求：s0应为1维数组，实际为' + format(s0.ndim) + '维，形状' + format(s0.shape))
        if s1.ndim != 1:
            raise ValueError('singleshot数据格式不符合服务器要求：s1应为1维数组，实际为' + format(s1.ndim) + '维，形状' + format(s1.shape))
        data_formated["image"][qubit_name] = (s0, s1)
    return data_formated
