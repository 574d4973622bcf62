#include "services/diagnostics/checks/attempt_correlation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/timestamp.h"
#include "services/diagnostics/checks/attempt_summaries.h"
#include "services/diagnostics/evidence/time_window.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_checks {
namespace {

using timestamp::Instant;

struct CorrelationWindow {
    std::uint64_t index = 0;
    Instant start_at;
    Instant end_at;
    std::optional<double> mbps;
};

struct SampleWindows {
    std::vector<CorrelationWindow> valid;
    std::uint64_t invalid = 0;
};

json::Value number_or_null(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

json::Value instant_text(const std::optional<Instant>& at) {
    if (!at) return nullptr;
    return json::or_null(diagnostic_log_evidence::format_log_instant(*at));
}

std::optional<Instant> instant_member(const json::Value& object, std::string_view key) {
    const json::Value found = json::member_or_null(object, key);
    if (!found.is_string()) return std::nullopt;
    return timestamp::parse_rfc3339(found.get_ref<const std::string&>());
}

json::Value string_or_null(const json::Value& record, std::string_view key) {
    json::Value found = json::member_or_null(record, key);
    return found.is_string() ? found : json::Value(nullptr);
}

json::Value boolean_or_null(const json::Value& record, std::string_view key) {
    json::Value found = json::member_or_null(record, key);
    return found.is_boolean() ? found : json::Value(nullptr);
}

std::optional<Instant> shifted(Instant start, const json::Value& entry, std::string_view key) {
    std::optional<std::uint64_t> offset = diagnostic_model::unsigned_integer_value(json::member_or_null(entry, key));
    if (!offset || *offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return timestamp::shift_milliseconds(start, static_cast<std::int64_t>(*offset));
}

SampleWindows read_sample_windows(const json::Value& probe, Instant probe_start) {
    SampleWindows windows;
    const std::vector<json::Value> entries =
        diagnostic_model::collect_json_items(json::member_or_null(probe, "sampleWindows"));
    for (std::uint64_t index = 0; index < entries.size(); ++index) {
        const json::Value& entry = entries[index];
        std::optional<Instant> start_at = shifted(probe_start, entry, "startOffsetMs");
        std::optional<Instant> end_at = shifted(probe_start, entry, "endOffsetMs");
        if (!start_at || !end_at || *end_at < *start_at) {
            add_saturating(windows.invalid);
            continue;
        }
        CorrelationWindow window{index, *start_at, *end_at, std::nullopt};
        const json::Value mbps = json::member_or_null(entry, "mbps");
        if (mbps.is_number()) window.mbps = mbps.get<double>();
        windows.valid.push_back(window);
    }
    return windows;
}

json::Value window_json(const CorrelationWindow& window) {
    json::Value out = json::Value::object();
    out["index"] = window.index;
    out["startAt"] = instant_text(window.start_at);
    out["endAt"] = instant_text(window.end_at);
    out["mbps"] = number_or_null(window.mbps);
    return out;
}

json::Value associate(const json::Value& record, Instant start, Instant end,
                      const std::vector<CorrelationWindow>& windows) {
    json::Value indices = json::Value::array();
    json::Value overlapping = json::Value::array();
    const CorrelationWindow* before = nullptr;
    const CorrelationWindow* after = nullptr;
    for (const CorrelationWindow& window : windows) {
        if (window.start_at <= end && window.end_at >= start) {
            indices.push_back(window.index);
            overlapping.push_back(window_json(window));
        }
        // Equal ends: the later window; equal starts: the earlier one.
        if (window.end_at < start && (!before || window.end_at >= before->end_at)) before = &window;
        if (window.start_at > end && (!after || window.start_at < after->start_at)) after = &window;
    }
    const std::optional<double> rate_before = before ? before->mbps : std::nullopt;
    const std::optional<double> rate_after = after ? after->mbps : std::nullopt;
    const bool pre_post = rate_before && rate_after;
    const bool overlap = !indices.empty();

    json::Value out = json::Value::object();
    for (std::string_view key : {"attemptId", "nodeFingerprint", "startCause", "operationKind", "finalStatus",
                                 "finalError"}) {
        out[std::string(key)] = string_or_null(record, key);
    }
    out["uiTransitionSurfaced"] = boolean_or_null(record, "uiTransitionSurfaced");
    out["sessionPreservedDuringRecovery"] = boolean_or_null(record, "sessionPreservedDuringRecovery");
    out["startedAt"] = instant_text(start);
    out["finishedAt"] = instant_text(end);
    out["temporalOverlap"] = overlap;
    out["overlappingWindowIndices"] = std::move(indices);
    out["overlappingWindows"] = std::move(overlapping);
    out["rateBeforeMbps"] = number_or_null(rate_before);
    out["rateAfterMbps"] = number_or_null(rate_after);
    out["rateDeltaMbps"] = pre_post ? number_or_null(*rate_after - *rate_before) : json::Value(nullptr);
    out["prePostRateEvidence"] = pre_post;
    out["evidenceStatus"] = overlap && pre_post ? "temporal-association-with-pre-post-rate"
                                                : "limited-no-complete-temporal-rate-evidence";
    return out;
}

}  // namespace

json::Value correlate_attempts_with_throughput(const diagnostic_model::RunnerInput& input) {
    const json::Value& probe = input.throughput_probe;
    const std::optional<Instant> probe_start = instant_member(probe, "probeStartedAt");
    const std::optional<Instant> probe_finish = instant_member(probe, "probeFinishedAt");
    SampleWindows windows;
    if (probe_start) windows = read_sample_windows(probe, *probe_start);
    const bool ready = probe_start && probe_finish && *probe_finish >= *probe_start;

    const std::vector<json::Value> summaries = collect_attempt_summaries(input.runtime_attempt_trace);
    json::Value associations = json::Value::array();
    std::uint64_t overlapping = 0;
    for (const json::Value& summary : summaries) {
        const std::vector<json::Value> events =
            diagnostic_model::collect_json_items(json::member_or_null(summary, "events"));
        const diagnostic_evidence::RecordTimeWindow span =
            diagnostic_evidence::compute_time_window_from_events(summary, events);
        if (!span.start || !span.end) continue;
        json::Value association = associate(summary, *span.start, *span.end, windows.valid);
        if (association["temporalOverlap"].get<bool>()) add_saturating(overlapping);
        associations.push_back(std::move(association));
    }

    json::Value out = json::Value::object();
    out["schema"] = "runtime-attempt-throughput-correlation-v1";
    out["status"] = ready && !windows.valid.empty() && windows.invalid == 0 ? "pass" : "limited";
    out["evidenceScope"] = "temporal-association-only";
    out["probeStartedAt"] = instant_text(probe_start);
    out["probeFinishedAt"] = instant_text(probe_finish);
    out["probeWindowReady"] = ready;
    out["sampleWindowCount"] = static_cast<std::uint64_t>(windows.valid.size());
    out["invalidSampleWindowCount"] = windows.invalid;
    out["attemptCount"] = static_cast<std::uint64_t>(summaries.size());
    out["associationCount"] = static_cast<std::uint64_t>(associations.size());
    out["overlappingAttemptCount"] = overlapping;
    out["associations"] = std::move(associations);
    out["note"] =
        "A time overlap or rate change is diagnostic evidence only; it does not prove that a runtime rebuild caused "
        "the throughput change.";
    return out;
}

}  // namespace pyrrox::diagnostic_checks
