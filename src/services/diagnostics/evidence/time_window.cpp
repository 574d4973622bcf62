#include "services/diagnostics/evidence/time_window.h"

#include <string>
#include <string_view>

#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evidence {
namespace {

// The instant of the timestamp under `key`, when the value is an object and the
// member reads as one.
std::optional<timestamp::Instant> instant_at(const json::Value& value, std::string_view key) {
    std::optional<std::string> text = diagnostic_model::read_rfc3339_field(value, key);
    if (!text) return std::nullopt;
    std::optional<timestamp::OffsetDateTime> at = timestamp::parse_rfc3339_with_offset(*text);
    if (!at) return std::nullopt;
    return at->instant();
}

}  // namespace

std::optional<timestamp::Instant> next_event_time(const std::vector<json::Value>& events, std::size_t& cursor) {
    while (cursor < events.size()) {
        std::optional<timestamp::Instant> at = instant_at(events[cursor++], "at");
        if (at) return at;
    }
    return std::nullopt;
}

RecordTimeWindow compute_time_window_from_events(const json::Value& record, const std::vector<json::Value>& events) {
    std::optional<timestamp::Instant> earliest;
    std::optional<timestamp::Instant> latest;
    std::size_t cursor = 0;
    while (std::optional<timestamp::Instant> at = next_event_time(events, cursor)) {
        if (!earliest || *at < *earliest) earliest = at;
        if (!latest || *at > *latest) latest = at;
    }
    RecordTimeWindow window;
    window.start = instant_at(record, "startedAt");
    if (!window.start) window.start = earliest;
    window.end = instant_at(record, "finishedAt");
    if (!window.end) window.end = latest ? latest : window.start;
    return window;
}

std::optional<timestamp::Instant> record_start_time(const json::Value& record) {
    std::vector<json::Value> events;
    if (record.is_object()) {
        if (auto found = record.find("events"); found != record.end()) {
            events = diagnostic_model::collect_json_items(*found);
        }
    }
    return compute_time_window_from_events(record, events).start;
}

}  // namespace pyrrox::diagnostic_evidence
