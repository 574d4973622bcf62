#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/diagnostics/checks/attempt_correlation.h"
#include "services/diagnostics/checks/attempt_summaries.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/sections/attempt_trace_checks.h"
#include "services/diagnostics/sections/section_json.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using timestamp::Instant;

namespace {

std::vector<json::Value> events_of(const json::Value& record) {
    return diagnostic_model::collect_json_items(json::member_or_null(record, "events"));
}

std::optional<Instant> instant_of(const std::optional<std::string>& text) {
    return text ? timestamp::parse_rfc3339(*text) : std::nullopt;
}

// The value `attempt_trace_value` finds, when it is of the kind asked for.
json::Value found_string(const json::Value& record, std::string_view key) {
    const json::Value* found = diagnostic_checks::attempt_trace_value(record, key);
    return found != nullptr && found->is_string() ? *found : json::Value(nullptr);
}
json::Value found_unsigned(const json::Value& record, std::string_view key) {
    const json::Value* found = diagnostic_checks::attempt_trace_value(record, key);
    const auto value = found == nullptr ? std::nullopt : diagnostic_model::unsigned_integer_value(*found);
    return value_or_null(value);
}
json::Value found_flag(const json::Value& record, std::string_view key) {
    const json::Value* found = diagnostic_checks::attempt_trace_value(record, key);
    return found != nullptr && found->is_boolean() ? *found : json::Value(nullptr);
}

// What the snapshot before the run says of the session then.
struct SessionBefore {
    bool active = false;
    std::optional<Instant> connection_start;
};

SessionBefore read_session_before(const json::Value& before) {
    // A status text wins even when empty; the phase only stands in for none.
    std::string status = diagnostic_model::first_string_field(before, {"runtimeStatus"})
                             .value_or(diagnostic_model::first_string_field(before, {"runtimeUiPhase"}).value_or(""));
    status = text::ascii_lower(status);
    SessionBefore session;
    session.active = diagnostic_model::read_bool_field(before, {"sessionActive"}) == true || status == "connected" ||
                     status == "degraded" || status == "stabilizing";
    session.connection_start = instant_of(diagnostic_model::first_string_field(before, {"connectionStartedAt"}));
    if (!session.connection_start) {
        session.connection_start = instant_of(diagnostic_model::first_string_field(before, {"startedAt"}));
    }
    return session;
}

}  // namespace

diagnostic_evidence::RecordTimeWindow record_time_window(const json::Value& record) {
    return diagnostic_evidence::compute_time_window_from_events(record, events_of(record));
}

json::Value instant_or_null(const std::optional<Instant>& at) {
    return at ? value_or_null(diagnostic_log_evidence::format_log_instant(*at)) : json::Value(nullptr);
}

TraceFreshness classify_trace_freshness(std::optional<Instant> diagnostic_start,
                                        const diagnostic_evidence::RecordTimeWindow& window,
                                        bool temporary_connection_used, bool active_before,
                                        std::optional<Instant> connection_start) {
    if (!diagnostic_start) {
        return {false, "diagnostic-start-missing",
                "diagnostic start time was not recorded, so trace freshness cannot be established"};
    }
    if (!window.start || !window.end || *window.end < *window.start) {
        return {false, "trace-time-missing-or-invalid", "runtime attempt trace has no valid timestamp interval"};
    }
    if (!(*window.end < *diagnostic_start)) {
        return {true, "current-diagnostic-window", "runtime attempt trace overlaps the current diagnostic window"};
    }
    if (temporary_connection_used) {
        return {false, "historical-trace",
                "runtime attempt trace finished before the temporary diagnostic connection started"};
    }
    if (active_before && connection_start && !(*window.end < *connection_start)) {
        return {true, "reused-existing-session", "runtime attempt trace overlaps the pre-existing connected session"};
    }
    return {false, "historical-trace", "runtime attempt trace belongs to an earlier session or diagnostic run"};
}

json::Value summarize_attempt_for_report(const json::Value& record) {
    const std::vector<json::Value> events = events_of(record);
    const auto window = diagnostic_evidence::compute_time_window_from_events(record, events);
    json::Value summary = json::Value::object();
    summary["attemptId"] = string_or_null(record, "attemptId");
    summary["owner"] = string_or_null(record, "owner");
    summary["nodeFingerprint"] = string_or_null(record, "nodeFingerprint");
    summary["startCause"] = found_string(record, "startCause");
    summary["operationKind"] = found_string(record, "operationKind");
    summary["intentRevision"] = found_unsigned(record, "intentRevision");
    summary["appliedIntentRevision"] = found_unsigned(record, "appliedIntentRevision");
    summary["uiTransitionSurfaced"] = found_flag(record, "uiTransitionSurfaced");
    summary["sessionPreservedDuringRecovery"] = found_flag(record, "sessionPreservedDuringRecovery");
    summary["startedAt"] = instant_or_null(window.start);
    summary["finishedAt"] = instant_or_null(window.end);
    summary["finalStatus"] = string_or_null(record, "finalStatus");
    summary["finalError"] = string_or_null(record, "finalError");
    summary["eventCount"] = events.size();
    return summary;
}

DiagnosticCheckResult build_runtime_attempt_trace_check(const diagnostic_model::RunnerInput& input) {
    const json::Value& trace = input.runtime_attempt_trace;
    const std::vector<json::Value> events = events_of(trace);
    // Blank counts as not recorded; the text itself is parsed as written.
    const std::optional<std::string> start_text =
        text::trim(input.diagnostic_started_at).empty() ? std::nullopt
                                                         : std::optional<std::string>(input.diagnostic_started_at);
    const auto window = diagnostic_evidence::compute_time_window_from_events(trace, events);
    const SessionBefore before = read_session_before(input.before_runtime);
    const std::vector<json::Value> summaries = diagnostic_checks::collect_attempt_summaries(trace);
    const bool captured = diagnostic_lookups::string_member(trace, "attemptId") != nullptr && !events.empty();
    const TraceFreshness freshness = classify_trace_freshness(instant_of(start_text), window,
                                                              input.temporary_connection_used, before.active,
                                                              before.connection_start);
    const bool failed = diagnostic_lookups::string_member(trace, "finalError") != nullptr;

    DiagnosticStatus status = DiagnosticStatus::Limited;
    std::string_view message =
        "Only a historical or otherwise unscoped runtime attempt trace was available; the current diagnostic "
        "lifecycle was not captured";
    std::string_view confidence = "medium";
    if (!captured) {
        message = "Runtime attempt trace was not captured for this diagnostic run";
    } else if (freshness.current) {
        status = failed ? DiagnosticStatus::Warn : DiagnosticStatus::Pass;
        message = failed ? "Runtime attempt trace captured a failed connection stage"
                         : "Runtime attempt trace was captured for the connection lifecycle";
        confidence = "high";
    }

    json::Value details = json::Value::object();
    for (const char* key : {"attemptId", "owner", "startedAt", "finishedAt", "finalStatus", "finalError"}) {
        details[key] = string_or_null(trace, key);
    }
    details["eventCount"] = events.size();
    details["events"] = values_array(events);
    details["historyCount"] =
        diagnostic_model::read_unsigned_field(trace, {"historyCount"}).value_or(summaries.size());
    details["historyTruncated"] = diagnostic_model::read_bool_field(trace, {"historyTruncated"}).value_or(false);
    details["historyMalformedLineCount"] =
        value_or_null(diagnostic_model::read_unsigned_field(trace, {"historyMalformedLineCount"}));
    details["historyEventsTruncated"] = boolean_or_null(trace, "historyEventsTruncated");
    details["historySource"] = string_or_null(trace, "historySource");
    json::Value attempts = json::Value::array();
    for (const json::Value& summary : summaries) attempts.push_back(summarize_attempt_for_report(summary));
    details["historyAttemptSummaries"] = std::move(attempts);
    details["throughputCorrelation"] = diagnostic_checks::correlate_attempts_with_throughput(input);
    details["diagnosticStartedAt"] = value_or_null(start_text);
    details["traceCurrentForDiagnostic"] = freshness.current;
    details["traceEvidenceScope"] = freshness.evidence_scope;
    details["traceFreshnessReason"] = freshness.reason;
    details["traceStartedAt"] = instant_or_null(window.start);
    details["traceFinishedAt"] = instant_or_null(window.end);
    details["sessionActiveBefore"] = before.active;
    details["sessionStartedAt"] = instant_or_null(before.connection_start);
    return DiagnosticCheckResult::make(
        "runtime-attempt-trace", status, std::string(message),
        diagnostic_model::annotate_check_details(std::move(details), "observability", confidence,
                                                 "runtimeAttemptTrace"));
}

}  // namespace pyrrox::diagnostic_sections
