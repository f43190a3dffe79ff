"""Plain-Python counterparts of the S21, S21-versus-flux, DRAG and spectrum converters.

Each function makes the same numpy and scipy calls, in the same order, with the same checks
and the same logging calls as the native converter of the same name in
``orvane.analysis.format``.  They serve the benchmarks (bench/) as the bare loop that the
native converters are measured against, and the tests (tests/) as a second opinion.

This file lives outside the package on purpose: it is loaded by path, never imported as a
part of ``orvane``.
"""

import logging

import numpy as np
import scipy
import scipy.signal  # noqa: F401  (detrend is reached as scipy.signal.detrend)

_EMPTY_NAME = "量子比特名不能为空"
_FREQ_MISSING = "数据缺少freq定义"
_KEYS_IQ = "未检测到有效数据关键词（iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: "
_KEYS_IQ_POP = "未检测到有效数据关键词（iq_avg/population/iq），请确认数据中的实际关键词名称。当前可用关键词: "
_KEYS_POP_IQ = "未检测到有效数据关键词（population/iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: "


def _s21_one(result, tag, index, qubit_name):
    if "freq" not in result["meta"]["axis"]:
        raise ValueError(_FREQ_MISSING)
    x_array = np.array(result["meta"]["axis"]["freq"]["def"], dtype=np.float64)
    data_dict = result["data"]
    matched_key = None
    for key in ("iq_avg", "iq"):
        if key in data_dict:
            matched_key = key
            raw_data = np.array(data_dict[key])
            break
    if matched_key is None:
        raise ValueError(f"{_KEYS_IQ}{list(data_dict.keys())}")
    if raw_data.ndim == 2:
        raw = np.array(raw_data[:, index])
    elif raw_data.ndim == 3:
        raw = np.array(raw_data[:, :, index])
        if matched_key == "iq":
            raw = np.array(raw[:, 0])
            logging.info(f"{tag} | qubit={qubit_name} | iq 2维数据剔除最后维后形状：{raw.shape}")
    else:
        raw = np.array(raw_data)
    logging.info(f"{tag} | qubit={qubit_name} | key={matched_key} | shape={raw.shape}")
    iq_avg = raw.astype(np.complex64)
    amp = np.abs(iq_avg)
    phi = scipy.signal.detrend(np.unwrap(np.angle(iq_avg)), type="linear")
    if x_array.ndim != 1:
        raise ValueError(f"{tag}数据格式不符合服务器要求：x_array应为1维数组，实际为{x_array.ndim}维，形状{x_array.shape}")
    if iq_avg.ndim != 1:
        raise ValueError(f"{tag}数据格式不符合服务器要求：iq_avg应为1维数组，实际为{iq_avg.ndim}维，形状{iq_avg.shape}")
    if amp.shape[0] != x_array.shape[0]:
        raise ValueError(
            f"{tag}数据格式不符合服务器要求：amp的第0维长度({amp.shape[0]})需与x_array的第0维长度({x_array.shape[0]})一致"
        )
    return (x_array, amp, phi)


def s21_convert(result):
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError(_EMPTY_NAME)
        data_formated["image"][qubit_name] = _s21_one(result, "s21", index, qubit_name)
    return data_formated


def nns21_convert(result):
    return s21_convert(result)


def s21mulit_convert(result):
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    qubit_name = qubits[0]
    if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
        raise AssertionError(_EMPTY_NAME)
    data_formated["image"][qubit_name] = _s21_one(result, "s21multi", 0, qubit_name)
    return data_formated


def drag_convert(result):
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError(_EMPTY_NAME)
        if "lamb" not in result["meta"]["axis"]:
            raise ValueError("drag数据缺少LAMB轴定义")
        x = np.array(result["meta"]["axis"]["lamb"]["def"], dtype=np.float64)
        data_dict = result["data"]
        matched_key = None
        for key in ("population", "iq_avg", "iq"):
            if key in data_dict:
                matched_key = key
                raw_data = np.array(data_dict[key])
                break
        if matched_key is None:
            raise ValueError(f"{_KEYS_POP_IQ}{list(data_dict.keys())}")
        if raw_data.ndim == 3:
            raw = np.array(raw_data[:, :, index])
        else:
            raw = np.array(raw_data)
        logging.info(f"drag | qubit={qubit_name} | key={matched_key} | shape={raw.shape}")
        if matched_key == "population":
            y0y1 = raw.astype(np.float64)
        else:
            y0y1 = np.abs(raw.astype(np.complex64)).astype(np.float64)
        if x.ndim != 1:
            raise ValueError(f"drag数据格式不符合服务器要求：x应为1维数组，实际为{x.ndim}维，形状{x.shape}")
        if y0y1.ndim != 2:
            raise ValueError(f"drag数据格式不符合服务器要求：y0y1应为2维数组，实际为{y0y1.ndim}维，形状{y0y1.shape}")
        if y0y1.shape[1] != x.shape[0]:
            raise ValueError(f"drag数据格式不符合服务器要求：y0y1的第1维长度({y0y1.shape[1]})需与x的第0维长度({x.shape[0]})一致")
        data_formated["image"][qubit_name] = (x, y0y1)
    return data_formated


def s21vsflux_convert(result):
    tag = "s21vsflux"
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError(_EMPTY_NAME)
        if "freq" not in result["meta"]["axis"]:
            raise ValueError("s21vsflux数据缺少freq轴定义")
        volt = np.array(result["meta"]["axis"]["freq"]["def"], dtype=np.float64)
        if "read_bias" not in result["meta"]["axis"]:
            raise ValueError("s21vsflux数据缺少read_bias轴定义")
        freq = np.array(result["meta"]["axis"]["read_bias"]["def"], dtype=np.float64)
        data_dict = result["data"]
        matched_key = None
        for key in ("iq_avg", "iq"):
            if key in data_dict:
                matched_key = key
                raw_data = np.array(data_dict[key])
                break
        if matched_key is None:
            raise ValueError(f"{_KEYS_IQ}{list(data_dict.keys())}")
        if raw_data.ndim == 3:
            raw = np.array(raw_data[:, :, index])
        else:
            raw = np.array(raw_data)
        logging.info(f"{tag} | qubit={qubit_name} | key={matched_key} | shape={raw.shape}")
        s = np.abs(raw.astype(np.complex64))
        if volt.ndim != 1:
            raise ValueError(f"{tag}数据格式不符合服务器要求：volt应为1维数组，实际为{volt.ndim}维，形状{volt.shape}")
        if freq.ndim != 1:
            raise ValueError(f"{tag}数据格式不符合服务器要求：freq应为1维数组，实际为{freq.ndim}维，形状{freq.shape}")
        if s.ndim != 2:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s应为2维数组，实际为{s.ndim}维，形状{s.shape}")
        if s.shape[0] != freq.shape[0]:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s的第0维长度({s.shape[0]})需与freq的第0维长度({freq.shape[0]})一致")
        if s.shape[1] != volt.shape[0]:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s的第1维长度({s.shape[1]})需与volt的第0维长度({volt.shape[0]})一致")
        data_formated["image"][qubit_name] = (volt, freq, s)
    return data_formated


def nns21vsflux_convert(result):
    return s21vsflux_convert(result)


def _spectrum2d(result, tag):
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError(_EMPTY_NAME)
        if "freq" not in result["meta"]["axis"]:
            raise ValueError(f"{tag}数据缺少freq轴定义")
        freq = np.array(result["meta"]["axis"]["freq"]["def"], dtype=np.float64)
        if "bias" not in result["meta"]["axis"]:
            raise ValueError(f"{tag}数据缺少bias轴定义")
        bias = np.array(result["meta"]["axis"]["bias"]["def"], dtype=np.float64)
        data_dict = result["data"]
        matched_key = None
        for key in ("iq_avg", "population", "iq"):
            if key in data_dict:
                matched_key = key
                raw_data = np.array(data_dict[key])
                break
        if matched_key is None:
            raise ValueError(f"{_KEYS_IQ_POP}{list(data_dict.keys())}")
        if raw_data.ndim == 3:
            raw = np.array(raw_data[:, :, index])
        else:
            raw = np.array(raw_data)
        logging.info(f"{tag} | qubit={qubit_name} | key={matched_key} | shape={raw.shape}")
        if matched_key == "population":
            s = raw.astype(np.float64)
        else:
            s = raw.astype(np.complex64)
        if freq.ndim != 1:
            raise ValueError(f"{tag}数据格式不符合服务器要求：freq应为1维数组，实际为{freq.ndim}维，形状{freq.shape}")
        if bias.ndim != 1:
            raise ValueError(f"{tag}数据格式不符合服务器要求：bias应为1维数组，实际为{bias.ndim}维，形状{bias.shape}")
        if s.ndim != 2:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s应为2维数组，实际为{s.ndim}维，形状{s.shape}")
        if s.shape[0] != bias.shape[0]:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s的第0维长度({s.shape[0]})需与bias的第0维长度({bias.shape[0]})一致")
        if s.shape[1] != freq.shape[0]:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s的第1维长度({s.shape[1]})需与freq的第0维长度({freq.shape[0]})一致")
        data_formated["image"][qubit_name] = (s.T, bias, freq)
    return data_formated


def nnspectrum2d_convert(result):
    return _spectrum2d(result, "nnspectrum2d")


def spectrum2d_convert(result):
    return _spectrum2d(result, "spectrum2d")


def nnspectrum_convert(result):
    tag = "nnspectrum"
    qubits = result["meta"]["other"]["qubits"]
    data_formated = {"image": {}}
    for index, qubit_name in enumerate(qubits):
        qubit_name = qubit_name.strip()
        if not (isinstance(qubit_name, str) and len(qubit_name) > 0):
            raise AssertionError(_EMPTY_NAME)
        if "freq" not in result["meta"]["axis"]:
            raise ValueError("nnspectrum数据缺少freq轴定义")
        freq_key = "$gate.R." + qubit_name + ".params.frequency"
        freq_record = result["meta"]["axis"]["freq"]
        freq_def = freq_record["def"]
        freq = np.array(freq_record.get(freq_key, freq_def), dtype=np.float64)
        data_dict = result["data"]
        matched_key = None
        for key in ("iq_avg", "population", "iq"):
            if key in data_dict:
                matched_key = key
                raw_data = np.array(data_dict[key])
                break
        if matched_key is None:
            raise ValueError(f"{_KEYS_IQ_POP}{list(data_dict.keys())}")
        if raw_data.ndim == 2:
            raw = np.array(raw_data[:, index])
        elif raw_data.ndim == 3:
            raw = np.array(raw_data[:, :, index])
        else:
            raw = np.array(raw_data)
        logging.info(f"{tag} | qubit={qubit_name} | key={matched_key} | shape={raw.shape}")
        if matched_key == "population":
            s = raw.astype(np.float64)
        else:
            if matched_key == "iq" and raw.ndim == 2:
                raw = raw[:, 0]
                logging.info(f"{tag} | qubit={qubit_name} | iq 2维数据剔除最后维后形状：{raw.shape}")
            s = np.abs(raw.astype(np.complex64))
        if freq.ndim != 1:
            raise ValueError(f"{tag}数据格式不符合服务器要求：freq应为1维数组，实际为{freq.ndim}维，形状{freq.shape}")
        if s.ndim != 1:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s应为1维数组，实际为{s.ndim}维，形状{s.shape}")
        if s.shape[0] != freq.shape[0]:
            raise ValueError(f"{tag}数据格式不符合服务器要求：s的第0维长度({s.shape[0]})需与freq的第0维长度({freq.shape[0]})一致")
        data_formated["image"][qubit_name] = [freq, s]
    return data_formated


def spectrum_convert(result):
    return nnspectrum_convert(result)
