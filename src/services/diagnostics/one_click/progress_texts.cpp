#include "services/diagnostics/one_click/progress_texts.h"

#include <array>

namespace pyrrox::one_click {
namespace {

constexpr std::array<ProgressStep, 13> kSteps{{
    {"start", "初始化诊断", 1},
    {"preflight", "采集诊断前状态", 2},
    {"public-ip-before", "检测诊断前出口 IP", 3},
    {"connect", "连接或复用当前节点", 4},
    {"wait-connected", "等待连接状态稳定", 5},
    {"runtime-after", "采集连接后运行态", 6},
    {"throughput", "检测当前节点 TCP 下载能力", 7},
    {"public-ip-after", "检测连接后出口 IP", 8},
    {"traffic", "采集流量与代理诊断", 9},
    {"recovery", "恢复诊断前网络状态", 10},
    {"final-snapshot", "采集恢复后状态", 11},
    {"report", "生成诊断报告", 12},
    {"done", "诊断完成", 13},
}};

struct NamedText {
    std::string_view name;
    std::string_view text;
    bool prefix;  // followed by a variable part
};

constexpr std::array<NamedText, 3> kDeadlines{{
    {"finalizeEarly", kDeadlineFinalizeEarly, false},
    {"skipCollection", kDeadlineSkipCollection, false},
    {"safeRecovery", kDeadlineSafeRecovery, false},
}};

constexpr std::array<NamedText, 23> kMessages{{
    {"startingTakeover", kMsgStartingTakeover, false},
    {"runtimeTakenOver", kMsgRuntimeTakenOver, false},
    {"keptExistingSession", kMsgKeptExistingSession, false},
    {"runtimeUnchanged", kMsgRuntimeUnchanged, true},
    {"temporaryConnectionCleared", kMsgTemporaryConnectionCleared, false},
    {"throughputSampling", kMsgThroughputSampling, false},
    {"throughputSampled", kMsgThroughputSampled, false},
    {"throughputAverage", kMsgThroughputAverage, true},
    {"throughputSkipped", kMsgThroughputSkipped, false},
    {"throughputBudgetSkipped", kMsgThroughputBudgetSkipped, false},
    {"throughputWorkerFailed", kMsgThroughputWorkerFailed, false},
    {"throughputLimited", kMsgThroughputLimited, false},
    {"throughputPartial", kMsgThroughputPartial, false},
    {"throughputFailed", kMsgThroughputFailed, true},
    {"throughputInvalid", kMsgThroughputInvalid, false},
    {"publicIpAfterSkipped", kMsgPublicIpAfterSkipped, false},
    {"trafficSkipped", kMsgTrafficSkipped, false},
    {"budget", kMsgBudget, true},
    {"targetCheckFailed", kMsgTargetCheckFailed, true},
    {"preflightReportWritten", kMsgPreflightReportWritten, false},
    {"reportWritten", kMsgReportWritten, false},
    {"reportWrittenAt", kMsgReportWrittenAt, true},
    {"collectedResultsSaved", kMsgCollectedResultsSaved, true},
}};

}  // namespace

std::span<const ProgressStep> progress_steps() { return kSteps; }

const ProgressStep* find_progress_step(std::string_view id) {
    for (const auto& step : kSteps) {
        if (step.id == id) return &step;
    }
    return nullptr;
}

std::optional<std::string> progress_label_key(std::string_view step, std::string_view label) {
    if (find_progress_step(step)) return "diagnostics.progressStep." + std::string(step);
    for (const auto& deadline : kDeadlines) {
        if (deadline.text == label) return "diagnostics.progressDeadline." + std::string(deadline.name);
    }
    return std::nullopt;
}

bool says_step_skipped(std::string_view message) {
    return message == kMsgThroughputSkipped || message == kMsgThroughputBudgetSkipped ||
           message == kMsgPublicIpAfterSkipped || message == kMsgTrafficSkipped;
}

std::optional<ProgressMessageKey> progress_message_key(std::string_view message) {
    for (const auto& m : kMessages) {
        if (!m.prefix && m.text == message) return ProgressMessageKey{"diagnostics.progressMessage." + std::string(m.name), {}};
    }
    const NamedText* longest = nullptr;
    for (const auto& m : kMessages) {
        if (m.prefix && message.starts_with(m.text) && (!longest || m.text.size() > longest->text.size())) longest = &m;
    }
    if (!longest) return std::nullopt;
    return ProgressMessageKey{"diagnostics.progressMessage." + std::string(longest->name),
                              std::string(message.substr(longest->text.size()))};
}

}  // namespace pyrrox::one_click
