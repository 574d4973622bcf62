// Pieces every supervision event's details carry.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::runtime_supervision {

// The text, or null.
inline json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// An object with the state's current `operationId` and `attemptId` (text or null).
inline json::Value attempt_ids(const runtime_state::PersistedRuntimeState& state) {
    json::Value details = json::Value::object();
    details["operationId"] = optional_text(state.runtime_attempt_trace.operation_id);
    details["attemptId"] = optional_text(state.runtime_attempt_trace.attempt_id);
    return details;
}

}  // namespace pyrrox::runtime_supervision
