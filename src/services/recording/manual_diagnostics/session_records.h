// The session file's two records: the session (report identity, start time,
// every event, the in-progress report path) and one event. One key table each
// drives the reader and the writer: object form in any order, unknown keys
// skipped, a repeated key refused, the array form of all four values accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics {

struct ManualDiagnosticEvent : json::RecordForms<ManualDiagnosticEvent> {
    std::string at;  // UTC, "+00:00", as the record time is written
    std::string key;
    std::string message;
    json::Value details;

    static const json::RecordSchema<ManualDiagnosticEvent>& schema();
};

struct ManualDiagnosticSession : json::RecordForms<ManualDiagnosticSession> {
    std::string report_id;
    std::string started_at;
    std::vector<ManualDiagnosticEvent> events;  // oldest first
    std::optional<std::string> report_path;     // the in-progress text report; absent: none mirrored

    static const json::RecordSchema<ManualDiagnosticSession>& schema();
};

// The largest session copy read: the report folder's whole budget.
inline constexpr std::uint64_t kMaxSessionFileBytes = 134'217'728;

// The file text: the file layout (details' members in byte order, UTF-8 as
// it is) and one final line feed.
std::string session_file_text(const ManualDiagnosticSession& session);

// A copy's text read as a session: the parser's text with its position, or
// "invalid reportId" for an id that could name a file outside the report
// folder.
Result<ManualDiagnosticSession> parse_session_file(std::string_view text);

// 1 to 160 ASCII letters, digits, "-" or "_": the only ids a report file is
// ever named from.
bool is_valid_report_id(std::string_view report_id);

}  // namespace pyrrox::manual_diagnostics
