// The manual diagnostic session as the client keeps it on the simulated
// machine, read by a real-window test: the session file and its events.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/recording/manual_diagnostics/session_records.h"
#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::testing::window_client {

// The session file as the client wrote it; null when there is none.
inline nlohmann::json session_on_disk() {
    auto read = manual_diagnostics::store::read_manual_diagnostic_session();
    if (!read || !*read) return nullptr;
    return nlohmann::json::parse(manual_diagnostics::session_file_text(**read), nullptr, false);
}

// The session's events of `key`, oldest first.
inline std::vector<nlohmann::json> events_of(const nlohmann::json& session, const std::string& key) {
    std::vector<nlohmann::json> found;
    if (!session.is_object()) return found;
    for (const auto& event : session.value("events", nlohmann::json::array())) {
        if (event.value("key", "") == key) found.push_back(event);
    }
    return found;
}

// The events of the final event log `log` under `key`, oldest first.
inline std::vector<nlohmann::json> logged_events(const std::filesystem::path& log, const std::string& key) {
    std::vector<nlohmann::json> found;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("type", "") == "event" && parsed["event"].value("key", "") == key) {
            found.push_back(parsed["event"]);
        }
    }
    return found;
}

}  // namespace pyrrox::testing::window_client
