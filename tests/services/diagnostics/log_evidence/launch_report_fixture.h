// A kernel diagnostic logs report built for a test: sources by launch (the
// launch-list form) or at the top level (launch ""), and kernel lines in
// sing-box's timestamped form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_log_evidence::testing {

// "+0000 2025-03-14 <time> INFO [3183291431 12ms] <message>"; without a time
// the line sing-box writes with `timestamp` false.
inline std::string sing_box_line(std::string_view time, std::string_view message) {
    std::string line = time.empty() ? "" : "+0000 2025-03-14 " + std::string(time) + " ";
    return line + "INFO [3183291431 12ms] " + std::string(message);
}

class LaunchReport {
public:
    // The source object `name` of launch `launch` (made on first use, in
    // order), or of the top-level logs for launch "".
    json::Value& source(std::string_view launch, std::string_view name) {
        return logs_of(launch)[std::string(name)];
    }
    LaunchReport& lines(std::string_view launch, std::string_view name, std::string_view kind,
                        std::vector<std::string> texts) {
        json::Value& array = source(launch, name)[std::string(kind)];
        if (!array.is_array()) array = json::Value::array();
        for (auto& text : texts) array.push_back(std::move(text));
        return *this;
    }
    json::Value& launch(std::string_view id) {
        json::Value& launches = report["launches"];
        if (!launches.is_array()) launches = json::Value::array();
        for (auto& entry : launches) {
            if (entry.is_object() && entry.value("launchId", "") == id) return entry;
        }
        launches.push_back({{"launchId", std::string(id)}});
        return launches.back();
    }

    json::Value report = json::Value::object();

private:
    json::Value& logs_of(std::string_view launch_id) {
        json::Value& logs = launch_id.empty() ? report["logs"] : launch(launch_id)["logs"];
        if (!logs.is_object()) logs = json::Value::object();
        return logs;
    }
};

}  // namespace pyrrox::diagnostic_log_evidence::testing
