// The startup report: `startup-report.json` in the roaming client folder, kept
// current by the thread "startup-report-writer"; the export of a report to the
// user's Downloads (else Documents) folder; the wait window's report text; and
// the local actions worker that runs exports asked for by the wait window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "vocabulary/result.h"

namespace pyrrox::local_startup {

inline constexpr std::string_view kStartupReportFileName = "startup-report.json";
inline constexpr std::string_view kReportDirectoryUnavailable = "startup_report_directory_unavailable";
inline constexpr std::string_view kReportEncodeFailed = "startup_report_encode_failed";
inline constexpr std::string_view kReportExportFailed = "startup_report_export_failed";
inline constexpr std::string_view kReportExportWorkerFailed = "startup_report_export_worker_failed";
inline constexpr std::string_view kExportSavedText = "报告已保存到下载/文档目录 / Saved in Downloads/Documents:\r\n";
inline constexpr std::string_view kExportUnavailableText = "报告无法写入，请使用复制详情 / Export unavailable; use Copy";

// Starts the writer on first use, then offers one wake-up without waiting: one
// pending wake-up at most, so wake-ups during a write collapse into one more
// write of a fresh snapshot. Without a writer thread nothing is ever written.
void wake_startup_report_writer();
// Waits at most `limit` until no wake-up is pending and no write is under way
// (true then); for a caller about to change the machine under the writer, such
// as a test ending.
bool wait_startup_report_writer_idle(std::chrono::milliseconds limit);
// A wake-up as above that also names the writer's round which will take up a
// snapshot made after it (rounds are numbered in the order the writer begins
// them); none without a writer thread.
std::optional<std::uint64_t> wake_startup_report_round();
// Whether the writer has finished round `round` (written or skipped); true
// without a writer thread.
bool startup_report_round_ended(std::uint64_t round);
// How many times the writer wrote the file in this process (for tests and the
// benchmarks' figures).
std::uint64_t startup_report_writes();

// The user's known folders, as the export resolves them.
using KnownFolderResolver = std::function<Result<platform::Path>(platform::KnownFolder)>;

// A new file "pyrrox-startup-{uuid}.json" holding the current snapshot in the
// two-space layout, never replacing one; its full path. Failures:
// "startup_report_directory_unavailable", "startup_report_encode_failed",
// "startup_report_export_failed".
Result<std::string> export_startup_report(const KnownFolderResolver& folders = platform::known_folder_path);

// The wait window's text: the header, a blank line and the snapshot's report,
// every line ending in CR LF.
std::string startup_report_text(std::string_view header, const LocalStartupSnapshot& snapshot);

// The requests the wait window's buttons send to "startup-local-actions".
class StartupLocalActions {
public:
    enum class Request { export_report };
    void send(Request request);
    void close();
    // The next request, or nothing once closed and drained.
    std::optional<Request> receive();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;
    bool closed_ = false;
};

// The worker's loop: each export's outcome becomes the wait window's text
// through `set_text` (its result is the window's business).
void run_startup_local_actions(StartupLocalActions& actions, const std::function<void(std::string)>& set_text,
                               const KnownFolderResolver& folders = platform::known_folder_path);

}  // namespace pyrrox::local_startup
