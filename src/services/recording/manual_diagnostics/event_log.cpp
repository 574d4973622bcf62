#include "services/recording/manual_diagnostics/event_log.h"

#include <exception>

#include "foundation/build_info.h"
#include "foundation/json/writer.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::manual_diagnostics {
namespace {

void append_line(std::string& out, const json::Value& line) {
    try {
        out += json::to_compact(line);
    } catch (const std::exception&) {
        out += "{}";
    }
    out += '\n';
}

}  // namespace

std::string redact_report_text(const std::string& text) {
    return diagnostic_redaction::redact_diagnostic_value(text, "message", false);
}

std::string build_manual_diagnostic_event_log(const ManualDiagnosticSession& session,
                                              const std::optional<std::string>& ended_at,
                                              const DetailsNormalizer& normalize_details) {
    std::string out;
    append_line(out, json::Value{{"appVersion", std::string(build_info::kVersion)},
                                 {"endedAt", json::or_null(ended_at)},
                                 {"platform", "windows"},
                                 {"redaction", "default"},
                                 {"reportId", session.report_id},
                                 {"schemaVersion", 2},
                                 {"startedAt", session.started_at},
                                 {"type", "context"}});
    for (const auto& event : session.events) {
        json::Value line;
        try {
            line = json::Value{{"event",
                                {{"at", event.at},
                                 {"details", normalize_details(event.details)},
                                 {"key", redact_report_text(event.key)},
                                 {"message", redact_report_text(event.message)}}},
                               {"reportId", session.report_id},
                               {"schemaVersion", 2},
                               {"type", "event"}};
        } catch (const std::exception&) {
            line = json::Value::object();
        }
        append_line(out, line);
    }
    return out;
}

}  // namespace pyrrox::manual_diagnostics
