// The captured kernel logs of a run for the kernel log tests: a report of
// launches (or of top-level logs) in the capture's shape, lines in the form
// sing-box writes them with `timestamp` true, and a runner input around it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/launch_report_fixture.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation::testing {

using diagnostic_log_evidence::testing::LaunchReport;

// "+0000 2025-03-14 10:22:33 <LEVEL> [3183291431 12ms] <message>".
inline std::string kernel_line(std::string_view level, std::string_view message) {
    return "+0000 2025-03-14 10:22:33 " + std::string(level) + " [3183291431 12ms] " + std::string(message);
}

// A source the capture read back whole: `exists`, `lineCount` as many as the
// tail lines, `tailLinesMax` 1000, and the tail.
inline json::Value& read_source(LaunchReport& report, std::string_view launch, std::string_view name,
                                std::vector<std::string> tail) {
    json::Value& source = report.source(launch, name);
    source["exists"] = true;
    source["lineCount"] = tail.size();
    source["tailLinesMax"] = 1000;
    source["tail"] = json::Value::array();
    for (auto& line : tail) source["tail"].push_back(std::move(line));
    return source;
}

// A capture that attached one launch ("launch-1") and read its three sources:
// access missing, error and process holding one ordinary line each.
inline LaunchReport ready_report() {
    LaunchReport report;
    report.report["prepared"] = true;
    report.report["captured"] = true;
    report.report["active"] = false;
    report.report["attachedLaunchCount"] = 1;
    report.source("launch-1", "access")["exists"] = false;
    read_source(report, "launch-1", "error",
                {kernel_line("INFO", "inbound/http[http-in]: inbound connection to example.test:443")});
    read_source(report, "launch-1", "process",
                {kernel_line("INFO", "outbound/direct[direct]: outbound connection to example.test:443")});
    return report;
}

inline diagnostic_model::RunnerInput input_with(json::Value report, bool temporary_connection = false) {
    diagnostic_model::RunnerInput input;
    input.sing_box_diagnostic_logs = std::move(report);
    input.temporary_connection_used = temporary_connection;
    return input;
}

}  // namespace pyrrox::diagnostic_evaluation::testing
