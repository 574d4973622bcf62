// The finish of a recording, the last step of a stop: the stop-time evidence
// added, every queued event flushed, the periodic writer stopped, the closing
// events appended to a copy of the session, the final text report and event
// log written, the session files removed and the inactive state returned.
//
// All or nothing toward the session: whatever fails before the session files
// are gone puts the session back into the cache, restarts the periodic writer
// and answers the failure, so the user can stop again. The closing events
// live only in the final reports, never in the session file.
//
// Lock order: the recorder, then the transaction mutex and the lock file; the
// flush and the writer's stop come before the recorder, since both writers
// take it to persist.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::string_view kReportChanged = "manual_diagnostic_report_changed";
inline constexpr std::string_view kStopTcpOnlyMessage = "TCP-only / M7 diagnostic evidence captured at session stop";
inline constexpr std::string_view kNormalizerMissing = "report details normalizer unavailable";

// "manual.stop", "traffic.summary", "manual.media.summary",
// "manual.routing.summary", and "manual.evidence.tcpOnly" with the stop's
// message (the start's one is no closing event).
bool is_closing_event(const ManualDiagnosticEvent& event);

// "pyrrox-manual-diagnostics-<reportId>.txt" and ".jsonl".
std::string final_report_name(std::string_view report_id);
std::string final_event_log_name(std::string_view report_id);

// What the finish runs on; tests pass their clock and folders.
struct FinishServices {
    const Clock& clock;
    Sleeper& sleeper;
    // The stop-time evidence: adds its members to the summaries for the state
    // the finish refreshed first (it stands above this family).
    std::function<void(std::string_view report_id, const ManualDiagnosticsState& state, json::Value& summaries)>
        attach_evidence;
    KnownFolderResolver folders = platform::known_folder_path;
};

// The session file deleted at every location; a missing one is fine. Every
// other failure as "{path}: {error}", joined with "; ".
Result<void> remove_manual_diagnostic_session_files();

// The finish of the recording `report_id` with the stop's `summaries`: the
// final state (inactive, `reportPath` the final text report), the inactive
// empty state when no session exists anywhere, or the failure's text with the
// recording going on as it was (a final text report whose event log could
// not be written is removed again).
Result<ManualDiagnosticsState> finish_manual_diagnostic_session(std::string_view report_id, json::Value summaries,
                                                                const FinishServices& services);

}  // namespace pyrrox::manual_diagnostics::store
