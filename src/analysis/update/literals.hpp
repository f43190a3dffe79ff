// The fixed texts of the updaters: docstrings and the pieces of their log
// lines, UTF-8, byte for byte. Nothing else in this folder spells a text.
#pragma once

namespace orvane::upd::lit {

// clang-format off
inline constexpr char kDoc_optpipulse[] = "\n    根据OptPi脉冲分析结果更新量子比特AMP参数\n    Args:\n        data_converted: optpipulse_convert转换后的实验数据\n        result: 服务器返回的OptPi分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_drag[] = "\n    根据Drag脉冲分析结果更新量子比特beta参数\n    Args:\n        data_converted: drag_convert转换后的实验数据\n        result: 服务器返回的Drag分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_s21[] = "\n    根据S21PEAK波谷检测结果更新量子比特读取腔的频率参数\n    Args:\n        data_converted: s21_convert转换后的实验数据\n        result: 服务器返回的S21PEAK分析结果（波谷检测）\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_spectrum[] = "\n    根据SPECTRUM峰值检测结果，更新量子比特的频率参数\n    Args:\n        data_converted: spectrum_convert转换后的实验数据\n        result: 服务器返回的SPECTRUM分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n        top_n: 备选的最有可能的几个峰值\n    ";
inline constexpr char kDoc_rabi[] = "\n    根据Rabi实验结果更新量子比特R.amp参数\n    Args:\n        data_converted: 转换后数据\n        result: 服务器返回的Rabi分析结果\n        file_idx: 文件索引（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_delta[] = "\n    根据Delta实验分析结果更新量子比特delta参数  （待测试）\n    Args:\n        data_converted: delta_convert转换后的实验数据\n        result: 服务器返回的Delta分析结果\n        file_idx: 处理第几个文件的结果（默认0）\n        conf_threshold: 置信度阈值\n    Returns:\n        dict: 更新字典 {gate.R.比特名.params.delta: 目标delta值}\n    ";
inline constexpr char kDoc_ramsey[] = "\n    根据Ramsey实验的分析结果更新量子比特R门共振频率参数\n    Args:\n        data_converted: ramsey_convert转换后的实验数据\n        result: 服务器返回的ramsey分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值（默认0.8）\n        rotate_freq: Ramsey实验预设的rotate频率（Hz，默认2e6）\n    ";
inline constexpr char k_below_conf[] = " 置信度";
inline constexpr char k_below_lt[] = " < ";
inline constexpr char k_below_skip[] = "，跳过更新";
inline constexpr char k_missing_optpi[] = " 无有效共峰点";
inline constexpr char k_missing_drag[] = " 无有效交点";
inline constexpr char k_missing_s21[] = " 无有效S21波谷数据";
inline constexpr char k_missing_spectrum[] = " 无有效峰值";
inline constexpr char k_missing_delta[] = " 无有效谷值点";
inline constexpr char k_spectrum_empty[] = "SPECTRUM结果中无峰值或置信度数据";
inline constexpr char k_rabi_failed[] = "Rabi更新失败：分析状态非success";
inline constexpr char k_delta_format[] = " 谷值参数/置信度格式错误";
inline constexpr char k_delta_mismatch[] = " 谷值位置与置信度数量不匹配";
inline constexpr char k_delta_done_head[] = "Delta参数更新完成，共更新";
inline constexpr char k_delta_done_tail[] = "个比特";
inline constexpr char k_optpi_info_0[] = "OptPi更新 | 比特：";
inline constexpr char k_optpi_info_1[] = " | 共峰位置：";
inline constexpr char k_optpi_info_2[] = " | 置信度：";
inline constexpr char k_optpi_info_3[] = " | 最终AMP：";
inline constexpr char k_drag_info_0[] = "Drag更新 | 比特：";
inline constexpr char k_drag_info_1[] = " | 原始beta：";
inline constexpr char k_drag_info_2[] = " | 偏差：";
inline constexpr char k_drag_info_3[] = " | 最终beta：";
inline constexpr char k_drag_info_4[] = " | 置信度：";
inline constexpr char k_s21_info_0[] = "S21更新 | 比特：";
inline constexpr char k_s21_info_1[] = " | 原始读取腔频率：";
inline constexpr char k_s21_info_2[] = " GHz | 新读取腔频率：";
inline constexpr char k_s21_info_3[] = " GHz | 置信度：";
inline constexpr char k_spectrum_info_0[] = "SPECTRUM更新 | 比特：";
inline constexpr char k_spectrum_info_1[] = " | 原始频率：";
inline constexpr char k_spectrum_info_2[] = " GHz | 新频率：";
inline constexpr char k_spectrum_info_3[] = " GHz | 置信度：";
inline constexpr char k_rabi_info_0[] = "Rabi更新 | 比特";
inline constexpr char k_rabi_info_1[] = " | 最佳峰值：";
inline constexpr char k_rabi_info_2[] = " | 置信度：";
inline constexpr char k_rabi_info_3[] = " | 最终AMP：";
inline constexpr char k_delta_info_0[] = "Delta更新 | 比特：";
inline constexpr char k_delta_info_1[] = " | 谷值位置：";
inline constexpr char k_delta_info_2[] = " | 置信度：";
inline constexpr char k_delta_info_3[] = " | 原始delta：";
inline constexpr char k_delta_info_4[] = " | 最终delta：";
inline constexpr char k_ramsey_status_0[] = "第";
inline constexpr char k_ramsey_status_1[] = "个文件拟合失败，status=";
inline constexpr char k_ramsey_below_r2[] = " 拟合优度R²";
inline constexpr char k_ramsey_w_0[] = " 拟合参数 | w=";
inline constexpr char k_ramsey_w_1[] = "rad/s";
inline constexpr char k_ramsey_w_error[] = " 拟合参数格式错误，无法提取w | params=";
inline constexpr char k_ramsey_w_bad_0[] = " 参数物理异常 | w=";
inline constexpr char k_ramsey_w_bad_1[] = "rad/s | 跳过更新";
inline constexpr char k_ramsey_info_0[] = "Ramsey更新 | 比特：";
inline constexpr char k_ramsey_info_1[] = " | 实际进动频率：";
inline constexpr char k_ramsey_info_2[] = "MHz | 频率偏差：";
inline constexpr char k_ramsey_info_3[] = "kHz | 原始频率：";
inline constexpr char k_ramsey_info_4[] = "GHz | 最终频率：";
inline constexpr char k_ramsey_info_5[] = "GHz | 拟合优度：R²=";
inline constexpr char k_bad_value_0[] = " 参数值异常 | 值=";
inline constexpr char k_bad_value_1[] = " | 跳过更新";
// clang-format on

}  // namespace orvane::upd::lit
