#include "services/recording/manual_diagnostics/routing_segments.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "services/recording/manual_diagnostics/event_recording.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

std::uint64_t integer_or_zero(const json::Value& details, std::string_view key) {
    return non_negative_integer(json::member_or_null(details, key)).value_or(0);
}

bool same_capture(const json::Value& held, const json::Value& details) {
    const auto a = text_member(held, "captureId");
    const auto b = text_member(details, "captureId");
    return a && b ? *a == *b : !a && !b;
}

bool segment_of_capture_exists(const std::vector<ManualDiagnosticEvent>& events, std::string_view capture_id) {
    return std::any_of(events.begin(), events.end(), [&](const ManualDiagnosticEvent& e) {
        return e.key == kRoutingSegmentKey && text_member(e.details, "captureId") == capture_id;
    });
}

// Moves `member` aside under `aside` (when there is one) and sets it to `value`.
void keep_last_observation(json::Value& object, std::string_view member, std::string_view aside, json::Value value) {
    if (auto found = object.find(member); found != object.end()) object[std::string(aside)] = *found;
    object[std::string(member)] = std::move(value);
}

// The archived sample's details as a segment of sequence `sequence`.
json::Value segment_details(const ManualDiagnosticEvent& sample, std::uint64_t sequence) {
    json::Value details = sample.details;
    details.erase("reportHistory");
    details["historicalSegment"] = true;
    details["currentSubscription"] = false;
    details["segmentSequence"] = sequence;
    details["segmentLastUpdatedAt"] = sample.at;
    details["archiveReason"] = "capture_replaced";
    keep_last_observation(details, "status", "statusAtLastObservation", "historical");
    keep_last_observation(details, "transportAttached", "transportAttachedAtLastObservation", false);
    if (auto sources = details.find("sources"); sources != details.end() && sources->is_object()) {
        if (auto logs = sources->find("logs"); logs != sources->end() && logs->is_object()) {
            keep_last_observation(*logs, "connected", "connectedAtLastObservation", false);
        }
    }
    return details;
}

json::Value report_history(std::uint64_t retained, std::uint64_t last, std::uint64_t dropped) {
    return json::Value{
        {"scope", "previous_capture_aggregates_only"},
        {"currentSubscription", false},
        {"historyReplayed", false},
        {"maxRetainedSegments", kMaxRetainedSegments},
        {"retainedSegmentCount", retained},
        {"lastSegmentRevision", last},
        {"droppedSegmentCount", dropped},
        {"observationLimited", dropped > 0},
        {"limitedReason", dropped > 0 ? json::Value("capture_history_truncated") : json::Value(nullptr)},
    };
}

}  // namespace

std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::string_view> text_member(const json::Value& details, std::string_view key) {
    if (!details.is_object()) return std::nullopt;
    auto found = details.find(key);
    if (found == details.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

RoutingSegmentHistory summarize_routing_segment_history(const std::vector<ManualDiagnosticEvent>& events) {
    RoutingSegmentHistory history;
    for (const auto& event : events) {
        if (event.key == kRoutingSegmentKey) {
            if (auto sequence = non_negative_integer(json::member_or_null(event.details, "segmentSequence"))) {
                history.last_segment_revision = std::max(history.last_segment_revision, *sequence);
            }
        } else if (event.key == kRoutingLiveKey) {
            const json::Value report = json::member_or_null(event.details, "reportHistory");
            if (auto last = non_negative_integer(json::member_or_null(report, "lastSegmentRevision"))) {
                history.last_segment_revision = std::max(history.last_segment_revision, *last);
            }
            if (auto dropped = non_negative_integer(json::member_or_null(report, "droppedSegmentCount"))) {
                history.dropped_segment_count = std::max(history.dropped_segment_count, *dropped);
            }
        }
    }
    return history;
}

bool is_stale_routing_live_sample(const std::vector<ManualDiagnosticEvent>& events, const json::Value& details) {
    const auto revision = non_negative_integer(json::member_or_null(details, "sampleRevision"));
    for (const auto& event : events) {
        if (event.key != kRoutingLiveKey || !event.details.is_object()) continue;
        if (!same_capture(event.details, details)) continue;
        if (!revision || integer_or_zero(event.details, "sampleRevision") >= *revision) return true;
    }
    return false;
}

void apply_routing_live_event(ManualDiagnosticSession& session, ManualDiagnosticEvent event, const Clock& clock) {
    RoutingSegmentHistory history = summarize_routing_segment_history(session.events);
    auto& events = session.events;
    auto previous =
        std::find_if(events.begin(), events.end(), [&](const ManualDiagnosticEvent& e) { return e.key == event.key; });
    if (previous != events.end()) {
        const auto archived = text_member(previous->details, "captureId");
        const auto incoming = text_member(event.details, "captureId");
        if (archived && incoming != archived && !segment_of_capture_exists(events, *archived)) {
            if (history.last_segment_revision < std::numeric_limits<std::uint64_t>::max()) {
                ++history.last_segment_revision;
            }
            json::Value details = segment_details(*previous, history.last_segment_revision);
            push_manual_diagnostic_event(
                session,
                build_manual_diagnostic_event(kRoutingSegmentKey, std::string(kRoutingSegmentMessage), details, clock));
        }
    }
    std::erase_if(events, [&](const ManualDiagnosticEvent& e) { return e.key == event.key; });
    push_manual_diagnostic_event(session, std::move(event));
    apply_routing_segment_retention(session, history);
}

void apply_routing_segment_retention(ManualDiagnosticSession& session, RoutingSegmentHistory floor) {
    const RoutingSegmentHistory shown = summarize_routing_segment_history(session.events);
    const std::uint64_t last = std::max(floor.last_segment_revision, shown.last_segment_revision);
    const std::uint64_t previous_dropped = std::max(floor.dropped_segment_count, shown.dropped_segment_count);
    if (last == 0) return;
    const std::uint64_t too_old = last >= kMaxRetainedSegments ? last - kMaxRetainedSegments : 0;

    // One segment per capture id, in byte order of the ids; every other
    // segment leaves the list.
    std::map<std::string, ManualDiagnosticEvent> by_capture;
    std::vector<ManualDiagnosticEvent> others;
    others.reserve(session.events.size());
    for (auto& event : session.events) {
        if (event.key != kRoutingSegmentKey) {
            others.push_back(std::move(event));
            continue;
        }
        const auto capture = text_member(event.details, "captureId");
        const auto sequence = non_negative_integer(json::member_or_null(event.details, "segmentSequence"));
        if (!capture || !sequence || *sequence <= too_old) continue;
        auto held = by_capture.find(std::string(*capture));
        if (held != by_capture.end() && integer_or_zero(held->second.details, "segmentSequence") >= *sequence) {
            continue;
        }
        by_capture.insert_or_assign(std::string(*capture), std::move(event));
    }
    std::vector<ManualDiagnosticEvent> kept;
    kept.reserve(by_capture.size());
    for (auto& [capture, event] : by_capture) kept.push_back(std::move(event));
    std::stable_sort(kept.begin(), kept.end(), [](const ManualDiagnosticEvent& a, const ManualDiagnosticEvent& b) {
        return integer_or_zero(a.details, "segmentSequence") > integer_or_zero(b.details, "segmentSequence");
    });
    if (kept.size() > kMaxRetainedSegments) kept.resize(kMaxRetainedSegments);

    const std::uint64_t retained = kept.size();
    const std::uint64_t dropped = std::max(previous_dropped, last > retained ? last - retained : 0);
    session.events = std::move(others);
    for (auto& segment : kept) session.events.push_back(std::move(segment));
    for (auto& event : session.events) {
        if (event.key != kRoutingLiveKey) continue;
        if (event.details.is_null()) event.details = json::Value::object();
        // A live sample of another shape comes only from a damaged file: left as it is.
        if (event.details.is_object()) event.details["reportHistory"] = report_history(retained, last, dropped);
    }
}

}  // namespace pyrrox::manual_diagnostics::store
