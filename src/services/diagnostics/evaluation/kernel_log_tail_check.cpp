// "kernel-diagnostic-log-tail": whether the capture attached the run's kernel
// and every log source was read back whole within an unlimited scan window.
#include <algorithm>

#include "services/diagnostics/evaluation/kernel_logs_facts.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

// Shared by two rows of the verdict: a capture that met every condition but holds no usable line,
// and an attached capture that fell short of them.
constexpr const char* kNoUsableLines =
    "Kernel diagnostic log files were present, but no usable tail lines were captured";

// What the tail check reports. The pointers refer to string literals, so a verdict can be returned
// and copied without owning its texts.
struct TailVerdict {
    DiagnosticStatus status;
    const char* confidence;
    const char* message;
};

// The first row that holds decides.
TailVerdict tail_verdict(const KernelLogsFacts& facts) {
    // Everything a pass needs except the content of the lines. It includes a counted launch and a
    // line total above 0, because a report without any source also counts as completely read back.
    const bool ready = facts.source_readback_complete && facts.launch_count != 0 && facts.captured &&
                       facts.any_source_exists && facts.line_total != 0 && !facts.scan_window_limited;
    // One usable line in any source is enough. A capture whose tails hold only "=====" markers or
    // blanks has a line total above 0, yet fails here and falls to the next row.
    if (ready && std::any_of(facts.all_tail_lines.begin(), facts.all_tail_lines.end(),
                             [](const std::string& line) { return is_usable_kernel_log_tail_line(line); }))
        return {DiagnosticStatus::Pass, "high",
                "Kernel diagnostic log tails were captured for this diagnostic session"};
    if (ready) return {DiagnosticStatus::Limited, "medium", kNoUsableLines};
    // Stands before the scan window row, so a capture with both an unreadable source and a limited
    // window is reported for the unreadable source.
    if (!facts.source_readback_complete && facts.captured)
        return {DiagnosticStatus::Limited, "high",
                "Kernel capture was attached, but one or more log sources could not be completely read"};
    // The readback is known to be complete here, as the row above took the other captures.
    if (facts.any_source_exists && facts.captured && facts.line_total != 0 && facts.scan_window_limited)
        return {DiagnosticStatus::Limited, "high",
                "Kernel diagnostic log lines were captured, but the bounded scan window was truncated or changed "
                "while being read"};
    // What remains of the attached captures: no launch counted, no source that exists, or a line
    // total of 0. Below this row `captured` is false, so the later rows only explain why nothing
    // was attached.
    if (facts.captured) return {DiagnosticStatus::Limited, "medium", kNoUsableLines};
    if (!facts.prepared)
        return {DiagnosticStatus::Limited, "medium", "Kernel diagnostic logs were not captured in this run"};
    // Must precede the temporary connection row, whose message says that no launch was observed.
    if (facts.launch_count != 0)
        return {DiagnosticStatus::Limited, "medium",
                "An Kernel launch was observed, but diagnostic log attachment was not confirmed"};
    if (facts.temporary_connection_used)
        return {DiagnosticStatus::Limited, "medium",
                "Kernel diagnostic logging was prepared, but no Kernel launch was observed in the capture window"};
    // Reached when logging was prepared, no launch was counted and no temporary connection was
    // used.
    return {DiagnosticStatus::Limited, "high",
            "Diagnostic logging was prepared while reusing the current session, but the running Kernel process was "
            "not attached to this capture window"};
}

// Starts from an empty array, so no lines give [] in the details and not null.
json::Value text_array(const std::vector<std::string>& lines) {
    json::Value array = json::Value::array();
    for (const std::string& line : lines) array.push_back(line);
    return array;
}

}  // namespace

// The verdict rests on the facts alone; `report` is only copied into the details as the snapshot,
// and should be the one the facts were read from so that both tell the same story. The status
// returned here also decides whether the section's later checks treat the coverage as complete.
DiagnosticCheckResult build_kernel_log_tail_check(const KernelLogsFacts& facts, const json::Value& report) {
    const TailVerdict verdict = tail_verdict(facts);
    json::Value details = json::Value::object();
    details["prepared"] = facts.prepared;
    details["captured"] = facts.captured;
    details["active"] = facts.active;
    details["temporaryConnectionUsed"] = facts.temporary_connection_used;
    details["accessExists"] = facts.access_exists;
    details["errorExists"] = facts.error_exists;
    details["processExists"] = facts.process_exists;
    // The sum of the `lineCount` members the sources state, not of the lines at hand. The patterns
    // check fills a member of the same name with the number of collected tail lines: a source
    // stating 500 with 80 lines collected gives 500 here and 80 there.
    details["totalTailLines"] = facts.line_total;
    details["launchCount"] = facts.launch_count;
    details["attachedLaunchCount"] = facts.attached_launch_count;
    details["scanWindowLimited"] = facts.scan_window_limited;
    details["sourceReadbackComplete"] = facts.source_readback_complete;
    details["scanWindowLimits"] = facts.coverage;
    details["socketPressureLineCount"] = facts.socket_pressure_lines.size();
    details["socketPressureLines"] = text_array(facts.socket_pressure_lines);
    // These need not add up to socketPressureLineCount, because the split by transport also reads
    // the error tail.
    details["socketPressureClassCounts"] = {{"udp", facts.pressure.udp.size()},
                                            {"tcp", facts.pressure.tcp.size()},
                                            {"unknown", facts.pressure.unknown.size()}};
    details["socketErrorLineCount"] = facts.socket_error_lines.size();
    details["socketErrorLines"] = text_array(facts.socket_error_lines);
    // Created as an object first, so a run without socket errors reports {} and not null.
    json::Value classes = json::Value::object();
    for (const auto& [label, count] : facts.socket_error_class_counts) classes[label] = count;
    details["socketErrorClassCounts"] = std::move(classes);
    details["launchScoped"] = !facts.launch_summaries.empty();
    json::Value summaries = json::Value::array();
    for (const json::Value& summary : facts.launch_summaries) summaries.push_back(summary);
    details["launchSummaries"] = std::move(summaries);
    details["snapshot"] = report;
    return DiagnosticCheckResult::make(
        "kernel-diagnostic-log-tail", verdict.status, verdict.message,
        diagnostic_model::annotate_check_details(std::move(details), "observability", verdict.confidence,
                                                 kKernelLogEvidenceSource));
}

}  // namespace pyrrox::diagnostic_evaluation
