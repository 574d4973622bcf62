#include "services/diagnostics/checks/listener_health.h"

#include <array>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/timestamp.h"
#include "services/diagnostics/checks/attempt_summaries.h"
#include "services/diagnostics/evaluation/probe_readers.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using timestamp::Instant;

namespace {

constexpr std::int64_t kHistoryWindowSeconds = 300;
constexpr std::size_t kMaxSamples = 16;
constexpr std::string_view kRecoveryStage = "runtime-health-recovery";
constexpr std::string_view kListenerPrefix = "runtime.health.listeners.";
constexpr std::array<std::string_view, 5> kListenerStages{
    "runtime.health.listeners.candidate", "runtime.health.listeners.confirmed", "runtime.health.listeners.recovered",
    "runtime.health.listeners.verification", "runtime.health.listeners.observability-limited"};

using EventIdentity = std::tuple<std::optional<Instant>, std::string, std::optional<std::uint64_t>>;

struct Counters {
    std::uint64_t observed = 0;
    std::uint64_t unscoped = 0;
    std::uint64_t limited = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t foreign = 0;
    std::uint64_t local_failures = 0;
};

std::optional<bool> boolean_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::read_bool_field(object, {key});
}

bool string_is(const json::Value& object, std::string_view key, std::initializer_list<std::string_view> words) {
    const json::Value found = json::member_or_null(object, key);
    if (!found.is_string()) return false;
    for (std::string_view word : words) {
        if (found.get_ref<const std::string&>() == word) return true;
    }
    return false;
}

bool is_empty_array_at(const json::Value& object, std::string_view key) {
    const json::Value found = json::member_or_null(object, key);
    return found.is_array() && found.empty();
}

std::optional<Instant> instant_at(const json::Value& object, std::string_view key) {
    const json::Value found = json::member_or_null(object, key);
    if (!found.is_string()) return std::nullopt;
    return timestamp::parse_rfc3339(found.get_ref<const std::string&>());
}

std::string_view sample_stage(std::string_view stage) {
    if (stage == kRecoveryStage) return stage;
    for (std::string_view listed : kListenerStages) {
        if (stage == listed) return stage;
    }
    return "runtime.health.listeners.other";
}

// The stage of an event that qualifies, with its observation; nothing else.
std::optional<std::pair<std::string, const json::Value*>> qualifying(const json::Value& event) {
    if (!event.is_object()) return std::nullopt;
    const json::Value stage = json::member_or_null(event, "stage");
    if (!stage.is_string()) return std::nullopt;
    const std::string& text = stage.get_ref<const std::string&>();
    if (text != kRecoveryStage && !text.starts_with(kListenerPrefix)) return std::nullopt;
    auto details = event.find("details");
    if (details == event.end() || !details->is_object()) return std::nullopt;
    auto observation = details->find("observation");
    if (observation == details->end() || !observation->is_object()) return std::nullopt;
    return std::pair{text, &*observation};
}

bool native_owner_gap(const json::Value& observation) {
    const json::Value error = json::member_or_null(observation, "nativeObservationError");
    if (error.is_string() && !error.get_ref<const std::string&>().empty()) return true;
    const bool no_owner = is_empty_array_at(observation, "socksOwnerPids") ||
                          is_empty_array_at(observation, "httpOwnerPids");
    auto matched = observation.find("matchedOwnerPid");
    return no_owner && matched != observation.end() && matched->is_null();
}

constexpr std::array<std::string_view, 4> kReachability{"socksTcpReachable", "httpTcpReachable",
                                                        "socksProtocolReady", "httpProtocolReady"};

bool is_same_event_conflict(const json::Value& verification, bool owner_gap) {
    if (!string_is(verification, "status", {"limited"})) return false;
    if (!string_is(verification, "ownerObservation", {"managed", "absent", "unavailable"})) return false;
    for (std::string_view key : kReachability) {
        if (boolean_at(verification, key) != true) return false;
    }
    return boolean_at(verification, "managedProcessStable") == true && owner_gap;
}

bool is_local_failure(const json::Value& verification) {
    if (!string_is(verification, "status", {"unready"})) return false;
    for (std::string_view key : kReachability) {
        if (boolean_at(verification, key) == false) return true;
    }
    return false;
}

json::Value unsigned_or_null(const json::Value& object, std::string_view key) {
    return json::or_null(diagnostic_model::unsigned_integer_value(json::member_or_null(object, key)));
}

// Classifies and counts one in-window event; gives its sample.
json::Value classify(const json::Value& event, Instant at, std::string_view stage, const json::Value& observation,
                     Counters& counters) {
    const json::Value verification = json::member_or_null(observation, "runtimeVerification");
    const json::Value health = json::member_or_null(json::member_or_null(event, "details"), "health");
    const bool owner_gap = native_owner_gap(observation);
    const bool conflict = is_same_event_conflict(verification, owner_gap);
    if (conflict) {
        add_saturating(counters.conflicts);
        add_saturating(counters.limited);
    } else if (string_is(verification, "status", {"foreign-owner"}) &&
               string_is(verification, "ownerObservation", {"foreign"})) {
        add_saturating(counters.foreign);
    } else if (is_local_failure(verification)) {
        add_saturating(counters.local_failures);
    } else if ((owner_gap && boolean_at(health, "processRunning") == true) || !verification.is_null()) {
        add_saturating(counters.limited);
    }
    json::Value sample = json::Value::object();
    sample["at"] = json::or_null(diagnostic_log_evidence::format_log_instant(at));
    sample["stage"] = sample_stage(stage);
    sample["nativeOwnerGap"] = owner_gap;
    sample["processRunning"] = json::or_null(boolean_at(health, "processRunning"));
    sample["nativePortsReady"] = json::or_null(boolean_at(health, "portsReady"));
    sample["nativeTcpRowCount"] = unsigned_or_null(observation, "nativeTcpRowCount");
    sample["nativeListenerCount"] = unsigned_or_null(observation, "nativeListenerCount");
    sample["sameEventObservationConflict"] = conflict;
    sample["runtimeVerification"] = verification;
    return sample;
}

struct HealthVerdict {
    DiagnosticStatus status;
    const char* message;
    const char* reason_category;
};

HealthVerdict choose_verdict(const Counters& c) {
    if (c.foreign > 0 || c.local_failures > 0) {
        return {DiagnosticStatus::Warn,
                "Same-event listener verification recorded a foreign owner or a real local probe failure; this is "
                "separate from owner-table observability",
                "runtime"};
    }
    if (c.conflicts > 0) {
        return {DiagnosticStatus::Limited,
                "Native owner observation disagreed with successful same-event local protocol verification; classify "
                "as limited observability, not a proven connection outage",
                "observability"};
    }
    if (c.limited > 0 || c.unscoped > 0) {
        return {DiagnosticStatus::Limited,
                "Native listener evidence is negative, incomplete or historical without complete same-event "
                "verification; no listener identity or business failure is inferred",
                "observability"};
    }
    if (c.observed == 0) {
        return {DiagnosticStatus::Skipped, "No runtime listener-health verification event was captured",
                "observability"};
    }
    return {DiagnosticStatus::Pass,
            "Available runtime listener observations did not establish an owner/protocol conflict", "observability"};
}

}  // namespace

DiagnosticCheckResult summarize_runtime_health_events(const diagnostic_model::RunnerInput& input) {
    const std::optional<Instant> report_at = timestamp::parse_rfc3339(input.generated_at);
    std::optional<Instant> window_start;
    if (report_at) window_start = timestamp::shift_milliseconds(*report_at, -kHistoryWindowSeconds * 1000);

    std::vector<json::Value> records = collect_attempt_summaries(input.runtime_attempt_trace);
    records.push_back(input.runtime_attempt_trace);

    Counters counters;
    std::set<EventIdentity> seen;
    json::Value samples = json::Value::array();
    for (const json::Value& record : records) {
        const json::Value events = json::member_or_null(record, "events");
        for (const json::Value& event : diagnostic_model::json_items(events)) {
            std::optional<std::pair<std::string, const json::Value*>> found = qualifying(event);
            if (!found) continue;
            const json::Value& observation = *found->second;
            const std::optional<Instant> at = instant_at(event, "at");
            EventIdentity identity{at, found->first,
                                   diagnostic_model::unsigned_integer_value(
                                       json::member_or_null(observation, "managedProcessPid"))};
            if (!seen.insert(std::move(identity)).second) continue;
            add_saturating(counters.observed);
            // A lower bound before the year 0000 bounds nothing a text can name.
            const bool in_window = report_at && at && *at <= *report_at && (!window_start || *at >= *window_start);
            if (!in_window) {
                add_saturating(counters.unscoped);
                continue;
            }
            json::Value sample = classify(event, *at, found->first, observation, counters);
            if (samples.size() < kMaxSamples) samples.push_back(std::move(sample));
        }
    }

    const json::Value& probe = input.throughput_probe;
    const std::uint64_t in_window = counters.observed > counters.unscoped ? counters.observed - counters.unscoped : 0;
    json::Value details = json::Value::object();
    details["evidenceScope"] = "same-event-listener-verification";
    details["historyWindowSeconds"] = static_cast<std::uint64_t>(kHistoryWindowSeconds);
    details["observedEventCount"] = counters.observed;
    details["limitedObservationCount"] = counters.limited;
    details["sameEventConflictCount"] = counters.conflicts;
    details["foreignOwnerCount"] = counters.foreign;
    details["localFailureCount"] = counters.local_failures;
    details["unscopedEventCount"] = counters.unscoped;
    details["independentProxyTargetSuccessObserved"] =
        diagnostic_evaluation::any_probe_target_reachable(
            json::member_or_null(input.proxy_diagnostics_after, "localProxy")) == true;
    details["independentUsableThroughputObserved"] =
        string_is(probe, "status", {"ok"}) && boolean_at(probe, "measurementUsable") == true;
    details["independentProbeEvidenceScope"] = "report-window-only-not-same-event-pid-ownership";
    details["samples"] = std::move(samples);
    details["samplesTruncated"] = in_window > kMaxSamples;

    const HealthVerdict verdict = choose_verdict(counters);
    return DiagnosticCheckResult::make(
        "runtime-listener-observation-consistency", verdict.status, verdict.message,
        diagnostic_model::annotate_check_details(std::move(details), verdict.reason_category, "medium",
                                                 "runtimeAttemptTrace"));
}

}  // namespace pyrrox::diagnostic_checks
