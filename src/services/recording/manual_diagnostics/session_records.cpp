/*
 * Defines the key tables that map the session and its events to JSON, and the checks around the
 * file text. The session's table nests the event's, so parsing a session parses its events too.
 * Parsing checks the shape first and the report id second.
 */
#include "services/recording/manual_diagnostics/session_records.h"

#include "foundation/json/writer.h"

namespace pyrrox::manual_diagnostics {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<ManualDiagnosticEvent>& ManualDiagnosticEvent::schema() {
    using S = ManualDiagnosticEvent;
    // Allocated once and never destroyed, so threads still running at process exit can use it. The
    // initialization of a local static is thread-safe.
    static const auto& s = *new json::RecordSchema<S>(
        "ManualDiagnosticEvent",
        {
            field<&S::at, kind::Text>("at", Absence::Required),
            field<&S::key, kind::Text>("key", Absence::Required),
            field<&S::message, kind::Text>("message", Absence::Required),
            field<&S::details, kind::JsonValue>("details", Absence::Required),
        },
        json::RecordRules{json::UnknownKeys::Skip, json::ArrayForm::Exact});
    return s;
}

const json::RecordSchema<ManualDiagnosticSession>& ManualDiagnosticSession::schema() {
    using S = ManualDiagnosticSession;
    using Events = kind::List<kind::Record<ManualDiagnosticEvent>>;
    // Only reportPath may be missing; a session without one of the other three keys is refused.
    static const auto& s = *new json::RecordSchema<S>(
        "ManualDiagnosticSession",
        {
            field<&S::report_id, kind::Text>("reportId", Absence::Required),
            field<&S::started_at, kind::Text>("startedAt", Absence::Required),
            field<&S::events, Events>("events", Absence::Required),
            field<&S::report_path, kind::OptText>("reportPath", Absence::Absent),
        },
        json::RecordRules{json::UnknownKeys::Skip, json::ArrayForm::Exact});
    return s;
}

std::string session_file_text(const ManualDiagnosticSession& session) { return session.serialize_pretty() + "\n"; }

Result<ManualDiagnosticSession> parse_session_file(std::string_view text) {
    auto session = ManualDiagnosticSession::deserialize(text);
    if (!session) return session.failure();
    // The table accepts any text as reportId, so this check is what keeps an unfit id out of
    // sessions read through here.
    if (!is_valid_report_id(session->report_id)) return fail("invalid reportId");
    return session;
}

bool is_valid_report_id(std::string_view report_id) {
    if (report_id.empty() || report_id.size() > 160) return false;
    // Bytes are tested, not characters: a letter outside ASCII, such as é in UTF-8, is refused. So
    // are dots and slashes, which makes ../x invalid.
    for (unsigned char c : report_id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace pyrrox::manual_diagnostics
