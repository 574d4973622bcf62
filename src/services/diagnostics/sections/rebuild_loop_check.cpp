#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "services/diagnostics/checks/attempt_summaries.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/sections/attempt_trace_checks.h"
#include "services/diagnostics/sections/section_json.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using timestamp::Instant;

namespace {

constexpr std::int64_t kHistoryWindowSeconds = 300;
constexpr std::int64_t kClusterWindowSeconds = 120;
constexpr std::uint64_t kLoopThreshold = 3;

// `at` moved later by whole seconds; the instant range leaves room for it.
Instant seconds_after(Instant at, std::int64_t seconds) {
    return {at.unix_seconds + seconds, at.nanoseconds};
}

bool found_text_is(const json::Value& record, std::string_view key, std::string_view text) {
    const json::Value* found = diagnostic_checks::attempt_trace_value(record, key);
    return found != nullptr && found->is_string() && found->get_ref<const std::string&>() == text;
}

struct ClusterEntry {
    Instant start;
    std::uint64_t revision = 0;
};

struct Walk {
    std::uint64_t observed = 0, eligible = 0, unscoped = 0, old_or_future = 0, hidden = 0, successful = 0;
    std::vector<ClusterEntry> current, largest;
};

// A record's identity for counting it once: its own text `attemptId`, else
// its start and revision together.
using RecordKey = std::variant<std::string, std::pair<Instant, std::uint64_t>>;

Walk walk_recoveries(const std::vector<json::Value>& records, std::optional<Instant> reference) {
    Walk walk;
    std::set<RecordKey> seen;
    for (const json::Value& record : records) {
        const bool health_cause = found_text_is(record, "startCause", "port-health-recovery");
        if (!health_cause || !found_text_is(record, "operationKind", "recover-listeners")) {
            // A health-caused start of another kind has no scope of its own.
            if (health_cause) {
                ++walk.observed;
                ++walk.unscoped;
            }
            walk.current.clear();
            continue;
        }
        const std::optional<Instant> start = record_time_window(record).start;
        const json::Value* revision_value = diagnostic_checks::attempt_trace_value(record, "intentRevision");
        const auto read_revision =
            revision_value == nullptr ? std::nullopt : diagnostic_model::unsigned_integer_value(*revision_value);
        const bool has_revision = read_revision.has_value();
        const std::uint64_t revision = read_revision.value_or(0);

        const std::string* id = diagnostic_lookups::string_member(record, "attemptId");
        if (id != nullptr || (start && has_revision)) {
            const RecordKey key = id != nullptr ? RecordKey(*id) : RecordKey(std::pair(*start, revision));
            if (!seen.insert(key).second) continue;
        }

        ++walk.observed;
        if (!start || !has_revision || !reference) {
            ++walk.unscoped;
            walk.current.clear();
            continue;
        }
        if (seconds_after(*start, kHistoryWindowSeconds) < *reference || *reference < *start) {
            ++walk.old_or_future;
            walk.current.clear();
            continue;
        }
        const json::Value* surfaced = diagnostic_checks::attempt_trace_value(record, "uiTransitionSurfaced");
        if (surfaced != nullptr && surfaced->is_boolean() && !surfaced->get<bool>()) ++walk.hidden;
        const std::string* final_status = diagnostic_lookups::string_member(record, "finalStatus");
        if (final_status != nullptr && *final_status == "ok") ++walk.successful;

        if (!walk.current.empty()) {
            if (walk.current.back().revision != revision) {
                walk.current.clear();
            } else {
                // Exactly the cluster window apart still belongs.
                std::erase_if(walk.current, [&](const ClusterEntry& entry) {
                    return seconds_after(entry.start, kClusterWindowSeconds) < *start;
                });
            }
        }
        walk.current.push_back({*start, revision});
        if (walk.current.size() > walk.largest.size()) walk.largest = walk.current;
        ++walk.eligible;
    }
    return walk;
}

bool history_incomplete(const json::Value& trace) {
    return diagnostic_model::read_bool_field(trace, {"historyTruncated"}) == true ||
           diagnostic_model::read_bool_field(trace, {"historyEventsTruncated"}) == true ||
           diagnostic_model::read_unsigned_field(trace, {"historyMalformedLineCount"}).value_or(0) > 0;
}

}  // namespace

DiagnosticCheckResult build_runtime_health_rebuild_loop_check(const diagnostic_model::RunnerInput& input) {
    const json::Value& trace = input.runtime_attempt_trace;
    std::vector<json::Value> records = diagnostic_checks::collect_attempt_summaries(trace);
    diagnostic_checks::sort_trace_events_by_time(records);
    const Walk walk = walk_recoveries(records, timestamp::parse_rfc3339(input.generated_at));
    const bool incomplete = history_incomplete(trace);
    const std::uint64_t largest = walk.largest.size();
    const bool loop = largest >= kLoopThreshold;

    std::optional<std::int64_t> interval_min, interval_max;
    for (std::size_t i = 1; i < walk.largest.size(); ++i) {
        const std::int64_t interval =
            std::max<std::int64_t>(0, timestamp::milliseconds_between(walk.largest[i - 1].start, walk.largest[i].start));
        interval_min = std::min(interval_min.value_or(interval), interval);
        interval_max = std::max(interval_max.value_or(interval), interval);
    }

    DiagnosticStatus status = DiagnosticStatus::Limited;
    std::string_view message =
        "Listener-health rebuild history is incomplete or outside the recent observation window; no current loop is "
        "inferred";
    if (loop) {
        status = DiagnosticStatus::Warn;
        message =
            "Repeated same-intent listener-health rebuilds were observed in recent runtime history; individually "
            "successful attempts do not establish connection stability";
    } else if (walk.observed == 0) {
        status = DiagnosticStatus::Skipped;
        message =
            "No listener-health rebuild sequence was identified in the available trace; this is not a stability "
            "certificate";
    } else if (walk.unscoped == 0 && walk.old_or_future == 0 && !incomplete) {
        status = DiagnosticStatus::Pass;
        message = "Observed listener-health recoveries did not reach the repeated same-intent rebuild threshold";
    }

    const bool clustered = !walk.largest.empty();
    json::Value details = json::Value::object();
    details["evidenceScope"] = "recent-runtime-history-not-current-diagnostic-failure";
    details["historyWindowSeconds"] = kHistoryWindowSeconds;
    details["clusterWindowSeconds"] = kClusterWindowSeconds;
    details["loopThreshold"] = kLoopThreshold;
    details["loopObserved"] = loop;
    details["observedRecoveryCount"] = walk.observed;
    details["eligibleRecoveryCount"] = walk.eligible;
    details["unscopedRecoveryCount"] = walk.unscoped;
    details["oldOrFutureRecoveryCount"] = walk.old_or_future;
    details["historyIncomplete"] = incomplete;
    details["largestSameIntentRecoveryCount"] = largest;
    details["intentRevision"] = clustered ? json::Value(walk.largest.front().revision) : json::Value(nullptr);
    details["firstRecoveryAt"] =
        instant_or_null(clustered ? std::optional(walk.largest.front().start) : std::nullopt);
    details["lastRecoveryAt"] = instant_or_null(clustered ? std::optional(walk.largest.back().start) : std::nullopt);
    details["intervalMinMs"] = value_or_null(interval_min);
    details["intervalMaxMs"] = value_or_null(interval_max);
    details["hiddenTransitionCount"] = walk.hidden;
    details["individuallySuccessfulRecoveryCount"] = walk.successful;
    details["causalAttribution"] = "not-established";
    return DiagnosticCheckResult::make(
        "runtime-health-rebuild-loop", status, std::string(message),
        diagnostic_model::annotate_check_details(std::move(details), "runtime", loop ? "high" : "medium",
                                                 "runtimeAttemptTrace"));
}

}  // namespace pyrrox::diagnostic_sections
