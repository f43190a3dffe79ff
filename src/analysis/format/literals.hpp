// Texts of the converters: messages, log pieces and docstrings, UTF-8.
#pragma once

namespace orvane::format::lit {

inline constexpr const char* kEmptyName = "量子比特名不能为空";
inline constexpr const char* kKwIqavgIqPop =
    "未检测到有效数据关键词（iq_avg/iq/"
    "population），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr const char* kSsLog = "singleshot | qubit=";
inline constexpr const char* kLogKey = " | key=";
inline constexpr const char* kLogShape = " | shape=";
inline constexpr const char* kSsNdimA = "singleshot数据需要至少3维数组（当前";
inline constexpr const char* kSsNdimB = "数据维度：";
inline constexpr const char* kSsNdimC = "），数据形状：";
inline constexpr const char* kSsNdimD = "，请确认数据格式是否符合要求";
inline constexpr const char* kSsS0 = "singleshot数据格式不符合服务器要求：s0应为1维数组，实际为";
inline constexpr const char* kDimShape = "维，形状";
inline constexpr const char* kSsS1 = "singleshot数据格式不符合服务器要求：s1应为1维数组，实际为";
inline constexpr const char* kSsDoc =
    "\n    将morvik格式数据转换为plenvik所需格式\n    Args:\n        result (dict): "
    "原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: "
    "符合服务器要求的格式数据\n    ";
inline constexpr const char* kPsNoAmp = "数据中缺少 amp 轴，当前轴: ";
inline constexpr const char* kPsNoFreq = "数据中缺少 freq 轴，当前轴: ";
inline constexpr const char* kPsAxes1d = "轴需为一维数组";
inline constexpr const char* kPsNdimA = "iq_avg维度不符合预期: ";
inline constexpr const char* kPsNdimB = "，仅支持3维多比特数据 (m, n, k)（k=比特数）";
inline constexpr const char* kPsPower = "abs_s点数需与power轴一致";
inline constexpr const char* kPsFreq = "abs_s点数需与freq轴一致";
inline constexpr const char* kPsDoc =
    "\n    将morvik格式数据转换为plenvik所需格式\n    适配多比特场景：iq_avg最后一维为比特索引\n   "
    " Args:\n    result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        "
    "dict: 符合服务器要求的格式数据\n    ";
inline constexpr const char* kRbNoMeta = "rb数据缺少meta/data字段";
inline constexpr const char* kRbNoQubits = "rb数据缺少qubits定义";
inline constexpr const char* kRbNoCycle = "rb数据缺少cycle轴定义";
inline constexpr const char* kRbXNdim = "rb数据格式不符合要求：x_array应为1维数组，实际为";
inline constexpr const char* kRbSignal = "rb仅支持population数据，当前signal=";
inline constexpr const char* kRbNoPop = "rb数据缺少population字段";
inline constexpr const char* kRbPopNdim =
    "rb数据格式不符合服务器要求：population至少为3维数组，实际为";
inline constexpr const char* kRbCycleA = "cycle 长度 ";
inline constexpr const char* kRbCycleB = " 与 population 点数 ";
inline constexpr const char* kRbCycleC = " 不匹配";
inline constexpr const char* kRbQubitA = "qubit 数量不匹配：数据维度 ";
inline constexpr const char* kRbQubitB = " vs meta qubits ";
inline constexpr const char* kRbGates = "rb数据格式不符合服务器要求：gate组数应为1或2，实际为";
inline constexpr const char* kRbDoc =
    "\n    将morvik格式RB数据转换为plenvik所需格式\n    Args:\n        result (dict): "
    "原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: "
    "符合服务器要求的格式数据 {\"image\": {qubit_name: [x_array, [y_main, y_ref]]}}\n    ";

}  // namespace orvane::format::lit
