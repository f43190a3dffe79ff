// The fixed texts of the converters: exception messages, the pieces of their
// log lines and the docstrings, UTF-8, byte for byte. Every converter takes its
// texts from here; nothing else in this folder spells a message.
#pragma once

namespace orvane::fmt::lit {

// clang-format off
inline constexpr char kBlankName[] = "量子比特名不能为空";
// The parenthesised list in each keyword text follows the order of the keywords list of the
// converter that uses it: nnspectrum and rabicos pair {"iq_avg", "population", "iq"} with
// kKeywordsIqAvgPopulationIq, and powershift pairs {"iq_avg", "iq", "population"} with
// kKeywordsIqAvgIqPopulation. Each ends in a colon and a space, so whatever the message appends
// follows it directly.
inline constexpr char kKeywordsPopulationIqAvgIq[] = "未检测到有效数据关键词（population/iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kKeywordsIqAvgIq[] = "未检测到有效数据关键词（iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kKeywordsIqAvgIqPopulation[] = "未检测到有效数据关键词（iq_avg/iq/population），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kKeywordsIqAvgPopulationIq[] = "未检测到有效数据关键词（iq_avg/population/iq），请确认数据中的实际关键词名称。当前可用关键词: ";
// Goes between the dimension count and the shape in a dimension message, as rb does: kRbDimXArray,
// then ndim(x_array), then this text, then shape(x_array).
inline constexpr char kDimMid[] = "维，形状";
// Ends with a close parenthesis, closing the open parenthesis that a length text such as
// kNnspectrumLenS ends with.
inline constexpr char kLenEnd[] = ")一致";
// Log-line pieces that come after the shape log. The middle-axis text fits the three-axis case
// that rabicos sets with ndim 3 and middle true.
inline constexpr char kIqMiddleDropped[] = " | iq 3维数据剔除中间维后形状：";
// The last-axis text fits the two-axis case that nnspectrum sets with ndim 2 and middle false.
inline constexpr char kIqLastDropped[] = " | iq 2维数据剔除最后维后形状：";
// Every family runs in the same order: a missing-axis text, then dimension texts ending in "实际为"
// ahead of the count, then a length text ending in an open parenthesis.
inline constexpr char kT1fitMissingDelay[] = "t1fit数据缺少delay轴定义";
inline constexpr char kT1fitDimDelayArray[] = "t1fit数据格式不符合服务器要求：delay_array应为1维数组，实际为";
inline constexpr char kT1fitDimPopulation[] = "t1fit数据格式不符合服务器要求：population应为1维数组，实际为";
inline constexpr char kT1fitLenPopulation[] = "t1fit数据格式不符合服务器要求：population的第0维长度(";
inline constexpr char kT2fitMissingDelay[] = "t2fit数据缺少delay轴定义";
inline constexpr char kT2fitDimDelayArray[] = "t2fit数据格式不符合服务器要求：delay_array应为1维数组，实际为";
inline constexpr char kT2fitDimPopulation[] = "t2fit数据格式不符合服务器要求：population应为1维数组，实际为";
inline constexpr char kT2fitLenPopulation[] = "t2fit数据格式不符合服务器要求：population的第0维长度(";
// Shared by the t1fit and t2fit length texts. It closes one parenthesis and opens the next, so the
// second length sits between it and kLenEnd.
inline constexpr char kMidDelayArray[] = ")需与delay_array的第0维长度(";
// optpipulse and delta check the first axis of waveforms, not axis 0, against x_array.
inline constexpr char kOptpipulseMissingAmp[] = "optpipulse数据缺少AMP轴定义";
inline constexpr char kOptpipulseDimWaveforms[] = "optpipulse数据格式不符合服务器要求：waveforms应为2维数组，实际为";
inline constexpr char kOptpipulseDimXArray[] = "optpipulse数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char kOptpipulseLenWaveforms[] = "optpipulse数据格式不符合服务器要求：waveforms的第1维长度(";
inline constexpr char kDeltaMissingAmp[] = "delta数据缺少AMP轴定义";
inline constexpr char kDeltaDimWaveforms[] = "delta数据格式不符合服务器要求：waveforms应为2维数组，实际为";
inline constexpr char kDeltaDimXArray[] = "delta数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char kDeltaLenWaveforms[] = "delta数据格式不符合服务器要求：waveforms的第1维长度(";
// Shared by the optpipulse, delta and s21 families wherever a length is compared with x_array's.
inline constexpr char kMidXArray[] = ")需与x_array的第0维长度(";
inline constexpr char kRabicosMissingAmp[] = "rabicos数据缺少amp轴定义";
inline constexpr char kRabicosDimXArray[] = "rabicos数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char kRabicosDimAmpArray[] = "rabicos数据格式不符合服务器要求：amp_array应为1维数组，实际为";
inline constexpr char kRabicosLenAmpArray[] = "rabicos数据格式不符合服务器要求：amp_array的第0维长度(";
// Head and tail of the assertion in rabicos_entry, with the size of axis 1 of q.raw formatted
// between them.
inline constexpr char kRabicosQubitAxisHead[] = "数据的 qubit 维度 ";
inline constexpr char kRabicosQubitAxisTail[] = " 与 qubits 数量不匹配";
// Carries no experiment name, unlike the other missing-axis texts.
inline constexpr char kMissingFreqFixed[] = "数据缺少freq定义";
inline constexpr char kS21DimXArray[] = "s21数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char kS21DimIqAvg[] = "s21数据格式不符合服务器要求：iq_avg应为1维数组，实际为";
inline constexpr char kS21LenAmp[] = "s21数据格式不符合服务器要求：amp的第0维长度(";
inline constexpr char kS21multiDimXArray[] = "s21multi数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char kS21multiDimIqAvg[] = "s21multi数据格式不符合服务器要求：iq_avg应为1维数组，实际为";
inline constexpr char kS21multiLenAmp[] = "s21multi数据格式不符合服务器要求：amp的第0维长度(";
inline constexpr char kS21vsfluxMissingFreq[] = "s21vsflux数据缺少freq轴定义";
inline constexpr char kS21vsfluxMissingReadBias[] = "s21vsflux数据缺少read_bias轴定义";
inline constexpr char kS21vsfluxDimVolt[] = "s21vsflux数据格式不符合服务器要求：volt应为1维数组，实际为";
inline constexpr char kS21vsfluxDimFreq[] = "s21vsflux数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char kS21vsfluxDimS[] = "s21vsflux数据格式不符合服务器要求：s应为2维数组，实际为";
inline constexpr char kS21vsfluxLenS0[] = "s21vsflux数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char kS21vsfluxLenS1[] = "s21vsflux数据格式不符合服务器要求：s的第1维长度(";
// Shared by nnspectrum, nnspectrum2d, spectrum2d and s21vsflux. nnspectrum passes it with
// kNnspectrumLenS to its len check on the signal's axis 0.
inline constexpr char kMidFreq[] = ")需与freq的第0维长度(";
inline constexpr char kMidVolt[] = ")需与volt的第0维长度(";
inline constexpr char kDragMissingLamb[] = "drag数据缺少LAMB轴定义";
inline constexpr char kDragDimX[] = "drag数据格式不符合服务器要求：x应为1维数组，实际为";
inline constexpr char kDragDimY0y1[] = "drag数据格式不符合服务器要求：y0y1应为2维数组，实际为";
inline constexpr char kDragLenY0y1[] = "drag数据格式不符合服务器要求：y0y1的第1维长度(";
inline constexpr char kMidX[] = ")需与x的第0维长度(";
// Three middle pieces let the count and the shape each be placed between two fixed texts.
inline constexpr char kSingleshotNdimHead[] = "singleshot数据需要至少3维数组（当前";
inline constexpr char kSingleshotNdimMid1[] = "数据维度：";
inline constexpr char kSingleshotNdimMid2[] = "），数据形状：";
inline constexpr char kSingleshotNdimTail[] = "，请确认数据格式是否符合要求";
inline constexpr char kSingleshotDimS0[] = "singleshot数据格式不符合服务器要求：s0应为1维数组，实际为";
inline constexpr char kSingleshotDimS1[] = "singleshot数据格式不符合服务器要求：s1应为1维数组，实际为";
// nnspectrum2d and spectrum2d keep separate texts that differ only in the experiment name, so each
// converter's message names its own experiment.
inline constexpr char kNnspectrum2dMissingFreq[] = "nnspectrum2d数据缺少freq轴定义";
inline constexpr char kNnspectrum2dMissingBias[] = "nnspectrum2d数据缺少bias轴定义";
inline constexpr char kNnspectrum2dDimFreq[] = "nnspectrum2d数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char kNnspectrum2dDimBias[] = "nnspectrum2d数据格式不符合服务器要求：bias应为1维数组，实际为";
inline constexpr char kNnspectrum2dDimS[] = "nnspectrum2d数据格式不符合服务器要求：s应为2维数组，实际为";
inline constexpr char kNnspectrum2dLenS0[] = "nnspectrum2d数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char kNnspectrum2dLenS1[] = "nnspectrum2d数据格式不符合服务器要求：s的第1维长度(";
inline constexpr char kSpectrum2dMissingFreq[] = "spectrum2d数据缺少freq轴定义";
inline constexpr char kSpectrum2dMissingBias[] = "spectrum2d数据缺少bias轴定义";
inline constexpr char kSpectrum2dDimFreq[] = "spectrum2d数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char kSpectrum2dDimBias[] = "spectrum2d数据格式不符合服务器要求：bias应为1维数组，实际为";
inline constexpr char kSpectrum2dDimS[] = "spectrum2d数据格式不符合服务器要求：s应为2维数组，实际为";
inline constexpr char kSpectrum2dLenS0[] = "spectrum2d数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char kSpectrum2dLenS1[] = "spectrum2d数据格式不符合服务器要求：s的第1维长度(";
inline constexpr char kMidBias[] = ")需与bias的第0维长度(";
// Raised by nnspectrum_axes when the axis map has no "freq", before any array is built.
inline constexpr char kNnspectrumMissingFreq[] = "nnspectrum数据缺少freq轴定义";
inline constexpr char kNnspectrumDimFreq[] = "nnspectrum数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char kNnspectrumDimS[] = "nnspectrum数据格式不符合服务器要求：s应为1维数组，实际为";
inline constexpr char kNnspectrumLenS[] = "nnspectrum数据格式不符合服务器要求：s的第0维长度(";
// Followed in powershift by the formatted list of the axis map's keys.
inline constexpr char kPowershiftMissingAmp[] = "数据中缺少 amp 轴，当前轴: ";
inline constexpr char kPowershiftMissingFreq[] = "数据中缺少 freq 轴，当前轴: ";
// Raised through assertion rather than fail, for either axis.
inline constexpr char kPowershiftAxes1d[] = "轴需为一维数组";
// Head and tail around the formatted shape of the data when it does not have exactly 3 axes.
inline constexpr char kPowershiftNdimHead[] = "iq_avg维度不符合预期: ";
inline constexpr char kPowershiftNdimTail[] = "，仅支持3维多比特数据 (m, n, k)（k=比特数）";
// Per-qubit assertions in powershift, against the amp axis and the freq axis in turn.
inline constexpr char kPowershiftLenPower[] = "abs_s点数需与power轴一致";
inline constexpr char kPowershiftLenFreq[] = "abs_s点数需与freq轴一致";
// Only rb uses these texts, and every one of them is raised through fail.
inline constexpr char kRbMissingMetaData[] = "rb数据缺少meta/data字段";
inline constexpr char kRbMissingQubits[] = "rb数据缺少qubits定义";
inline constexpr char kRbMissingCycle[] = "rb数据缺少cycle轴定义";
inline constexpr char kRbDimXArray[] = "rb数据格式不符合要求：x_array应为1维数组，实际为";
inline constexpr char kRbSignal[] = "rb仅支持population数据，当前signal=";
inline constexpr char kRbMissingPopulation[] = "rb数据缺少population字段";
inline constexpr char kRbDimPopulation[] = "rb数据格式不符合服务器要求：population至少为3维数组，实际为";
// Head, middle and tail of the cycle-length message, with the length of x_array and then the point
// count between them.
inline constexpr char kRbCycleHead[] = "cycle 长度 ";
inline constexpr char kRbCycleMid[] = " 与 population 点数 ";
inline constexpr char kRbCycleTail[] = " 不匹配";
// Formatted with the whole population shape, not only its qubit axis, then the number of meta
// qubits.
inline constexpr char kRbQubitsHead[] = "qubit 数量不匹配：数据维度 ";
inline constexpr char kRbQubitsMid[] = " vs meta qubits ";
// Raised when axis 0 of population is anything other than 1 or 2.
inline constexpr char kRbGates[] = "rb数据格式不符合服务器要求：gate组数应为1或2，实际为";
// Docstrings begin with a newline and end with a newline and four spaces, so they keep Python's
// indented docstring layout.
inline constexpr char kDocGeneric[] = "\n    将morvik格式数据转换为plenvik所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据\n    ";
inline constexpr char kDocDelta[] = "\n    将morvik格式数据转换为delta所需格式\n    核心适配：将所有数据转为「幅值取负的实数数组」，让波峰算法识别原波谷\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据（值为实数数组，适配波峰算法）\n    ";
inline constexpr char kDocS21mulit[] = "\n    将morvik格式数据转换为plenvik所需格式（S21多峰，仅取第一个qubit）\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据\n    ";
inline constexpr char kDocRabicos[] = "\n    将 morvik 格式的 Rabi 幅度扫描数据转换为 plenvik 所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含 meta/data 核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: (x_array, amp_array)}}\n    ";
inline constexpr char kDocT1fit[] = "\n    将 morvik 格式的 T1 弛豫数据转换为 plenvik 所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含 meta/data 核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: (delay_array, population_array)}}\n    ";
inline constexpr char kDocT2fit[] = "\n    将 morvik 格式的 T2/Ramsey 数据转换为 plenvik 所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含 meta/data 核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: (delay_array, population_array)}}\n    ";
inline constexpr char kDocPowershift[] = "\n    将morvik格式数据转换为plenvik所需格式\n    适配多比特场景：iq_avg最后一维为比特索引\n    Args:\n    result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据\n    ";
inline constexpr char kDocNnspectrum[] = "\n    将morvik格式数据转换为plenvik所需格式（一维频谱专用）\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 服务器要求的格式数据\n    ";
inline constexpr char kDocRb[] = "\n    将morvik格式RB数据转换为plenvik所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: [x_array, [y_main, y_ref]]}}\n    ";
// clang-format on

}  // namespace orvane::fmt::lit
