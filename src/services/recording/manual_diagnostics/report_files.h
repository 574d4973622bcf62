// The report folder's retention and the names of a session's report files.
// The retention serves both report families (one-click "pyrrox-diagnostics-"
// and manual "pyrrox-manual-diagnostics-"), which share the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics {

inline constexpr std::string_view kReportFolderName = "Pyrrox-Diagnostics";
inline constexpr std::string_view kReportDirectoryUnavailable = "download directory unavailable";
// The code of that failure: neither known folder could be had.
inline constexpr ErrorCode kReportFolderUnavailable("report_folder_unavailable", Errc::unavailable);

using KnownFolderResolver = std::function<Result<platform::Path>(platform::KnownFolder)>;

inline constexpr std::size_t kMaxKeptReports = 48;
inline constexpr std::uint64_t kMaxKeptReportBytes = 134217728;

// A report prefix ("pyrrox-manual-diagnostics-" or "pyrrox-diagnostics-") and
// a ".txt", ".json" or ".jsonl" ending: the files the folder's rules manage.
bool is_report_name(std::string_view name);

// Keeps the newest report files that fit both bounds (48 files, 128 MiB) and
// deletes the others. Only regular files whose names carry a report prefix
// and a ".txt", ".json" or ".jsonl" ending are candidates: a folder, a link
// or any other name is never touched. The folder is listed once; a failed
// listing or deletion is ignored.
void prune_diagnostic_reports(const platform::Path& folder);

// "Pyrrox-Diagnostics" below the user's Downloads folder, or below Documents
// when Downloads cannot be resolved (neither: "download directory
// unavailable"), created with its parents; an existing folder is no error. A
// creation failure is the system's text ("<message> (os error <n>)"), with no
// fallback to Documents then. The one folder rule of every report writer.
Result<platform::Path> report_folder(const KnownFolderResolver& folders = platform::known_folder_path);

// The report folder as the known folders name it, neither made nor checked:
// the folder a failed `report_folder` refused, for a reader's words; none
// when neither known folder can be had.
std::optional<platform::Path> named_report_folder(const KnownFolderResolver& folders = platform::known_folder_path);

// The report folder, then pruned. This process's own folder: nothing read
// from a session file chooses it.
Result<platform::Path> manual_diagnostic_report_directory(
    const KnownFolderResolver& folders = platform::known_folder_path);

// "pyrrox-manual-diagnostics-<reportId>-in-progress.txt" and ".jsonl".
std::string in_progress_report_name(std::string_view report_id);
std::string in_progress_event_log_name(std::string_view report_id);

// The report folder joined with the in-progress event log's name.
Result<platform::Path> manual_diagnostics_in_progress_path(
    std::string_view report_id, const KnownFolderResolver& folders = platform::known_folder_path);

}  // namespace pyrrox::manual_diagnostics
