// The JSON-lines form of a session: a context line, then one line per event,
// each a compact object with its keys in byte order, ended by a line feed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::manual_diagnostics {

// What an event's details become before they leave for a report file: the
// report writers' one normalisation, which the caller hands in (it stands
// above this family). Every line of the log passes it.
using DetailsNormalizer = std::function<json::Value(const json::Value& details)>;

// The node a session's runtime snapshots reached ("runtime.snapshot" events'
// `nodeConnectState`: its `domain` and `pinnedEndpointIp`) and the machine's
// own addresses any event's details name (`NodeIdentity::add_local_network`):
// what its reports take out of every text beside the redaction (default mode).
diagnostic_redaction::NodeIdentity session_node_identity(const ManualDiagnosticSession& session);

// An event's key or message as a report file shows it: redacted as a message
// is (`redact_free_text`, default mode), and without the session's node.
std::string redact_report_text(const std::string& text, const diagnostic_redaction::NodeIdentity& identity = {});

// An event's details as a report file shows them: `normalize_details`, then
// the session's node out of every string.
json::Value report_details(const json::Value& details, const DetailsNormalizer& normalize_details,
                           const diagnostic_redaction::NodeIdentity& identity);

// The context line (`appVersion` of this build, `endedAt` or null,
// "windows", "default", the report id, schema 2, `startedAt`, "context"),
// then one "event" line per event in the session's order: its details
// through `report_details`, its key and message through `redact_report_text`,
// both with the session's node.
// A line that cannot be written is "{}".
std::string build_manual_diagnostic_event_log(const ManualDiagnosticSession& session,
                                              const std::optional<std::string>& ended_at,
                                              const DetailsNormalizer& normalize_details);

}  // namespace pyrrox::manual_diagnostics
