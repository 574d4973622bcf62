// The plain-text report of a manual diagnostics session: the header, the
// TCP-only evidence of the current network profile, the validation cases as
// one JSON block and every event with its details.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/session_records.h"

namespace pyrrox::manual_diagnostics {

// A copy in which every object drops a `platform` of exactly "windows" and an
// `appVersion` of exactly this build's version (the header carries both),
// floating numbers rounded by `round_json_floats`; names never change.
json::Value normalize_text_report_value(json::Value value);

// The "TCP-Only / M7 Evidence" section over an evidence object of any shape:
// a member of the wrong type counts as missing and takes its default.
std::string render_tcp_only_evidence_section(const json::Value& evidence);

// The report of `session`: "IN-PROGRESS" and "in-progress" without an end
// time, the end time and "completed" with one. The evidence is the current
// network policy summary, the drop count this process's. Details (events',
// cases' and the evidence's) pass `normalize_details` and then
// `normalize_text_report_value`; keys and messages are redacted as a message
// is, and every stored text keeps to its own line. Never fails.
std::string render_manual_diagnostics_report(const ManualDiagnosticSession& session,
                                             const std::optional<std::string>& ended_at,
                                             const DetailsNormalizer& normalize_details);

}  // namespace pyrrox::manual_diagnostics
