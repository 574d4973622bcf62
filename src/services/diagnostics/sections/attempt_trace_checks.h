// The two checks of the runtime attempt trace section built here: whether the
// run captured a trace and whether it belongs to this run (its freshness, with
// one summary per attempt of the trace and its history), and whether recent
// history holds a loop of listener-health rebuilds for one intent revision.
// Timestamps are RFC 3339 texts parsed untrimmed, compared as UTC instants and
// written back in UTC with "+00:00". None fails.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/json/value.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/evidence/time_window.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

// Whether the trace counts for this run, the scope it is evidence of and why.
struct TraceFreshness {
    bool current = false;
    std::string_view evidence_scope;
    std::string_view reason;

    bool operator==(const TraceFreshness&) const = default;
};

// The first of six rows that applies: no run start; no valid window (a
// missing bound, or an end before the start); an end not before the run's
// start (current); a temporary connection of the run's own (historical); an
// active session before the run whose connection start the end does not
// precede (current, the reused session); historical. Equal instants are
// neither earlier nor later.
TraceFreshness classify_trace_freshness(std::optional<timestamp::Instant> diagnostic_start,
                                        const diagnostic_evidence::RecordTimeWindow& window,
                                        bool temporary_connection_used, bool active_before,
                                        std::optional<timestamp::Instant> connection_start);

// One attempt record as the report shows it: fourteen keys, always present,
// the cause, kind, revisions and flags found through `attempt_trace_value`,
// the times the record's window normalised.
json::Value summarize_attempt_for_report(const json::Value& record);

// "runtime-attempt-trace" (attempt_trace_check.cpp).
diagnostic_model::DiagnosticCheckResult build_runtime_attempt_trace_check(const diagnostic_model::RunnerInput& input);
// "runtime-health-rebuild-loop" (rebuild_loop_check.cpp).
diagnostic_model::DiagnosticCheckResult build_runtime_health_rebuild_loop_check(
    const diagnostic_model::RunnerInput& input);

// The window of a record over its own `events` (an array's elements, one
// object as one event).
diagnostic_evidence::RecordTimeWindow record_time_window(const json::Value& record);
// The instant as RFC 3339 UTC text, else null (also outside the years 0000
// to 9999).
json::Value instant_or_null(const std::optional<timestamp::Instant>& at);

}  // namespace pyrrox::diagnostic_sections
