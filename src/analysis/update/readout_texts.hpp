// The fixed texts of the single-shot, multi-peak and power-shift updaters:
// log lines, keys and docstrings, UTF-8, byte for byte.
#pragma once

namespace orvane::upd::lit {

// clang-format off
namespace singleshot {
inline constexpr char kScatter[] = "Scatter";
inline constexpr char kState[] = "state";
inline constexpr char kNoQubits[] = "data_converted无有效比特列表";
// Opens one warning about empty lists, built in this order with a length after each piece: the
// score list, the phi list, the threshold list and the qubits.
inline constexpr char kEmptyHead[] = "参数列表为空 | sep_score:";
inline constexpr char kEmptyPhi[] = ", phi:";
inline constexpr char kEmptyThreshold[] = ", threshold:";
inline constexpr char kEmptyQubits[] = ", 比特数:";
inline constexpr char kBit[] = "比特";
// Joined as kBit, the qubit, this text, the index and kNoMatchTail, for a qubit whose index runs
// past the score or phi list.
inline constexpr char kNoMatchMid[] = "无匹配的Scatter参数（索引";
inline constexpr char kNoMatchTail[] = "越界），跳过更新";
// Followed by the rejected score and then kSkipTail; the same tail closes the phi and low-score
// warnings.
inline constexpr char kScoreInvalid[] = "分离度无效：";
inline constexpr char kSkipTail[] = "，跳过更新";
inline constexpr char kScore[] = "分离度";
inline constexpr char kLess[] = " < ";
inline constexpr char kPhiInvalid[] = "phi参数无效：";
// The per-qubit info line: qubit, score to four places, phi to five; kInfoThreshold and its value
// are appended only when a threshold was written.
inline constexpr char kInfoHead[] = "Scatter更新 | 比特：";
inline constexpr char kInfoScore[] = " | 分离度：";
inline constexpr char kInfoPhi[] = " | Phi：";
inline constexpr char kInfoThreshold[] = " | 阈值：";
// The summary reads: parameter count, kDoneParams, count of distinct qubit pieces, kDoneQubits,
// total qubit count, kDoneTail.
inline constexpr char kDoneHead[] = "Scatter参数更新完成 | 总计更新";
inline constexpr char kDoneParams[] = "个参数 | 涉及";
inline constexpr char kDoneQubits[] = "个比特（总比特数：";
inline constexpr char kDoneTail[] = "）";
// Every key is this prefix, the qubit text, kParams and one of the four suffixes below, so a qubit
// yields up to four keys.
inline constexpr char kPrefix[] = "gate.Measure.";
inline constexpr char kParams[] = ".params";
inline constexpr char kThresholdKey[] = ".threshold";
inline constexpr char kPhiKey[] = ".phi";
inline constexpr char kSignalKey[] = ".signal";
inline constexpr char kPgPeKey[] = ".PgPe";
// The leading newline and four-space indents are part of the docstring and must stay as written
// for the text to match byte for byte.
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
inline constexpr char kBadNames[] = "qubits_lists无效或为空，无法执行更新";
inline constexpr char kTopNHead[] = "top_n无效：";
inline constexpr char kTopNTail[] = "，必须为正整数";
inline constexpr char kStart[] = "开始执行S21多峰更新";
inline constexpr char kLabel[] = "S21multi_scan";
// kStatusHead, file index, kStatusMid, the status value and kStatusTail form the failed-analysis
// error.
inline constexpr char kStatusHead[] = "文件索引";
inline constexpr char kStatusMid[] = "分析失败（status=";
inline constexpr char kStatusTail[] = "），跳过更新";
inline constexpr char kBadLists[] = "peaks/confs/freqs_list格式错误或为空，跳过更新";
inline constexpr char kCount[] = "有效数据数量：";
// A band error reads kPeakHead, peak index, one of the two band texts, peak position, kFreq,
// frequency divided by 1e9 to two places, kBandTail.
inline constexpr char kPeakHead[] = "第";
inline constexpr char kBelowBand[] = "个峰值数据异常：频率＜5GHz → 峰值位置";
inline constexpr char kAboveBand[] = "个峰值数据异常：频率＞7GHz → 峰值位置";
inline constexpr char kFreq[] = "，频率";
inline constexpr char kBandTail[] = " GHz（合理范围5~7GHz）";
// Wraps the confidence threshold shown when no peak was accepted.
inline constexpr char kNoneValidHead[] = "无置信度≥";
inline constexpr char kNoneValidTail[] = "且频率在5~7GHz范围内的有效峰值，跳过更新";
// Frequency keys are kKeyHead, the name, kKeyMid and the index after sorting by frequency, so
// names receive ascending frequencies in list order.
inline constexpr char kKeyHead[] = "gate.R.";
inline constexpr char kKeyMid[] = ".params.freq_";
// The per-peak info line: name, index, position to no places, confidence to six, frequency in GHz
// to two.
inline constexpr char kInfoHead[] = "更新";
inline constexpr char kInfoIndex[] = "频率 | 序号";
inline constexpr char kInfoPeak[] = " | 峰值位置";
inline constexpr char kInfoConf[] = " | 置信度";
inline constexpr char kInfoFreq[] = " | 频率";
inline constexpr char kInfoTail[] = " GHz（按频率升序赋值）";
inline constexpr char kDoneHead[] = "S21mulit更新完成，共更新";
inline constexpr char kDoneTail[] = "个频率参数";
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
inline constexpr char kLabel[] = "PowerShift";
inline constexpr char kNoQubits[] = "无有效比特列表，跳过AMP更新";
inline constexpr char kMismatch[] = "比特列表/置信度/关键点数量不匹配，跳过更新";
inline constexpr char kConf[] = " 置信度";
inline constexpr char kLess[] = " < ";
inline constexpr char kSkipTail[] = "，跳过更新";
inline constexpr char kFound[] = " 检测到";
inline constexpr char kTooFewTail[] = "个有效点，跳过更新";
inline constexpr char kThreeFound[] = " 检测到3个有效点，取前2个点平均值";
inline constexpr char kAllTail[] = "个有效点，取所有点平均值";
inline constexpr char kTarget[] = " 目标AMP";
inline constexpr char kFallback[] = " 超出合理范围，使用经验值";
// With kKeyTail these bracket a qubit name to form the amplitude key shape given in the
// docstring's return line.
inline constexpr char kKeyHead[] = "gate.R.";
inline constexpr char kKeyTail[] = ".params.amp";
inline constexpr char kInfoHead[] = "PowerShift更新 | 比特：";
inline constexpr char kInfoConf[] = " | 置信度：";
inline constexpr char kInfoMean[] = " | inflection_amp：";
inline constexpr char kInfoTarget[] = " | 目标AMP：";
inline constexpr char kDoneHead[] = "PowerShift AMP更新完成，共更新";
inline constexpr char kDoneTail[] = "个比特";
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
