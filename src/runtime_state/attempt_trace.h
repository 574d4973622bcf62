// The trace of the current or last runtime attempt: who started it, why,
// how it ended, and one event per recorded step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"

namespace pyrrox::runtime_state {

struct RuntimeAttemptEvent : json::RecordForms<RuntimeAttemptEvent> {
    std::string at;
    std::string stage;
    std::string status;
    std::string message;
    std::optional<json::Value> details;  // any JSON value; null reads as absent

    bool operator==(const RuntimeAttemptEvent&) const = default;
    static const json::RecordSchema<RuntimeAttemptEvent>& schema();
    // The list read straight from text where the reader stands.
    static json::Read<std::vector<RuntimeAttemptEvent>> deserialize_list(json::TextReader& reader) { return read_list_from(reader); }
    // One event from a whole text.
    static Result<RuntimeAttemptEvent> from_str(std::string_view text) { return deserialize(text); }
};

struct RuntimeAttemptTrace : json::RecordForms<RuntimeAttemptTrace> {
    std::optional<std::string> attempt_id;
    std::optional<std::string> operation_id;
    std::optional<std::string> owner;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> final_status;
    std::optional<std::string> final_error;
    std::optional<std::string> node_fingerprint;
    std::optional<std::string> start_cause;
    std::optional<std::string> operation_kind;
    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> applied_intent_revision;
    std::optional<bool> ui_transition_surfaced;
    std::optional<bool> session_preserved_during_recovery;
    std::vector<RuntimeAttemptEvent> events;

    bool operator==(const RuntimeAttemptTrace&) const = default;
    static const json::RecordSchema<RuntimeAttemptTrace>& schema();
    // A summary file's text, read whole.
    static Result<RuntimeAttemptTrace> from_str(std::string_view text) { return deserialize(text); }
};

// The operation kind that goes with a start cause ("initial" -> "connect", ...),
// nothing for a cause the runtime does not know.
std::optional<std::string> operation_kind_for(const std::string& start_cause);

}  // namespace pyrrox::runtime_state
