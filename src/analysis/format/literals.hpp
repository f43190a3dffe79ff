// The fixed texts of the converters: exception messages, the pieces of their
// log lines and the docstrings, UTF-8, byte for byte. Every converter takes its
// texts from here; nothing else in this folder spells a message.
#pragma once

namespace orvane::fmt::lit {

// clang-format off
inline constexpr char kBlankName[] = "量子比特名不能为空";
inline constexpr char kKeywordsPIqaI[] = "未检测到有效数据关键词（population/iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kKeywordsIqaI[] = "未检测到有效数据关键词（iq_avg/iq），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kKeywordsIqaIP[] = "未检测到有效数据关键词（iq_avg/iq/population），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kKeywordsIqaPI[] = "未检测到有效数据关键词（iq_avg/population/iq），请确认数据中的实际关键词名称。当前可用关键词: ";
inline constexpr char kDimMid[] = "维，形状";
inline constexpr char kLenEnd[] = ")一致";
inline constexpr char kIqMiddleDropped[] = " | iq 3维数据剔除中间维后形状：";
inline constexpr char kIqLastDropped[] = " | iq 2维数据剔除最后维后形状：";
inline constexpr char k_t1fit_missing_delay[] = "t1fit数据缺少delay轴定义";
inline constexpr char k_t1fit_dim_delay_array[] = "t1fit数据格式不符合服务器要求：delay_array应为1维数组，实际为";
inline constexpr char k_t1fit_dim_population[] = "t1fit数据格式不符合服务器要求：population应为1维数组，实际为";
inline constexpr char k_t1fit_len_population[] = "t1fit数据格式不符合服务器要求：population的第0维长度(";
inline constexpr char k_t2fit_missing_delay[] = "t2fit数据缺少delay轴定义";
inline constexpr char k_t2fit_dim_delay_array[] = "t2fit数据格式不符合服务器要求：delay_array应为1维数组，实际为";
inline constexpr char k_t2fit_dim_population[] = "t2fit数据格式不符合服务器要求：population应为1维数组，实际为";
inline constexpr char k_t2fit_len_population[] = "t2fit数据格式不符合服务器要求：population的第0维长度(";
inline constexpr char k_mid_delay_array[] = ")需与delay_array的第0维长度(";
inline constexpr char k_optpipulse_missing_amp[] = "optpipulse数据缺少AMP轴定义";
inline constexpr char k_optpipulse_dim_waveforms[] = "optpipulse数据格式不符合服务器要求：waveforms应为2维数组，实际为";
inline constexpr char k_optpipulse_dim_x_array[] = "optpipulse数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char k_optpipulse_len_waveforms[] = "optpipulse数据格式不符合服务器要求：waveforms的第1维长度(";
inline constexpr char k_delta_missing_amp[] = "delta数据缺少AMP轴定义";
inline constexpr char k_delta_dim_waveforms[] = "delta数据格式不符合服务器要求：waveforms应为2维数组，实际为";
inline constexpr char k_delta_dim_x_array[] = "delta数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char k_delta_len_waveforms[] = "delta数据格式不符合服务器要求：waveforms的第1维长度(";
inline constexpr char k_mid_x_array[] = ")需与x_array的第0维长度(";
inline constexpr char k_rabicos_missing_amp[] = "rabicos数据缺少amp轴定义";
inline constexpr char k_rabicos_dim_x_array[] = "rabicos数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char k_rabicos_dim_amp_array[] = "rabicos数据格式不符合服务器要求：amp_array应为1维数组，实际为";
inline constexpr char k_rabicos_len_amp_array[] = "rabicos数据格式不符合服务器要求：amp_array的第0维长度(";
inline constexpr char k_rabicos_qubit_axis_head[] = "数据的 qubit 维度 ";
inline constexpr char k_rabicos_qubit_axis_tail[] = " 与 qubits 数量不匹配";
inline constexpr char k_missing_freq_fixed[] = "数据缺少freq定义";
inline constexpr char k_s21_dim_x_array[] = "s21数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char k_s21_dim_iq_avg[] = "s21数据格式不符合服务器要求：iq_avg应为1维数组，实际为";
inline constexpr char k_s21_len_amp[] = "s21数据格式不符合服务器要求：amp的第0维长度(";
inline constexpr char k_s21multi_dim_x_array[] = "s21multi数据格式不符合服务器要求：x_array应为1维数组，实际为";
inline constexpr char k_s21multi_dim_iq_avg[] = "s21multi数据格式不符合服务器要求：iq_avg应为1维数组，实际为";
inline constexpr char k_s21multi_len_amp[] = "s21multi数据格式不符合服务器要求：amp的第0维长度(";
inline constexpr char k_s21vsflux_missing_freq[] = "s21vsflux数据缺少freq轴定义";
inline constexpr char k_s21vsflux_missing_read_bias[] = "s21vsflux数据缺少read_bias轴定义";
inline constexpr char k_s21vsflux_dim_volt[] = "s21vsflux数据格式不符合服务器要求：volt应为1维数组，实际为";
inline constexpr char k_s21vsflux_dim_freq[] = "s21vsflux数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char k_s21vsflux_dim_s[] = "s21vsflux数据格式不符合服务器要求：s应为2维数组，实际为";
inline constexpr char k_s21vsflux_len_s0[] = "s21vsflux数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char k_s21vsflux_len_s1[] = "s21vsflux数据格式不符合服务器要求：s的第1维长度(";
inline constexpr char k_mid_freq[] = ")需与freq的第0维长度(";
inline constexpr char k_mid_volt[] = ")需与volt的第0维长度(";
inline constexpr char k_drag_missing_lamb[] = "drag数据缺少LAMB轴定义";
inline constexpr char k_drag_dim_x[] = "drag数据格式不符合服务器要求：x应为1维数组，实际为";
inline constexpr char k_drag_dim_y0y1[] = "drag数据格式不符合服务器要求：y0y1应为2维数组，实际为";
inline constexpr char k_drag_len_y0y1[] = "drag数据格式不符合服务器要求：y0y1的第1维长度(";
inline constexpr char k_mid_x[] = ")需与x的第0维长度(";
inline constexpr char k_singleshot_ndim_head[] = "singleshot数据需要至少3维数组（当前";
inline constexpr char k_singleshot_ndim_mid1[] = "数据维度：";
inline constexpr char k_singleshot_ndim_mid2[] = "），数据形状：";
inline constexpr char k_singleshot_ndim_tail[] = "，请确认数据格式是否符合要求";
inline constexpr char k_singleshot_dim_s0[] = "singleshot数据格式不符合服务器要求：s0应为1维数组，实际为";
inline constexpr char k_singleshot_dim_s1[] = "singleshot数据格式不符合服务器要求：s1应为1维数组，实际为";
inline constexpr char k_nnspectrum2d_missing_freq[] = "nnspectrum2d数据缺少freq轴定义";
inline constexpr char k_nnspectrum2d_missing_bias[] = "nnspectrum2d数据缺少bias轴定义";
inline constexpr char k_nnspectrum2d_dim_freq[] = "nnspectrum2d数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char k_nnspectrum2d_dim_bias[] = "nnspectrum2d数据格式不符合服务器要求：bias应为1维数组，实际为";
inline constexpr char k_nnspectrum2d_dim_s[] = "nnspectrum2d数据格式不符合服务器要求：s应为2维数组，实际为";
inline constexpr char k_nnspectrum2d_len_s0[] = "nnspectrum2d数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char k_nnspectrum2d_len_s1[] = "nnspectrum2d数据格式不符合服务器要求：s的第1维长度(";
inline constexpr char k_spectrum2d_missing_freq[] = "spectrum2d数据缺少freq轴定义";
inline constexpr char k_spectrum2d_missing_bias[] = "spectrum2d数据缺少bias轴定义";
inline constexpr char k_spectrum2d_dim_freq[] = "spectrum2d数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char k_spectrum2d_dim_bias[] = "spectrum2d数据格式不符合服务器要求：bias应为1维数组，实际为";
inline constexpr char k_spectrum2d_dim_s[] = "spectrum2d数据格式不符合服务器要求：s应为2维数组，实际为";
inline constexpr char k_spectrum2d_len_s0[] = "spectrum2d数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char k_spectrum2d_len_s1[] = "spectrum2d数据格式不符合服务器要求：s的第1维长度(";
inline constexpr char k_mid_bias[] = ")需与bias的第0维长度(";
inline constexpr char k_nnspectrum_missing_freq[] = "nnspectrum数据缺少freq轴定义";
inline constexpr char k_nnspectrum_dim_freq[] = "nnspectrum数据格式不符合服务器要求：freq应为1维数组，实际为";
inline constexpr char k_nnspectrum_dim_s[] = "nnspectrum数据格式不符合服务器要求：s应为1维数组，实际为";
inline constexpr char k_nnspectrum_len_s[] = "nnspectrum数据格式不符合服务器要求：s的第0维长度(";
inline constexpr char k_powershift_missing_amp[] = "数据中缺少 amp 轴，当前轴: ";
inline constexpr char k_powershift_missing_freq[] = "数据中缺少 freq 轴，当前轴: ";
inline constexpr char k_powershift_axes_1d[] = "轴需为一维数组";
inline constexpr char k_powershift_ndim_head[] = "iq_avg维度不符合预期: ";
inline constexpr char k_powershift_ndim_tail[] = "，仅支持3维多比特数据 (m, n, k)（k=比特数）";
inline constexpr char k_powershift_len_power[] = "abs_s点数需与power轴一致";
inline constexpr char k_powershift_len_freq[] = "abs_s点数需与freq轴一致";
inline constexpr char k_rb_missing_meta_data[] = "rb数据缺少meta/data字段";
inline constexpr char k_rb_missing_qubits[] = "rb数据缺少qubits定义";
inline constexpr char k_rb_missing_cycle[] = "rb数据缺少cycle轴定义";
inline constexpr char k_rb_dim_x_array[] = "rb数据格式不符合要求：x_array应为1维数组，实际为";
inline constexpr char k_rb_signal[] = "rb仅支持population数据，当前signal=";
inline constexpr char k_rb_missing_population[] = "rb数据缺少population字段";
inline constexpr char k_rb_dim_population[] = "rb数据格式不符合服务器要求：population至少为3维数组，实际为";
inline constexpr char k_rb_cycle_head[] = "cycle 长度 ";
inline constexpr char k_rb_cycle_mid[] = " 与 population 点数 ";
inline constexpr char k_rb_cycle_tail[] = " 不匹配";
inline constexpr char k_rb_qubits_head[] = "qubit 数量不匹配：数据维度 ";
inline constexpr char k_rb_qubits_mid[] = " vs meta qubits ";
inline constexpr char k_rb_gates[] = "rb数据格式不符合服务器要求：gate组数应为1或2，实际为";
inline constexpr char kDoc_generic[] = "\n    将morvik格式数据转换为plenvik所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据\n    ";
inline constexpr char kDoc_delta[] = "\n    将morvik格式数据转换为delta所需格式\n    核心适配：将所有数据转为「幅值取负的实数数组」，让波峰算法识别原波谷\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据（值为实数数组，适配波峰算法）\n    ";
inline constexpr char kDoc_s21mulit[] = "\n    将morvik格式数据转换为plenvik所需格式（S21多峰，仅取第一个qubit）\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据\n    ";
inline constexpr char kDoc_rabicos[] = "\n    将 morvik 格式的 Rabi 幅度扫描数据转换为 plenvik 所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含 meta/data 核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: (x_array, amp_array)}}\n    ";
inline constexpr char kDoc_t1fit[] = "\n    将 morvik 格式的 T1 弛豫数据转换为 plenvik 所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含 meta/data 核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: (delay_array, population_array)}}\n    ";
inline constexpr char kDoc_t2fit[] = "\n    将 morvik 格式的 T2/Ramsey 数据转换为 plenvik 所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含 meta/data 核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: (delay_array, population_array)}}\n    ";
inline constexpr char kDoc_powershift[] = "\n    将morvik格式数据转换为plenvik所需格式\n    适配多比特场景：iq_avg最后一维为比特索引\n    Args:\n    result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据\n    ";
inline constexpr char kDoc_nnspectrum[] = "\n    将morvik格式数据转换为plenvik所需格式（一维频谱专用）\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 服务器要求的格式数据\n    ";
inline constexpr char kDoc_rb[] = "\n    将morvik格式RB数据转换为plenvik所需格式\n    Args:\n        result (dict): 原始实验数据字典（需包含meta/data核心字段）\n    Returns:\n        dict: 符合服务器要求的格式数据 {\"image\": {qubit_name: [x_array, [y_main, y_ref]]}}\n    ";
// clang-format on

}  // namespace orvane::fmt::lit
