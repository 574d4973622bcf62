#include "services/diagnostics/checks/attempt_summaries.h"

#include <algorithm>
#include <optional>
#include <string>

#include "foundation/timestamp.h"
#include "services/diagnostics/evidence/time_window.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_checks {
namespace {

std::vector<json::Value> items_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::collect_json_items(json::member_or_null(object, key));
}

bool carries_attempt_id(const std::vector<json::Value>& records, const std::string& id) {
    return std::any_of(records.begin(), records.end(), [&](const json::Value& record) {
        const json::Value found = json::member_or_null(record, "attemptId");
        return found.is_string() && found.get_ref<const std::string&>() == id;
    });
}

}  // namespace

std::vector<json::Value> collect_attempt_summaries(const json::Value& trace) {
    if (!trace.is_object()) return {};
    std::vector<json::Value> records = items_at(trace, "attempts");
    if (records.empty()) records = items_at(trace, "historyAttemptSummaries");
    if (records.empty()) {
        if (trace.contains("attemptId")) records.push_back(trace);
        return records;
    }
    const json::Value id = json::member_or_null(trace, "attemptId");
    if (id.is_string() && !carries_attempt_id(records, id.get_ref<const std::string&>())) records.push_back(trace);
    return records;
}

const json::Value* attempt_trace_value(const json::Value& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    if (auto found = record.find(key); found != record.end() && !found->is_null()) return &*found;
    auto events = record.find("events");
    if (events == record.end() || !events->is_array()) return nullptr;
    for (const json::Value& event : *events) {
        if (!event.is_object()) continue;
        auto stage = event.find("stage");
        if (stage == event.end() || !stage->is_string() || stage->get_ref<const std::string&>() != "attempt") continue;
        auto details = event.find("details");
        if (details == event.end() || !details->is_object()) continue;
        if (auto found = details->find(key); found != details->end()) return &*found;
    }
    return nullptr;
}

void sort_trace_events_by_time(std::vector<json::Value>& records) {
    if (records.size() < 2) return;
    struct Keyed {
        std::optional<timestamp::Instant> start;
        json::Value record;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records.size());
    for (json::Value& record : records) {
        keyed.push_back({diagnostic_evidence::record_start_time(record), std::move(record)});
    }
    // An empty optional orders before every instant.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = std::move(keyed[i].record);
}

}  // namespace pyrrox::diagnostic_checks
