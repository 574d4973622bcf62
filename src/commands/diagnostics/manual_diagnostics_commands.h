// The diagnostics page's manual-session commands: the start and the stop,
// the state it polls, the events it adds, and the opening of a written report.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "foundation/json/record.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/one_click/run_record.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::diagnostics {

inline constexpr std::string_view kOperationBusy = "manual_diagnostics_operation_busy";
inline constexpr std::string_view kStartWorkerFailed = "manual_diagnostics_start_worker_failed";
inline constexpr std::string_view kStopWorkerFailed = "manual_diagnostics_stop_worker_failed";
inline constexpr std::string_view kStateWorkerFailed = "manual_diagnostic_state_worker_failed";
inline constexpr std::string_view kReservedKey = "Reserved native evidence key";
inline constexpr std::string_view kEventTooLarge = "manual diagnostic event too large";
inline constexpr std::string_view kReportNotFound = "diagnostic report not found";

// The page's events stay small: each sits in up to three session copies,
// rewritten at every event, and twice in the report folder.
inline constexpr std::size_t kMaxEventKeyBytes = 128;
inline constexpr std::size_t kMaxEventMessageBytes = 4096;
inline constexpr std::size_t kMaxEventDetailsBytes = 65536;  // compact JSON

// The page's event (the JSON names qualified: test batches bring nlohmann's
// `json` into this namespace): `key`, `message` and `details` (null is a value) are
// required, `critical` asks for a synchronous write; other members are ignored.
struct ManualDiagnosticEventInput : ::pyrrox::json::RecordForms<ManualDiagnosticEventInput> {
    std::string key;
    std::string message;
    ::pyrrox::json::Value details;
    std::optional<bool> critical;

    bool operator==(const ManualDiagnosticEventInput&) const = default;
    static const ::pyrrox::json::RecordSchema<ManualDiagnosticEventInput>& schema();
};

// One compact object: `active`, `reportId`, `startedAt`, `eventCount`,
// `reportPath`, `activeTestCase`, in this order, absent ones as null.
Result<std::string> serialize_manual_diagnostics_state(const manual_diagnostics::ManualDiagnosticsState& state);

// The start: `busy` claimed or "manual_diagnostics_operation_busy"; the worker
// on the blocking pool, `busy` given back when it ends or when its job is
// dropped unrun; the worker's failure as it is, a job that gave nothing
// "manual_diagnostics_start_worker_failed", else the state serialised.
using StartWorker = std::function<Result<manual_diagnostics::ManualDiagnosticsState>()>;
Result<std::string> start_manual_diagnostics(AppHandle& app, StartWorker worker, std::atomic<bool>& busy);
Result<std::string> start_manual_diagnostics(AppHandle& app, runtime_state::SharedState& shared,
                                             kernel_process::KernelProcessState& kernel);

// The stop in the start's shape: `busy` claimed (the start's and the
// resume's flag too) or "manual_diagnostics_operation_busy"; a job that gave
// nothing "manual_diagnostics_stop_worker_failed".
using StopWorker = StartWorker;
Result<std::string> stop_manual_diagnostics(AppHandle& app, StopWorker worker, std::atomic<bool>& busy);
Result<std::string> stop_manual_diagnostics(AppHandle& app, runtime_state::SharedState& shared,
                                            kernel_process::KernelProcessState& kernel);

// The state query's answer: the state's one form and then `oneClickRun`,
// the latest one-click run of this process (null before any): {`running`,
// `progress` (its events so far, as sent), `report` (the trimmed report once
// it ended with one, else null), `error` (the text that ended it, else
// null)}, so that a page that starts afresh shows the run as it is.
std::string serialize_diagnostics_state(const manual_diagnostics::ManualDiagnosticsState& state,
                                        const one_click::RecordedRun& run);

// The session reloaded on the blocking pool, with the latest one-click run.
Result<std::string> get_manual_diagnostics_state(AppHandle& app);

// The checks in order: the two case keys (the test case path,
// manual_diagnostics/validation_cases.h, its answer as it is), the reserved prefixes
// "validation." and "manual.routing.", the size caps; then a critical event
// written before the answer and the refreshed state, or a queued one and the
// state as the recorder can be had without waiting.
Result<std::string> append_manual_diagnostic_event(const ManualDiagnosticEventInput& input);

// Hands `path` to the shell as one target when it names, itself (a link does
// not count), a regular file with a report name directly in the report folder;
// "diagnostic report not found" otherwise, and nothing is started.
Result<void> open_diagnostic_report(
    const std::string& path,
    const manual_diagnostics::KnownFolderResolver& folders = platform::known_folder_path);

}  // namespace pyrrox::commands::diagnostics
