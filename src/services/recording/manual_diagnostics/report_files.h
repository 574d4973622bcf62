// The report folder's retention and the names of a session's report files.
// The retention serves both report families (one-click "pyrrox-diagnostics-"
// and manual "pyrrox-manual-diagnostics-"), which share the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace pyrrox::manual_diagnostics {

inline constexpr std::size_t kMaxKeptReports = 48;
inline constexpr std::uint64_t kMaxKeptReportBytes = 134217728;

// Keeps the newest report files that fit both bounds (48 files, 128 MiB) and
// deletes the others. Only regular files whose names carry a report prefix
// and a ".txt", ".json" or ".jsonl" ending are candidates: a folder, a link
// or any other name is never touched. The folder is listed once; a failed
// listing or deletion is ignored.
void prune_diagnostic_reports(const platform::Path& folder);

// "pyrrox-manual-diagnostics-<reportId>-in-progress.txt" and ".jsonl".
std::string in_progress_report_name(std::string_view report_id);
std::string in_progress_event_log_name(std::string_view report_id);

}  // namespace pyrrox::manual_diagnostics
