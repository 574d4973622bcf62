/*
 * Condenses one RunnerInput into the figures and flags that a media verdict is drawn from. Small
 * JSON readers turn members they cannot use into an empty optional, false or zero, so gaps in the
 * input stay visible as gaps in the facts. The struct is filled from top to bottom, and some later
 * fields are derived from earlier ones. Kernel log lines are gathered twice, once as distinct
 * lines and once with repeats, and each gathering feeds its own counters.
 */
#include "services/diagnostics/checks/media_performance_facts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/log_evidence/launch_scoping.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/verdicts/throughput_comparison.h"

namespace pyrrox::diagnostic_checks {
namespace {

using diagnostic_log_evidence::kernel_log_source_names;

// A member that is not a JSON number gives nullopt, even a string such as "12.5", so a measured 0
// stays distinct from no measurement.
std::optional<double> number_at(const json::Value& object, std::string_view key) {
    const json::Value found = json::member_or_null(object, key);
    if (!found.is_number()) return std::nullopt;
    return found.get<double>();
}

std::optional<std::string> string_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::first_string_field(object, {key});
}

// Three-state on purpose: callers compare the result with true or false, and that choice decides
// how an unknown value counts.
std::optional<bool> bool_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::read_bool_field(object, {key});
}

// The census's counter `key` over `lines`; 0 unless an unsigned integer.
std::uint64_t pattern_count(const json::Value& census, std::string_view key) {
    return diagnostic_model::read_unsigned_field(json::member_or_null(census, "patternCounters"), {key}).value_or(0);
}

// Only a boolean true at the full path counts; a path that leads nowhere gives a null pointer,
// which must be tested before the value is read.
bool quic_fast_fail(const json::Value& config_summary) {
    constexpr std::array<std::string_view, 3> path{"remarks", "quicPolicy", "fastFail"};
    const json::Value* found = diagnostic_evaluation::value_at_path(config_summary, path);
    return found != nullptr && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::vector<std::string> collect_media_pressure_lines(const diagnostic_model::RunnerInput& input) {
    std::vector<std::string> lines;
    diagnostic_evaluation::KernelLogSourceLineCursor cursor(input, kernel_log_source_names);
    while (std::optional<std::string> line = diagnostic_evaluation::next_kernel_log_line_of_sources(cursor)) {
        lines.push_back(std::move(*line));
    }
    // std::unique drops only adjacent repeats, so the sort has to come first: b, a, b becomes a,
    // b, b and then a, b. The order in time is lost, which does not matter for counting.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::vector<std::string> collect_media_tail_lines(const diagnostic_model::RunnerInput& input) {
    std::vector<std::string> lines;
    for (std::string_view name : kernel_log_source_names) {
        std::vector<std::string> tail =
            diagnostic_log_evidence::collect_kernel_log_tail_lines(input.sing_box_diagnostic_logs, name);
        // Nothing is merged across sources here, so a line present in two tails is counted twice.
        lines.insert(lines.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    }
    return lines;
}

MediaPerformanceFacts read_media_performance_facts(const diagnostic_model::RunnerInput& input,
                                                   const PolicySummarySource& policy_summary) {
    MediaPerformanceFacts f;
    f.comparison = diagnostic_verdicts::build_tcp_throughput_comparison(input);
    f.primary_diagnosis = string_at(f.comparison, "primaryDiagnosis");

    const json::Value& probe = input.throughput_probe;
    f.probe_status = string_at(probe, "status").value_or("missing");
    f.average_mbps = number_at(probe, "averageMbps");
    f.p10_mbps = number_at(probe, "p10Mbps");
    f.p50_mbps = number_at(probe, "p50Mbps");
    f.p95_mbps = number_at(probe, "p95Mbps");
    f.peak_mbps = number_at(probe, "peakMbps");
    f.capacity_class = string_at(probe, "capacityClass");
    // An empty optional differs from false, so status "ok" without either flag is usable, while an
    // explicit false in one of them is not.
    f.probe_usable = f.probe_status == "ok" && bool_at(probe, "measurementUsable") != false &&
                     bool_at(probe, "nodeIdentityStable") != false;
    f.session_active = bool_at(input.after_runtime, "sessionActive") == true;
    f.evidence = diagnostic_log_evidence::scan_kernel_launches(input.sing_box_diagnostic_logs);
    f.coverage = diagnostic_evaluation::summarize_kernel_log_coverage(input);

    f.media_cdn_seen = f.evidence.googlevideo_count != 0 || f.evidence.video_playback_count != 0;
    f.limited_mux_enabled = bool_at(input.settings, "limitedMuxEnabled") == true;
    // Needs both the launch evidence and the mux flag, so those two fields must be set before this
    // call.
    f.carrier = diagnostic_verdicts::read_media_carrier_signals(f.evidence, f.limited_mux_enabled);
    f.quic_fast_fail = quic_fast_fail(input.sing_box_config_summary_after);
    f.preferred_stream_budget = diagnostic_verdicts::preferred_stream_budget(input.sing_box_config_summary_after);
    // Tests presence, not size: a budget of 0 from the configuration summary is kept. The source
    // is called only in this branch, where an empty std::function would throw.
    if (!f.preferred_stream_budget) {
        f.preferred_stream_budget = diagnostic_model::read_unsigned_field(policy_summary(), {"preferredStreamBudget"});
    }
    f.scan_window_limited = bool_at(f.coverage, "limited") == true;

    const json::Value pressure =
        diagnostic_evaluation::aggregate_kernel_log_pattern_counters(collect_media_pressure_lines(input));
    f.udp_buffer_pressure_count = pattern_count(pressure, "udpBufferPressureCount");
    f.tcp_buffer_pressure_count = pattern_count(pressure, "tcpBufferPressureCount");
    f.other_socket_pressure_count = pattern_count(pressure, "otherSocketPressureCount");
    const json::Value tail = diagnostic_evaluation::aggregate_kernel_log_pattern_counters(collect_media_tail_lines(input));
    f.ack_timeout_count = pattern_count(tail, "ackTimeoutCount");
    return f;
}

}  // namespace pyrrox::diagnostic_checks
