// Every fixed label and message a one-click run shows on its progress, with
// the catalogue key the page translates it by. A message that is one of these
// texts, or a prefix text followed by a variable part, names its key; that
// part travels as the key's argument "detail". Any other message (an error
// text, a path) has no key and is shown as sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pyrrox::one_click {

inline constexpr std::string_view kProgressEvent = "diagnostic-progress";
inline constexpr std::uint32_t kProgressTotal = 13;

struct ProgressStep {
    std::string_view id;
    std::string_view label;
    std::uint32_t current;
};

// The thirteen steps in order; their labels replace the caller's.
std::span<const ProgressStep> progress_steps();
const ProgressStep* find_progress_step(std::string_view id);

inline constexpr std::string_view kDeadlineStep = "deadline";
inline constexpr std::string_view kDeadlineFinalizeEarly = "诊断采集预算已耗尽，提前进入报告与恢复";
inline constexpr std::string_view kDeadlineSkipCollection = "诊断采集预算已耗尽，跳过剩余非恢复采集";
inline constexpr std::string_view kDeadlineSafeRecovery = "诊断采集预算已耗尽，进入安全恢复";

// The messages of the run, by the name their key carries.
inline constexpr std::string_view kMsgStartingTakeover = "正在启动 TUN 与路由接管";
inline constexpr std::string_view kMsgRuntimeTakenOver = "运行态已进入接管状态";
inline constexpr std::string_view kMsgKeptExistingSession = "诊断前已连接，保持当前会话";
inline constexpr std::string_view kMsgRuntimeUnchanged = "未改变诊断前运行意图：";  // + the reason
inline constexpr std::string_view kMsgTemporaryConnectionCleared = "临时连接已清理";
inline constexpr std::string_view kMsgThroughputSampling = "正在经当前节点执行有界 TCP 下载采样";
inline constexpr std::string_view kMsgThroughputSampled = "当前节点 TCP 下载能力采样完成";
inline constexpr std::string_view kMsgThroughputAverage = "平均下载能力 ";  // + "12.00 Mbps"
inline constexpr std::string_view kMsgThroughputSkipped = "当前运行态未连接，已跳过 TCP 下载能力采样";
inline constexpr std::string_view kMsgThroughputBudgetSkipped = "诊断采集预算已耗尽，已跳过 TCP 下载能力采样";
inline constexpr std::string_view kMsgThroughputWorkerFailed = "TCP 下载能力采样任务异常结束，吞吐结果仅作受限证据";
inline constexpr std::string_view kMsgThroughputLimited = "节点或会话身份发生变化，吞吐结果仅作受限证据";
inline constexpr std::string_view kMsgThroughputPartial = "下载样本未达到有效阈值，吞吐结果仅作部分证据";
inline constexpr std::string_view kMsgThroughputFailed = "TCP 下载能力采样失败：";  // + the error class
inline constexpr std::string_view kMsgThroughputInvalid = "TCP 下载能力采样未返回有效状态";
inline constexpr std::string_view kMsgPublicIpAfterSkipped = "采集预算已耗尽，跳过连接后出口探测";
inline constexpr std::string_view kMsgTrafficSkipped = "采集预算已耗尽，跳过剩余网络探测";
inline constexpr std::string_view kMsgBudget = "budgetMs=";  // + the budget in milliseconds
inline constexpr std::string_view kMsgTargetCheckFailed = "目标节点校验失败：";  // + the check's message
inline constexpr std::string_view kMsgPreflightReportWritten = "目标节点前置校验报告已生成";
inline constexpr std::string_view kMsgReportWritten = "报告已生成";
inline constexpr std::string_view kMsgReportWrittenAt = "报告已生成：";  // + the path (and timings)
inline constexpr std::string_view kMsgCollectedResultsSaved = "已保存采集结果：";  // + the path

// Whether `message` is one of the texts that say a step's work was skipped
// (the throughput sampling, the exit IP after connecting, the remaining checks).
bool says_step_skipped(std::string_view message);

// The key of a label: a table step's, a deadline label's, else none.
std::optional<std::string> progress_label_key(std::string_view step, std::string_view label);

struct ProgressMessageKey {
    std::string key;
    std::optional<std::string> detail;  // the variable part after a prefix text
};

// The key of a message, whole text first, then the longest prefix text.
std::optional<ProgressMessageKey> progress_message_key(std::string_view message);

}  // namespace pyrrox::one_click
