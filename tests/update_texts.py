"""Fixed texts of the updaters (docstrings, log pieces), UTF-8."""

DOC_OPTPIPULSE = '\n    根据OptPi脉冲分析结果更新量子比特AMP参数\n    Args:\n        data_converted: optpipulse_convert转换后的实验数据\n        result: 服务器返回的OptPi分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    '
DOC_DRAG = '\n    根据Drag脉冲分析结果更新量子比特beta参数\n    Args:\n        data_converted: drag_convert转换后的实验数据\n        result: 服务器返回的Drag分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    '
DOC_S21 = '\n    根据S21PEAK波谷检测结果更新量子比特读取腔的频率参数\n    Args:\n        data_converted: s21_convert转换后的实验数据\n        result: 服务器返回的S21PEAK分析结果（波谷检测）\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n    '
DOC_SPECTRUM = '\n    根据SPECTRUM峰值检测结果，更新量子比特的频率参数\n    Args:\n        data_converted: spectrum_convert转换后的实验数据\n        result: 服务器返回的SPECTRUM分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值\n        top_n: 备选的最有可能的几个峰值\n    '
DOC_RABI = '\n    根据Rabi实验结果更新量子比特R.amp参数\n    Args:\n        data_converted: 转换后数据\n        result: 服务器返回的Rabi分析结果\n        file_idx: 文件索引（默认0）\n        conf_threshold: 置信度阈值\n    '
DOC_DELTA = '\n    根据Delta实验分析结果更新量子比特delta参数  （待测试）\n    Args:\n        data_converted: delta_convert转换后的实验数据\n        result: 服务器返回的Delta分析结果\n        file_idx: 处理第几个文件的结果（默认0）\n        conf_threshold: 置信度阈值\n    Returns:\n        dict: 更新字典 {gate.R.比特名.params.delta: 目标delta值}\n    '
DOC_RAMSEY = '\n    根据Ramsey实验的分析结果更新量子比特R门共振频率参数\n    Args:\n        data_converted: ramsey_convert转换后的实验数据\n        result: 服务器返回的ramsey分析结果\n        file_idx: 如果服务器同时处理了多个批次的实验数据，选择处理第几个的结果（默认0）\n        conf_threshold: 置信度阈值（默认0.8）\n        rotate_freq: Ramsey实验预设的rotate频率（Hz，默认2e6）\n    '
BELOW_CONF = ' 置信度'
BELOW_LT = ' < '
BELOW_SKIP = '，跳过更新'
MISSING_OPTPI = ' 无有效共峰点'
MISSING_DRAG = ' 无有效交点'
MISSING_S21 = ' 无有效S21波谷数据'
MISSING_SPECTRUM = ' 无有效峰值'
MISSING_DELTA = ' 无有效谷值点'
SPECTRUM_EMPTY = 'SPECTRUM结果中无峰值或置信度数据'
RABI_FAILED = 'Rabi更新失败：分析状态非success'
DELTA_FORMAT = ' 谷值参数/置信度格式错误'
DELTA_MISMATCH = ' 谷值位置与置信度数量不匹配'
DELTA_DONE_HEAD = 'Delta参数更新完成，共更新'
DELTA_DONE_TAIL = '个比特'
OPTPI_INFO = ['OptPi更新 | 比特：', ' | 共峰位置：', ' | 置信度：', ' | 最终AMP：']
DRAG_INFO = ['Drag更新 | 比特：', ' | 原始beta：', ' | 偏差：', ' | 最终beta：', ' | 置信度：']
S21_INFO = ['S21更新 | 比特：', ' | 原始读取腔频率：', ' GHz | 新读取腔频率：', ' GHz | 置信度：']
SPECTRUM_INFO = ['SPECTRUM更新 | 比特：', ' | 原始频率：', ' GHz | 新频率：', ' GHz | 置信度：']
RABI_INFO = ['Rabi更新 | 比特', ' | 最佳峰值：', ' | 置信度：', ' | 最终AMP：']
DELTA_INFO = ['Delta更新 | 比特：', ' | 谷值位置：', ' | 置信度：', ' | 原始delta：', ' | 最终delta：']
RAMSEY_STATUS = ['第', '个文件拟合失败，status=']
RAMSEY_BELOW_R2 = ' 拟合优度R²'
RAMSEY_W = [' 拟合参数 | w=', 'rad/s']
RAMSEY_W_ERROR = ' 拟合参数格式错误，无法提取w | params='
RAMSEY_W_BAD = [' 参数物理异常 | w=', 'rad/s | 跳过更新']
RAMSEY_INFO = ['Ramsey更新 | 比特：', ' | 实际进动频率：', 'MHz | 频率偏差：', 'kHz | 原始频率：', 'GHz | 最终频率：', 'GHz | 拟合优度：R²=']
BAD_VALUE = [' 参数值异常 | 值=', ' | 跳过更新']
UTILS_BOUNDS = [' 无匹配的', '结果（', '索引越界）']
UTILS_NOT_DICT = ['结果格式错误，result类型：', '，期望dict']
UTILS_NO_FIELD = ['结果格式错误，无有效', '字段']
UTILS_FILE_IDX = [' file_idx=', ' 越界，有效范围0~']
UTILS_TYPE = ['类型错误：', '，期望数值']
UTILS_RANGE = ['超出范围[', ', ', ']：']
