/*
 * Starts and ends a capture inside `update_kernel_diagnostic_state`, which calls back with the
 * state read from the file and the copy in the slot. The callback decides whether this process may
 * act, appends the markers, builds the report and answers with the state to write, if there is
 * one. The report leaves by a captured variable and is returned only when the update succeeded.
 * Ownership rests on the instance id, backed by a check that the recorded owner still runs. A
 * further finish handles a state file that cannot be read.
 */
#include "services/diagnostics/kernel_capture/capture_start_finish.h"

#include <optional>
#include <utility>

#include "foundation/log_files.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/diagnostics/kernel_capture/process_identity_checks.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_kernel_capture {

using kernel_live_capture::KernelDiagnosticLogState;
using kernel_live_capture::StateUpdate;

namespace {

std::string now_text(Clock& clock) { return timestamp::format_record_time(clock.wall_now()); }

std::string pid_text() { return std::to_string(platform::current_process_id()); }

// The recorded instance is this one: never an empty id.
bool owned_here(const KernelDiagnosticLogState& state, const std::string& instance) {
    // Two empty ids would compare equal, so a state without an id counts as another instance's.
    return !state.owner_instance_id.empty() && state.owner_instance_id == instance;
}

json::Value not_enabled() {
    return {{"active", false}, {"captured", false}, {"message", std::string(kNotEnabledMessage)}};
}

}  // namespace

// Clock and sleeper are held by reference, so both must outlive the returned services.
CaptureServices standard_capture_services(Clock& clock, Sleeper& sleeper) {
    CaptureServices services{clock, sleeper, {}, {}, {}, {}};
    // An owner that is not running, or whose identity cannot be read, is not alive.
    services.start_owner_alive = [](const KernelDiagnosticLogState& state) {
        // The identity has two layers, a read that may fail and a process that may be absent, and
        // both are tested before the value is used. The creation time tells a reused pid apart: if
        // pid 4120 was recorded with time 900 and now runs with time 950, the owner is gone.
        auto identity = kernel_process::read_running_process_identity(state.owner_pid);
        return identity && identity->has_value() &&
               (*identity)->creation_time == state.owner_process_creation_time;
    };
    services.finish_owner_alive = &diagnostic_log_evidence::is_capture_owner_process_alive;
    services.current_creation_time = &current_process_identity;
    services.instance_id = [] { return kernel_live_capture::process_instance_id(); };
    return services;
}

Result<json::Value> start_kernel_diagnostic_capture(std::string_view reason, const CaptureServices& services) {
    // Filled inside the update but returned only after it succeeded, so the caller gets no report
    // of a start whose update failed.
    json::Value report;
    auto updated = kernel_live_capture::update_kernel_diagnostic_state(
        kernel_live_capture::kStateSlotLockFailed,
        [&](std::optional<KernelDiagnosticLogState> read,
            std::optional<KernelDiagnosticLogState>&) -> Result<StateUpdate> {
            auto instance = services.instance_id();
            if (!instance) return instance.failure();
            // All conditions must hold for a refusal. A running capture of this same instance is
            // replaced, as is one without a recorded creation time; the owner's process is looked
            // up last, only when the recorded state alone does not settle it.
            if (read && read->running() && read->owner_process_creation_time && !owned_here(*read, *instance) &&
                services.start_owner_alive(*read)) {
                return fail(std::string(kCaptureAlreadyActive) + " (ownerPid=" + std::to_string(read->owner_pid) +
                            ", reason=" + read->reason + ")");
            }
            // Begins from a new state, so launches and paths of the replaced capture are not
            // carried over. The slot's copy plays no part in a start, which is why that parameter
            // has no name.
            KernelDiagnosticLogState state;
            state.started_at = now_text(services.clock);
            // Read before the log files are created, so a failure here leaves no new files behind.
            auto created = services.current_creation_time();
            if (!created) return created.failure();
            // The two arrays are paired by index and must keep the same order and length, or a
            // path would land in the wrong member. The pointers lead into the local `state`, so
            // they are of use only until it is moved out.
            std::string* paths[] = {&state.access_log, &state.error_log, &state.process_log};
            const std::string_view prefixes[] = {kernel_process::kAccessLogPrefix, kernel_process::kErrorLogPrefix,
                                                 kernel_process::kProcessLogPrefix};
            for (int i = 0; i < 3; ++i) {
                auto path = log_files::create_timestamped_log_file(prefixes[i]);
                if (!path) return path.failure();
                *paths[i] = path->string();
            }
            state.reason = std::string(reason);
            state.owner_pid = platform::current_process_id();
            state.owner_instance_id = *instance;
            state.owner_process_creation_time = *created;

            // The time is read again here, so the marker can be slightly later than `started_at`.
            const std::string marker = "===== " + now_text(services.clock) + " sing-box-diagnostic-enable reason=" +
                                       state.reason + " pid=" + pid_text() + " =====";
            // The result is discarded on purpose: a marker that cannot be written does not stop
            // the start.
            for (const std::string* path : paths) (void)kernel_process::append_text_to_file(*path, marker);
            // Must come before the return, which moves `state` away.
            report = diagnostic_log_evidence::build_live_capture_report(state);
            return StateUpdate{std::move(state), false};
        },
        services.clock, services.sleeper);
    if (!updated) return updated.failure();
    return report;
}

Result<json::Value> finish_kernel_diagnostic_capture(std::string_view reason, const CaptureServices& services) {
    json::Value report;
    auto updated = kernel_live_capture::update_kernel_diagnostic_state(
        kernel_live_capture::kStateSlotLockFailed,
        [&](std::optional<KernelDiagnosticLogState> read,
            std::optional<KernelDiagnosticLogState>& slot) -> Result<StateUpdate> {
            // With no file the slot's copy is finished; it leaves the slot only
            // once the finished state is written, so a failed write keeps it.
            std::optional<KernelDiagnosticLogState> state = read ? std::move(read) : slot;
            // Nothing to finish is a success, not a failure: the caller gets a report with both
            // flags false.
            if (!state) {
                report = not_enabled();
                return StateUpdate{};
            }
            // Comes before the owner check, so an ended capture is reported to any instance, and a
            // repeated finish adds no second set of markers.
            if (!state->running()) {
                report = diagnostic_log_evidence::build_live_capture_report(*state);
                return StateUpdate{std::nullopt, true};
            }
            auto instance = services.instance_id();
            if (!instance) return instance.failure();
            // This instance's own capture passes without a look at the process. One whose owner no
            // longer runs, for example after a crash, is finished here in its place; only a live
            // foreign owner is refused.
            if (!owned_here(*state, *instance) && services.finish_owner_alive(*state)) {
                return fail("sing-box diagnostic capture is owned by another active process (ownerPid=" +
                            std::to_string(state->owner_pid) + ", currentPid=" + pid_text() + ")");
            }
            const std::string now = now_text(services.clock);
            const std::string finished_reason(reason);
            // Resolved once for every marker; without it every append fails, as the check would.
            auto log_folder = log_files::log_directory();
            auto append = [&](const std::string& path, const std::string& marker) {
                // A failed append is ignored, so the capture still ends when a log file cannot
                // take its marker.
                if (log_folder) (void)kernel_process::append_to_capture_log(path, marker, *log_folder);
            };
            // Without launches the capture's own three files take the marker; otherwise only the
            // launches' files do.
            if (state->launches.empty()) {
                const std::string marker = "===== " + now + " sing-box-diagnostic-finish reason=" + finished_reason +
                                           " pid=" + pid_text() + " =====";
                for (const std::string* path : {&state->access_log, &state->error_log, &state->process_log}) {
                    append(*path, marker);
                }
            }
            for (auto& launch : state->launches) {
                // A launch that ended earlier keeps its own time and reason. With three launches
                // of which one has ended, two are marked, in six files at most.
                if (launch.finished_at) continue;
                const std::string marker = "===== " + now + " sing-box-diagnostic-finish launch_id=" +
                                           launch.launch_id + " reason=" + finished_reason + " pid=" + pid_text() +
                                           " =====";
                for (const std::string* path : {&launch.access_log, &launch.error_log, &launch.process_log}) {
                    append(*path, marker);
                }
                launch.finished_at = now;
                launch.finish_reason = finished_reason;
            }
            // Set before the report is built, so that the report describes the capture as ended.
            state->stopped_at = now;
            report = diagnostic_log_evidence::build_live_capture_report(*state);
            return StateUpdate{std::move(state), true};
        },
        services.clock, services.sleeper);
    if (!updated) return updated.failure();
    return report;
}

Result<json::Value> finish_kernel_diagnostic_capture_setting_damaged_aside(std::string_view reason,
                                                                          const CaptureServices& services) {
    auto finished = finish_kernel_diagnostic_capture(reason, services);
    // Only a damaged state file leads on to the move. Success and other failures, such as a
    // capture owned by another process, are returned as they are.
    if (finished || !kernel_live_capture::is_damaged_kernel_diagnostic_state(finished.failure())) return finished;
    // Three outcomes: a failure when the file could not be moved, an empty value when there was
    // nothing damaged to move, or the new path. The empty case asks for the finish just once more,
    // and whatever that answers is final, so this cannot loop.
    auto aside = kernel_live_capture::set_damaged_kernel_diagnostic_state_aside(services.clock, services.sleeper);
    // Read by now, or gone: the finish is asked again.
    if (aside && !*aside) return finish_kernel_diagnostic_capture(reason, services);
    // An answer and not a failure, so the caller's stop can go on; the read's error travels as
    // text in `finishError`.
    json::Value unreadable = {{"active", false}, {"captured", false}, {"finishError", finished.error()}};
    if (aside) {
        // Only the file name is given, without its folder. The lossy decoding is needed because a
        // file name may hold bytes that are not UTF-8, which JSON text must be.
        unreadable["damagedStateKeptAs"] = utf8::decode_lossy((*aside)->filename().string());
    } else {
        // The key is present in both cases; null says that the file is still where it was.
        unreadable["damagedStateKeptAs"] = nullptr;
        unreadable["damagedStateSetAsideError"] = utf8::decode_lossy(aside.error());
    }
    return unreadable;
}

// The overloads without services build the standard ones for each call, with the system clock and
// the real sleeper as defaults.
Result<json::Value> finish_kernel_diagnostic_capture_setting_damaged_aside(std::string_view reason) {
    return finish_kernel_diagnostic_capture_setting_damaged_aside(reason, standard_capture_services());
}

Result<json::Value> start_kernel_diagnostic_capture(std::string_view reason) {
    return start_kernel_diagnostic_capture(reason, standard_capture_services());
}

Result<json::Value> finish_kernel_diagnostic_capture(std::string_view reason) {
    return finish_kernel_diagnostic_capture(reason, standard_capture_services());
}

}  // namespace pyrrox::diagnostic_kernel_capture
