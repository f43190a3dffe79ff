// The fixed texts of orvane.analysis.utils: log and printed pieces and the
// docstrings, UTF-8, byte for byte.
#pragma once

namespace orvane::utils::text {

// clang-format off
inline constexpr char kDocValidateResult[] = "验证result格式并返回指定索引的结果";
// The docstring of select_best_by_conf; its triple names the order of the tuple that function
// returns.
inline constexpr char kDocSelectBest[] = "选择置信度最高的参数，返回(best_param, best_conf, best_idx)";
// Multi-line docstrings keep their leading newline, four-space indents and trailing indent as part
// of the bytes.
inline constexpr char kDocListBounds[] = "\n    检查索引是否在所有列表范围内\n    Args:\n        idx: 索引值\n        lists: 字典 {列表名: 列表对象}\n        qubit: 比特名称\n        context: 上下文描述（用于日志）\n    Returns:\n        bool: True=有效, False=越界\n    ";
inline constexpr char kDocNumericRange[] = "\n    校验数值是否在指定范围内\n    Args:\n        value: 待校验值\n        min_val: 最小值\n        max_val: 最大值\n        param_name: 参数名称\n        allow_none: 是否允许None\n    Returns:\n        bool: True=有效, False=无效\n    ";
inline constexpr char kDocGetPkl[] = "\n    读取你的PKL文件（包含上述复杂结构）\n    ";
inline constexpr char kDocUpdateParam[] = "更新指定key的参数值";
inline constexpr char kDocQueryParam[] = "查询指定key的参数";
// Pieces of the not-a-dict line: the experiment name, this text, the shown type, then kExpectDict.
inline constexpr char kResultType[] = "结果格式错误，result类型：";
inline constexpr char kExpectDict[] = "，期望dict";
inline constexpr char kNoValid[] = "结果格式错误，无有效";
// Joins the tried keys in the no-valid-field line, so keys ("results", "result") show as
// results/result between kNoValid and kField.
inline constexpr char kKeySep[] = "/";
inline constexpr char kField[] = "字段";
inline constexpr char kFormatError[] = "结果格式错误，";
inline constexpr char kFieldType[] = "字段类型：";
inline constexpr char kExpectList[] = "，期望list";
// Leads with a space because it follows the experiment name directly; the range end printed after
// kOutOfRange is the list length minus one.
inline constexpr char kFileIdx[] = " file_idx=";
inline constexpr char kOutOfRange[] = " 越界，有效范围0~";
inline constexpr char kNoMatch[] = " 无匹配的";
inline constexpr char kResultOpen[] = "结果（";
inline constexpr char kIndexOut[] = "索引越界）";
inline constexpr char kTypeError[] = "类型错误：";
inline constexpr char kExpectNumber[] = "，期望数值";
inline constexpr char kRangeOpen[] = "超出范围[";
inline constexpr char kRangeSep[] = ", ";
inline constexpr char kRangeClose[] = "]：";
inline constexpr char kPklMissing[] = "❌ PKL文件不存在：";
inline constexpr char kPklReading[] = "📌 读取PKL文件：";
inline constexpr char kPklReadOk[] = "✅ PKL文件读取成功，数据结构包含：";
inline constexpr char kPklReadFailed[] = "❌ 读取失败：";
// clang-format on

}  // namespace orvane::utils::text
