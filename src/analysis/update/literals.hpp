// The fixed texts of the updaters: docstrings, keys and the pieces of their
// log lines, UTF-8, byte for byte. Nothing else in this folder spells a text.
#pragma once

namespace orvane::upd::lit {

// clang-format off
inline constexpr char kDoc_optpipulse[] = "\n    根据OptPi脉冲分析结果更新量子比特AMP参数\n    Args:\n        data_converted: optpipulse_convert转换后的实验数据\n        result: 服务器返回的OptPi分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    ";
// Each kDoc_ array is a whole docstring, handed to rt::def as a function's doc, as ramsey.cpp does
// with kDoc_ramsey. Being inline constexpr, each array has one definition shared by every
// translation unit that includes this header, and its size counts the terminating null.
inline constexpr char kDoc_drag[] = "\n    根据Drag脉冲分析结果更新量子比特beta参数\n    Args:\n        data_converted: drag_convert转换后的实验数据\n        result: 服务器返回的Drag分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_s21[] = "\n    根据S21PEAK波谷检测结果更新量子比特读取腔的频率参数\n    Args:\n        data_converted: s21_convert转换后的实验数据\n        result: 服务器返回的S21PEAK分析结果（波谷检测）\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_spectrum[] = "\n    根据SPECTRUM峰值检测结果，更新量子比特的频率参数\n    Args:\n        data_converted: spectrum_convert转换后的实验数据\n        result: 服务器返回的SPECTRUM分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n        top_n: 备选的最有可能的几个峰值\n    ";
inline constexpr char kDoc_rabi[] = "\n    根据Rabi实验结果更新量子比特R.amp参数\n    Args:\n        data_converted: 转换后数据\n        result: 服务器返回的Rabi分析结果\n        file_idx: 文件索引（默认0）\n        conf_threshold: 置信度阈值\n    ";
inline constexpr char kDoc_delta[] = "\n    根据Delta实验分析结果更新量子比特delta参数  （待测试）\n    Args:\n        data_converted: delta_convert转换后的实验数据\n        result: 服务器返回的Delta分析结果\n        file_idx: 处理第几个文件的结果（默认0）\n        conf_threshold: 置信度阈值\n    Returns:\n        dict: 更新字典 {gate.R.比特名.params.delta: 目标delta值}\n    ";
// This is the doc of ramsey_update. The defaults it names for conf_threshold and rotate_freq are
// the same as the default_value entries that define_ramsey_update registers: 0.8 and 2000000.0.
inline constexpr char kDoc_ramsey[] = "\n    根据Ramsey实验的分析结果更新量子比特R门共振频率参数\n    Args:\n        data_converted: ramsey_convert转换后的实验数据\n        result: 服务器返回的ramsey分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值（默认0.8）\n        rotate_freq: Ramsey实验预设的rotate频率（Hz，默认2e6）\n    ";
// These are shared pieces of a below-threshold warning. ramsey.cpp builds the line in this order:
// the qubit, its own R² piece, the value formatted ".4f", k_below_lt, the threshold, then
// k_below_skip. powershift has its own kConf, kLess and kSkipTail with the same bytes as these.
inline constexpr char k_below_conf[] = " 置信度";
inline constexpr char k_below_lt[] = " < ";
inline constexpr char k_below_skip[] = "，跳过更新";
// Each k_missing_ piece starts with a space. The pieces in ramsey.cpp that are placed right after
// a qubit name, such as k_ramsey_below_r2 and k_ramsey_w_0, start the same way.
inline constexpr char k_missing_optpi[] = " 无有效共峰点";
inline constexpr char k_missing_drag[] = " 无有效交点";
inline constexpr char k_missing_s21[] = " 无有效S21波谷数据";
inline constexpr char k_missing_spectrum[] = " 无有效峰值";
inline constexpr char k_missing_delta[] = " 无有效谷值点";
inline constexpr char k_spectrum_empty[] = "SPECTRUM结果中无峰值或置信度数据";
inline constexpr char k_rabi_failed[] = "Rabi更新失败：分析状态非success";
inline constexpr char k_delta_format[] = " 谷值参数/置信度格式错误";
inline constexpr char k_delta_mismatch[] = " 谷值位置与置信度数量不匹配";
// These two pieces are a head and a tail. powershift's kDoneHead and kDoneTail, which have the
// same shape, are written with rt::int_text of the update count between them.
inline constexpr char k_delta_done_head[] = "Delta参数更新完成，共更新";
inline constexpr char k_delta_done_tail[] = "个比特";
// The numbered _0, _1, … pieces of one info line are joined in index order, with one value between
// each pair. ramsey.cpp shows this order with k_ramsey_info_0 to k_ramsey_info_5.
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
// ramsey.cpp places shown(file_idx) between k_ramsey_status_0 and k_ramsey_status_1. The status
// value it found in the file result comes right after k_ramsey_status_1.
inline constexpr char k_ramsey_status_0[] = "第";
inline constexpr char k_ramsey_status_1[] = "个文件拟合失败，status=";
// This piece follows the qubit name and comes before the R² value, in place of k_below_conf. The
// line then goes on with k_below_lt and k_below_skip.
inline constexpr char k_ramsey_below_r2[] = " 拟合优度R²";
// The w value, formatted ".2e", sits between these two pieces. ramsey.cpp logs this line at info
// level before it checks the sign of w.
inline constexpr char k_ramsey_w_0[] = " 拟合参数 | w=";
inline constexpr char k_ramsey_w_1[] = "rad/s";
// shown(params) follows this piece, so the line shows the whole fit parameter entry that w could
// not be read from.
inline constexpr char k_ramsey_w_error[] = " 拟合参数格式错误，无法提取w | params=";
// physically_wrong wraps w, formatted ".2e", between these two pieces. It is used both for a w <=
// 0 and for a final frequency that is not finite.
inline constexpr char k_ramsey_w_bad_0[] = " 参数物理异常 | w=";
inline constexpr char k_ramsey_w_bad_1[] = "rad/s | 跳过更新";
// The Ramsey info line places values in this order: the qubit, f_actual / 1e6, f_diff / 1e3, the
// base frequency / 1e9, the final frequency / 1e9, then R². The unit that opens each following
// piece matches the division before it: MHz, kHz, GHz, GHz.
inline constexpr char k_ramsey_info_0[] = "Ramsey更新 | 比特：";
inline constexpr char k_ramsey_info_1[] = " | 实际进动频率：";
inline constexpr char k_ramsey_info_2[] = "MHz | 频率偏差：";
inline constexpr char k_ramsey_info_3[] = "kHz | 原始频率：";
inline constexpr char k_ramsey_info_4[] = "GHz | 最终频率：";
inline constexpr char k_ramsey_info_5[] = "GHz | 拟合优度：R²=";
inline constexpr char k_bad_value_0[] = " 参数值异常 | 值=";
inline constexpr char k_bad_value_1[] = " | 跳过更新";
// The single-shot, multi-peak and power-shift updaters: log lines, keys and
// docstrings.
namespace singleshot {
// Each of these texts is one null-terminated array. Code that wants an interned name builds an
// rt::Name from it, as the .cpp files do at namespace scope.
inline constexpr char kScatter[] = "Scatter";
inline constexpr char kState[] = "state";
inline constexpr char kNoQubits[] = "data_converted无有效比特列表";
inline constexpr char kEmptyHead[] = "参数列表为空 | sep_score:";
inline constexpr char kEmptyPhi[] = ", phi:";
inline constexpr char kEmptyThreshold[] = ", threshold:";
inline constexpr char kEmptyQubits[] = ", 比特数:";
inline constexpr char kBit[] = "比特";
inline constexpr char kNoMatchMid[] = "无匹配的Scatter参数（索引";
inline constexpr char kNoMatchTail[] = "越界），跳过更新";
inline constexpr char kScoreInvalid[] = "分离度无效：";
inline constexpr char kSkipTail[] = "，跳过更新";
inline constexpr char kScore[] = "分离度";
inline constexpr char kLess[] = " < ";
inline constexpr char kPhiInvalid[] = "phi参数无效：";
inline constexpr char kInfoHead[] = "Scatter更新 | 比特：";
inline constexpr char kInfoScore[] = " | 分离度：";
inline constexpr char kInfoPhi[] = " | Phi：";
inline constexpr char kInfoThreshold[] = " | 阈值：";
inline constexpr char kDoneHead[] = "Scatter参数更新完成 | 总计更新";
inline constexpr char kDoneParams[] = "个参数 | 涉及";
inline constexpr char kDoneQubits[] = "个比特（总比特数：";
inline constexpr char kDoneTail[] = "）";
inline constexpr char kPrefix[] = "gate.Measure.";
inline constexpr char kParams[] = ".params";
inline constexpr char kThresholdKey[] = ".threshold";
inline constexpr char kPhiKey[] = ".phi";
inline constexpr char kSignalKey[] = ".signal";
inline constexpr char kPgPeKey[] = ".PgPe";
// kDoc is written as adjacent string literals. The compiler joins them into a single array, so it
// holds the same one docstring as a single long literal would.
inline constexpr char kDoc[] = "\n"
    "    根据Scatter实验结果更新量子比特测量参数（threshold/phi）\n"
    "    Args:\n"
    "        data_converted: scatter_convert转换后的实验数据\n"
    "        result: 服务器返回的Scatter结果\n"
    "        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n"
    "        visibility_threshold: 分离度阈值（测试效果用的0.10，实际这太小了）\n"
    "    Returns:\n"
    "        dict: 更新字典 {参数路径: 目标值}\n"
    "    ";
}  // namespace singleshot

namespace s21multi {
// These are the texts of the S21 multi-peak updater. The names it fills by default, in order, are
// kDefaultNames at the end of this namespace.
inline constexpr char kBadNames[] = "qubits_lists无效或为空，无法执行更新";
inline constexpr char kTopNHead[] = "top_n无效：";
inline constexpr char kTopNTail[] = "，必须为正整数";
inline constexpr char kStart[] = "开始执行S21多峰更新";
inline constexpr char kLabel[] = "S21multi_scan";
inline constexpr char kStatusHead[] = "文件索引";
inline constexpr char kStatusMid[] = "分析失败（status=";
inline constexpr char kStatusTail[] = "），跳过更新";
inline constexpr char kBadLists[] = "peaks/confs/freqs_list格式错误或为空，跳过更新";
inline constexpr char kCount[] = "有效数据数量：";
inline constexpr char kPeakHead[] = "第";
inline constexpr char kBelowBand[] = "个峰值数据异常：频率＜5GHz → 峰值位置";
inline constexpr char kAboveBand[] = "个峰值数据异常：频率＞7GHz → 峰值位置";
inline constexpr char kFreq[] = "，频率";
inline constexpr char kBandTail[] = " GHz（合理范围5~7GHz）";
inline constexpr char kNoneValidHead[] = "无置信度≥";
inline constexpr char kNoneValidTail[] = "且频率在5~7GHz范围内的有效峰值，跳过更新";
inline constexpr char kKeyHead[] = "gate.R.";
inline constexpr char kKeyMid[] = ".params.freq_";
inline constexpr char kInfoHead[] = "更新";
inline constexpr char kInfoIndex[] = "频率 | 序号";
inline constexpr char kInfoPeak[] = " | 峰值位置";
inline constexpr char kInfoConf[] = " | 置信度";
inline constexpr char kInfoFreq[] = " | 频率";
inline constexpr char kInfoTail[] = " GHz（按频率升序赋值）";
inline constexpr char kDoneHead[] = "S21mulit更新完成，共更新";
inline constexpr char kDoneTail[] = "个频率参数";
// This docstring is written as adjacent literals, as singleshot::kDoc is, and the compiler joins
// them into one array.
inline constexpr char kDoc[] = "\n"
    "    处理S21全扫描的多峰数据，更新读取腔频率参数\n"
    "    Args:\n"
    "        result (dict): 服务器返回的S21全扫描结果，需包含results/result字段\n"
    "        file_idx (int): 处理第几个文件的结果（默认0，单文件场景）\n"
    "        conf_threshold (float): 置信度阈值，范围[0,1]（默认0.8）\n"
    "        top_n (int): 最大更新数量（默认13）\n"
    "        MIN_FREQ (float): 频率最小值（Hz）\n"
    "        MAX_FREQ (float): 频率最大值（Hz）\n"
    "        qubits_lists (list): 比特名称列表，如['Q1','Q2',...,'Q13']\n"
    "    Returns:\n"
    "        dict: 更新字典 {参数路径: 频率值(Hz)}\n"
    "    ";
}  // namespace s21multi

namespace powershift {
// powershift.cpp reaches these texts through the alias t. It turns each one into a const rt::Name
// at namespace scope, once, before run is ever called.
inline constexpr char kLabel[] = "PowerShift";
inline constexpr char kNoQubits[] = "无有效比特列表，跳过AMP更新";
inline constexpr char kMismatch[] = "比特列表/置信度/关键点数量不匹配，跳过更新";
inline constexpr char kConf[] = " 置信度";
inline constexpr char kLess[] = " < ";
inline constexpr char kSkipTail[] = "，跳过更新";
inline constexpr char kFound[] = " 检测到";
inline constexpr char kTooFewTail[] = "个有效点，跳过更新";
// powershift.cpp logs this text at debug level, after the qubit name, when exactly three key
// points are usable. In that case only the first two are averaged.
inline constexpr char kThreeFound[] = " 检测到3个有效点，取前2个点平均值";
inline constexpr char kAllTail[] = "个有效点，取所有点平均值";
inline constexpr char kTarget[] = " 目标AMP";
// shown(base_amp) follows this piece. The line comes before the fallback amplitude replaces a mean
// that is above 0.9 or below 0.01.
inline constexpr char kFallback[] = " 超出合理范围，使用经验值";
// The update key is kKeyHead, then the final name, then kKeyTail. The final name is the image name
// at the same index when there is one, otherwise the qubit.
inline constexpr char kKeyHead[] = "gate.R.";
inline constexpr char kKeyTail[] = ".params.amp";
inline constexpr char kInfoHead[] = "PowerShift更新 | 比特：";
inline constexpr char kInfoConf[] = " | 置信度：";
inline constexpr char kInfoMean[] = " | inflection_amp：";
inline constexpr char kInfoTarget[] = " | 目标AMP：";
inline constexpr char kDoneHead[] = "PowerShift AMP更新完成，共更新";
inline constexpr char kDoneTail[] = "个比特";
// The defaults this docstring lists, 0.5 and 0.05, are the same as the default_value entries that
// define_powershift_update registers for conf_threshold and base_amp.
inline constexpr char kDoc[] = "\n"
    "    基于S21功率扫描（s21vsamp）结果更新腔/比特的AMP振幅参数\n"
    "    Args:\n"
    "        data_converted: s21_convert转换后的数据\n"
    "        result: 服务器返回的分析结果\n"
    "        file_idx: 处理第几个文件结果（默认0）\n"
    "        conf_threshold: 置信度阈值（默认0.5）\n"
    "        base_amp: 检测到的结果不符合要求时候的经验值（0.05）\n"
    "    Returns:\n"
    "        dict: 更新字典 {gate.R.比特名.params.amp: 目标振幅值}\n"
    "    ";
}  // namespace powershift

// The names that receive the multi-peak frequencies by default, in order.
inline constexpr const char* kDefaultNames[] = {"Q1", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7", "Q8", "Q9", "Q10", "Q11", "Q12", "Q13"};
// clang-format on

}  // namespace orvane::upd::lit
