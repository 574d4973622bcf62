// The runtime attempt history (runtime-attempt-trace.jsonl) as a test reads it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::testing {

inline platform::Path attempt_history_path() {
    return runtime_state_store::runtime_attempt_trace_dir().value() /
           std::string(runtime_state_store::kAttemptHistoryFile);
}

inline std::string attempt_history_text() {
    std::ifstream in(attempt_history_path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a line of the history is an event of `stage` whose message holds `text`.
inline bool attempt_history_names(std::string_view stage, const std::string& text) {
    std::istringstream lines(attempt_history_text());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_object() || !entry.contains("event")) continue;
        const nlohmann::json& event = entry["event"];
        if (event.value("stage", "") == stage && event.value("message", "").find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace pyrrox::testing
