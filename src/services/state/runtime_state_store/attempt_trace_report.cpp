#include "services/state/runtime_state_store/attempt_trace_report.h"

#include <algorithm>
#include <limits>
#include <map>

#include "foundation/json/text_reader.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::runtime_state_store {
namespace {

struct HistoryTail {
    std::string text;
    bool truncated = false;
};

// The last 4194304 bytes of the history as UTF-8 (invalid sequences become
// U+FFFD), without the first line when it may be cut.
Result<HistoryTail> read_history_tail(const platform::Path& path) {
    HistoryTail tail;
    if (!platform::file_metadata(path)) return tail;
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto identity = platform::handle_identity(*file);
    if (!identity) return identity.failure();
    const std::uint64_t size = identity->size;
    if (size >= kHistoryReadLimitBytes) {
        if (auto moved = platform::seek_to(*file, size - kHistoryReadLimitBytes); !moved) return moved.failure();
    }
    // A file that grew meanwhile is read to the limit only.
    auto bytes = platform::read_up_to(*file, kHistoryReadLimitBytes);
    if (!bytes) return bytes.failure();
    tail.text = utf16::is_valid_utf8(*bytes) ? std::move(bytes).value() : utf16::to_utf8(utf16::from_utf8(*bytes));
    tail.truncated = size > kHistoryReadLimitBytes;
    if (tail.truncated) {
        auto first_end = tail.text.find('\n');
        tail.text.erase(0, first_end == std::string::npos ? tail.text.size() : first_end + 1);
    }
    return tail;
}

struct HistoryAttempts {
    std::map<std::string, RuntimeAttemptTrace> by_id;  // byte order of the id
    std::uint64_t malformed = 0;
    bool events_truncated = false;
};

template <class T>
void copy_if_absent(std::optional<T>& field, const json::Value& details, const char* key) {
    if (field) return;
    auto it = details.find(key);
    if (it == details.end()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) field = it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) field = it->template get<bool>();
    } else {
        if (it->is_number_unsigned()) field = it->template get<std::uint64_t>();
    }
}

void apply_event(HistoryAttempts& history, const std::string& attempt_id, const RuntimeAttemptEvent& event) {
    auto [it, created] = history.by_id.try_emplace(attempt_id);
    RuntimeAttemptTrace& attempt = it->second;
    if (created) {
        attempt.attempt_id = attempt_id;
        attempt.started_at = event.at;
        attempt.final_status = "running";
    }
    const bool attempt_stage = event.stage == "attempt";
    const json::Value* details = event.details && event.details->is_object() ? &*event.details : nullptr;
    if (attempt_stage && event.status == "start" && details) {
        // The first start event that names a value wins; the owner is the last one named.
        copy_if_absent(attempt.operation_id, *details, "operationId");
        copy_if_absent(attempt.node_fingerprint, *details, "nodeFingerprint");
        copy_if_absent(attempt.start_cause, *details, "startCause");
        copy_if_absent(attempt.operation_kind, *details, "operationKind");
        copy_if_absent(attempt.intent_revision, *details, "intentRevision");
        copy_if_absent(attempt.applied_intent_revision, *details, "appliedIntentRevision");
        copy_if_absent(attempt.ui_transition_surfaced, *details, "uiTransitionSurfaced");
        copy_if_absent(attempt.session_preserved_during_recovery, *details, "sessionPreservedDuringRecovery");
        if (auto owner = details->find("owner"); owner != details->end() && owner->is_string()) {
            attempt.owner = owner->get<std::string>();
        }
    }
    if (attempt.events.size() < kHistoryEventsPerAttempt) {
        attempt.events.push_back(event);
    } else {
        history.events_truncated = true;
    }
    if (attempt_stage && event.status != "start") {
        attempt.finished_at = event.at;
        attempt.final_status = event.status;
        auto error = details ? details->find("error") : json::Value::const_iterator{};
        if (details && error != details->end() && error->is_string()) {
            attempt.final_error = error->get<std::string>();
        } else if (event.status == "ok") {
            attempt.final_error.reset();
        } else {
            attempt.final_error = event.message;
        }
    }
}

// One line of the history applied, or false when it cannot be used.
bool apply_line(HistoryAttempts& history, std::string_view line) {
    auto value = json::parse(line);
    if (!value || !value->is_object()) return false;
    auto id = value->find("attemptId");
    auto event_value = value->find("event");
    if (id == value->end() || !id->is_string() || event_value == value->end()) return false;
    auto event = RuntimeAttemptEvent::from_value(*event_value);
    if (!event) return false;
    apply_event(history, id->get<std::string>(), *event);
    return true;
}

HistoryAttempts read_history_lines(std::string_view text) {
    HistoryAttempts history;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (text::trim(line).empty()) continue;
        if (!apply_line(history, line) && history.malformed < std::numeric_limits<std::uint64_t>::max()) {
            ++history.malformed;
        }
    }
    return history;
}

}  // namespace

Result<json::Value> snapshot_runtime_attempt_trace() {
    auto guard = runtime_attempt_trace_mutex().lock();
    if (!guard) return fail(kTraceLockPoisoned);
    return load_runtime_attempt_trace();
}

Result<json::Value> load_runtime_attempt_trace() {
    auto dir = runtime_attempt_trace_dir();
    if (!dir) return dir.failure();
    auto summary = read_attempt_summary(*dir / kAttemptSummaryFile);
    if (!summary) return summary.failure();

    auto history_dir = runtime_attempt_trace_dir();
    if (!history_dir) return history_dir.failure();
    auto tail = read_history_tail(*history_dir / kAttemptHistoryFile);
    if (!tail) return tail.failure();
    HistoryAttempts history = read_history_lines(tail->text);

    std::vector<RuntimeAttemptTrace> attempts;
    for (auto& [id, attempt] : history.by_id) attempts.push_back(std::move(attempt));
    std::stable_sort(attempts.begin(), attempts.end(),
                     [](const RuntimeAttemptTrace& a, const RuntimeAttemptTrace& b) { return a.started_at < b.started_at; });
    if (attempts.size() > kHistoryAttemptsKept) attempts.erase(attempts.begin(), attempts.end() - kHistoryAttemptsKept);

    auto report = summary->value_or(RuntimeAttemptTrace{}).to_value();
    if (!report) return report.failure();
    json::Value attempt_values = json::Value::array();
    for (const auto& attempt : attempts) {
        auto value = attempt.to_value();
        if (!value) return value.failure();
        attempt_values.push_back(std::move(value).value());
    }
    (*report)["attempts"] = std::move(attempt_values);
    (*report)["historyCount"] = attempts.size();
    (*report)["historyTruncated"] = tail->truncated;
    (*report)["historyMalformedLineCount"] = history.malformed;
    (*report)["historyEventsTruncated"] = history.events_truncated;
    (*report)["historyReadLimitBytes"] = kHistoryReadLimitBytes;
    (*report)["historySource"] = std::string(kAttemptHistoryFile);
    return report;
}

}  // namespace pyrrox::runtime_state_store
