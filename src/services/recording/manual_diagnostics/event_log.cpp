/*
 * Turns a session into JSON lines for a report. It first gathers one identity for the whole
 * session, then passes each event's key, message and details through redaction with that identity.
 * Each line is serialised separately, so a failure costs one line and not the log.
 */
#include "services/recording/manual_diagnostics/event_log.h"

#include <exception>

#include "foundation/build_info.h"
#include "foundation/json/writer.h"
#include "services/recording/manual_diagnostics/runtime_status_event.h"
#include "services/recording/manual_diagnostics/session_identity.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::manual_diagnostics {
namespace {

// The text is complete before it is appended, so a serialiser that throws leaves no partial line
// in front of the "{}".
void append_line(std::string& out, const json::Value& line) {
    try {
        out += json::to_compact(line);
    } catch (const std::exception&) {
        out += "{}";
    }
    out += '\n';
}

}  // namespace

// Starts from what this process learned while recording, then adds what the events themselves
// still name, which also covers events written by another process.
diagnostic_redaction::NodeIdentity session_node_identity(const ManualDiagnosticSession& session) {
    diagnostic_redaction::NodeIdentity identity = store::learned_session_identity();
    for (const auto& event : session.events) {
        if (event.key == store::kRuntimeSnapshotKey && event.details.is_object()) {
            identity.add_connect_state(json::member_or_null(event.details, "nodeConnectState"));
        }
        identity.add_local_network(event.details);
    }
    return identity;
}

std::string redact_report_text(const std::string& text, const diagnostic_redaction::NodeIdentity& identity) {
    return diagnostic_redaction::redact_node_identities(diagnostic_redaction::redact_free_text(text, false), identity,
                                                        false);
}

json::Value report_details(const json::Value& details, const DetailsNormalizer& normalize_details,
                           const diagnostic_redaction::NodeIdentity& identity) {
    // Normalising comes first, so strings the normaliser produces lose the node too.
    json::Value normalized = normalize_details(details);
    diagnostic_redaction::redact_node_identities_in(normalized, identity, false);
    return normalized;
}

std::string build_manual_diagnostic_event_log(const ManualDiagnosticSession& session,
                                              const std::optional<std::string>& ended_at,
                                              const DetailsNormalizer& normalize_details) {
    // Collected before the first line is built: an address first named in the fifth event is also
    // taken out of the first.
    const diagnostic_redaction::NodeIdentity identity = session_node_identity(session);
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
        // Keeps one line per event: three events give four lines with the context, even if one of
        // them fails. An empty `normalize_details` throws `std::bad_function_call`, which is
        // caught here as well and turns every event line into "{}".
        try {
            line = json::Value{{"event",
                                {{"at", event.at},
                                 {"details", report_details(event.details, normalize_details, identity)},
                                 {"key", redact_report_text(event.key, identity)},
                                 {"message", redact_report_text(event.message, identity)}}},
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
