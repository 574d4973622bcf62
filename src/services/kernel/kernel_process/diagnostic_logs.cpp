/*
 * Keeps each kernel launch's log files and the capture's state in step. Every state change here
 * passes through update_running_capture, which hands a callback the current copy and asks for a
 * write only if the callback returns true. Preparing a launch returns a copy of the new state,
 * from which duplicate_kernel_log_handle takes the process log for the child's streams; attach and
 * error recording later find the launch by its id. The marker builders only format text, and the
 * path checks judge a path by its spelling before the checked appends open it.
 */
#include "services/kernel/kernel_process/diagnostic_logs.h"

#include <functional>
#include <limits>
#include <memory>

#include "foundation/log_files.h"
#include "foundation/uuid_v4.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::kernel_process {
namespace {

using kernel_live_capture::KernelDiagnosticLaunch;

std::string now_text(Clock& clock) { return timestamp::format_record_time(clock.wall_now()); }

// CR and LF become spaces: a marker is one line whatever the catalogue or the
// kernel put into a name or an error.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

// Stops at the top of the range instead of wrapping: 4294967295 stays 4294967295, so a full
// counter never falls back to zero.
void raise_saturating(std::uint32_t& counter) {
    if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// The launch-side changes: a state read replaces the slot's copy, with no
// file the copy is used; `work` runs only on a running capture, on that copy,
// and says whether to write it back.
Result<void> update_running_capture(Clock& clock, Sleeper& sleeper,
                                    const std::function<Result<bool>(KernelDiagnosticLogState&)>& work) {
    return kernel_live_capture::update_kernel_diagnostic_state(
        kernel_live_capture::kStateSlotLockFailed,
        [&](std::optional<KernelDiagnosticLogState> read,
            std::optional<KernelDiagnosticLogState>& copy) -> Result<kernel_live_capture::StateUpdate> {
            if (read) copy = std::move(read);
            kernel_live_capture::StateUpdate update;
            // Returned with `write` unset, which turns a missing or stopped capture into success:
            // `work` is not called, and a caller that collects a result from it is left with none.
            if (!copy || !copy->running()) return update;
            // `work` edits the slot's copy in place and nothing here undoes that on failure, so a
            // callback must finish its fallible steps before its first edit.
            auto write = work(*copy);
            if (!write) return write.failure();
            // Copied, not moved: the slot keeps its own value for a later call that finds no file.
            if (*write) update.write = *copy;
            return update;
        },
        clock, sleeper);
}

// The node as a marker line names it: the service's name, redacted as a
// report redacts a node's name, since the log scans copy these lines into
// reports.
std::string marker_node_name(const std::string& name) {
    return one_line(diagnostic_redaction::redact_node_name(name, false));
}

// The pointer leads into `state.launches` and is good only until that vector grows or shrinks. An
// unknown id gives nullptr, which attach treats as a failure and the error recorder does not.
KernelDiagnosticLaunch* find_launch(KernelDiagnosticLogState& state, const std::string& launch_id) {
    for (auto& launch : state.launches) {
        if (launch.launch_id == launch_id) return &launch;
    }
    return nullptr;
}

}  // namespace

// Any value other than Tun reads as "Proxy", so a new enumerator would silently take that label;
// the mode below does the same with "Rule".
std::string_view diagnostic_proxy_type(runtime_state::ProxyType type) {
    return type == runtime_state::ProxyType::Tun ? "Tun" : "Proxy";
}

std::string_view diagnostic_proxy_mode(runtime_state::ProxyMode mode) {
    return mode == runtime_state::ProxyMode::Global ? "Global" : "Rule";
}

// The name is redacted while the line is built; the entry itself keeps it as the caller gave it.
// The launch id is what ties this header to the later attach and error lines.
std::string diagnostic_launch_header(const KernelDiagnosticLaunch& launch) {
    return "===== " + launch.launch_at + " sing-box-diagnostic-launch launch_id=" + launch.launch_id +
           " type=" + launch.proxy_type + " mode=" + launch.proxy_mode + " node=" + marker_node_name(launch.node_name) +
           " parent_pid=" + std::to_string(launch.parent_pid) + " =====";
}

// The log already ends in a line feed after the launch header, so the leading one here leaves a
// blank line between the two. It is built from the labels, not the state entry, and so carries no
// launch id.
std::string diagnostic_start_header(const std::string& now, const DiagnosticLaunchLabels& launch) {
    return "\n===== " + now + " start_kernel role=diagnostic type=" + std::string(diagnostic_proxy_type(launch.proxy_type)) +
           " mode=" + std::string(diagnostic_proxy_mode(launch.proxy_mode)) + " node=" + marker_node_name(launch.node_name) +
           " =====";
}

std::string diagnostic_attach_line(const std::string& now, const std::string& launch_id, std::uint32_t child_pid) {
    return "===== " + now + " sing-box-diagnostic-capture-attached launch_id=" + launch_id +
           " child_pid=" + std::to_string(child_pid) + " =====";
}

std::string diagnostic_launch_error_line(const std::string& now, const std::string& launch_id,
                                         const std::string& error) {
    return "===== " + now + " sing-box-diagnostic-launch-error launch_id=" + launch_id + " error=" + one_line(error) +
           " =====";
}

Result<void> append_text_to_file(const platform::Path& path, std::string_view text) {
    auto file = platform::open_for_append(path);
    if (!file) return file.failure();
    std::string line(text);
    line += '\n';
    if (auto written = platform::write_all(*file, line); !written) return written.failure();
    // The close is part of the result, so an error that shows only then still reaches the caller.
    return file->close();
}

// When the log folder cannot be told the answer is false, so an append is refused rather than made
// unchecked.
bool is_capture_log_path(const platform::Path& path) {
    auto folder = log_files::log_directory();
    return folder && is_capture_log_path(path, *folder);
}

bool is_capture_log_path(const platform::Path& path, const platform::Path& log_folder) {
    return !capture_log_path_refusal(path, log_folder);
}

// The first test that fails names the reason. With the log folder C:\logs,
// "C:\logs\sing-box-diagnostic-error-1.log" passes, "C:\logs\old\sing-box-diagnostic-error-1.log"
// is "outsideLogFolder" because only the direct parent counts, and "C:\logs\notes.log" is
// "notCaptureLogName".
std::optional<std::string_view> capture_log_path_refusal(const platform::Path& path, const platform::Path& log_folder) {
    if (!path.is_absolute()) return "relative";
    for (const auto& word : path) {
        if (word == "." || word == "..") return "dotSegment";
    }
    if (path.parent_path() != log_folder) return "outsideLogFolder";
    const std::string name = path.filename().string();
    if (name.ends_with(".log")) {
        for (std::string_view prefix : {kAccessLogPrefix, kErrorLogPrefix, kProcessLogPrefix}) {
            // An empty optional is the accepting answer: the function returns a reason to refuse.
            if (name.starts_with(prefix)) return std::nullopt;
        }
    }
    return "notCaptureLogName";
}

Result<void> append_to_capture_log(const platform::Path& path, std::string_view text) {
    if (!is_capture_log_path(path)) return fail("not a capture log file: " + path.string());
    return append_text_to_file(path, text);
}

Result<void> append_to_capture_log(const platform::Path& path, std::string_view text,
                                   const platform::Path& log_folder) {
    if (!is_capture_log_path(path, log_folder)) return fail("not a capture log file: " + path.string());
    return append_text_to_file(path, text);
}

Result<std::optional<KernelDiagnosticLogState>> prepare_kernel_diagnostic_logs(const DiagnosticLaunchLabels& launch,
                                                                               Clock& clock, Sleeper& sleeper) {
    std::optional<KernelDiagnosticLogState> prepared;
    // The id, the files and their headers can all fail, so they come first and `state` is edited
    // only after them. A failure on the way leaves the state listing just the earlier launches.
    auto outcome = update_running_capture(clock, sleeper, [&](KernelDiagnosticLogState& state) -> Result<bool> {
        auto id = uuid::random_v4();
        if (!id) return id.failure();
        KernelDiagnosticLaunch entry;
        entry.launch_id = "launch-" + uuid::to_simple_text(*id);
        entry.launch_at = now_text(clock);
        entry.proxy_type = std::string(diagnostic_proxy_type(launch.proxy_type));
        entry.proxy_mode = std::string(diagnostic_proxy_mode(launch.proxy_mode));
        entry.node_name = launch.node_name;
        entry.parent_pid = platform::current_process_id();

        // The two arrays run in parallel: 0 is access, 1 error, 2 process. Reordering one alone
        // would store a log under another's key. The pointers lead into `entry`, so they must not
        // be used once it has been moved.
        std::string* paths[] = {&entry.access_log, &entry.error_log, &entry.process_log};
        const std::string_view prefixes[] = {kAccessLogPrefix, kErrorLogPrefix, kProcessLogPrefix};
        for (int i = 0; i < 3; ++i) {
            auto path = log_files::create_timestamped_log_file(prefixes[i]);
            if (!path) return path.failure();
            *paths[i] = path->string();
        }
        // All three files get the same header, and unlike the later markers, a failure to write it
        // fails the preparation.
        const std::string header = diagnostic_launch_header(entry);
        for (const std::string* path : paths) {
            if (auto appended = append_text_to_file(*path, header); !appended) return appended.failure();
        }

        // The newest-launch keys are copied from `entry` before the push_back moves its strings
        // away.
        raise_saturating(state.launch_count);
        state.active_launch_id = entry.launch_id;
        state.access_log = entry.access_log;
        state.error_log = entry.error_log;
        state.process_log = entry.process_log;
        state.last_launch_at = entry.launch_at;
        state.last_proxy_type = entry.proxy_type;
        state.last_proxy_mode = entry.proxy_mode;
        state.last_node_name = entry.node_name;
        state.launches.push_back(std::move(entry));
        // Taken after the push_back, so the copy includes the new launch, and its
        // `active_launch_id` is the id that attach and error recording look up.
        prepared = state;
        return true;
    });
    if (!outcome) return outcome.failure();
    return prepared;
}

Result<KernelLogHandles> duplicate_kernel_log_handle(const DiagnosticLaunchLabels& launch,
                                                     const std::optional<KernelDiagnosticLogState>& prepared,
                                                     Clock& clock) {
    if (!prepared) return KernelLogHandles{};
    const platform::Path process_log = prepared->process_log;
    // The header only helps a reader of the log; the kernel runs without it.
    (void)append_text_to_file(process_log, diagnostic_start_header(now_text(clock), launch));
    auto opened = platform::open_for_append(process_log);
    if (!opened) return opened.failure();
    // Both streams append to one log through separate duplicates. The targets own these through
    // shared_ptr, so they do not depend on `opened`, which is local to this call.
    auto output = platform::duplicate_file(*opened);
    if (!output) return output.failure();
    auto error = platform::duplicate_file(*opened);
    if (!error) return error.failure();
    KernelLogHandles handles;
    handles.standard_output = platform::StdioTarget::open_file(std::make_shared<platform::File>(std::move(*output)));
    handles.standard_error = platform::StdioTarget::open_file(std::make_shared<platform::File>(std::move(*error)));
    handles.diagnostic_capture = true;
    return handles;
}

Result<void> mark_kernel_diagnostic_launch_attached(const std::string& launch_id, std::uint32_t child_pid,
                                                    Clock& clock, Sleeper& sleeper) {
    auto outcome = update_running_capture(clock, sleeper, [&](KernelDiagnosticLogState& state) -> Result<bool> {
        KernelDiagnosticLaunch* launch = find_launch(state, launch_id);
        if (!launch) return fail("diagnostic launch not found: " + launch_id);
        // Tested before the flag is set, since the flag tells a first attach from a repeat:
        // attaching one launch to child 10 and then 12 raises the count by 1 and leaves
        // `child_pid` at 12.
        if (!launch->attached) raise_saturating(state.attached_launch_count);
        const std::string now = now_text(clock);
        launch->attached = true;
        launch->child_pid = child_pid;
        launch->attach_at = now;
        // A successful attach clears an error kept earlier. The reverse does not hold: recording
        // an error leaves `attached`, `child_pid` and the count as they are.
        launch->attach_error.reset();
        (void)append_to_capture_log(launch->process_log, diagnostic_attach_line(now, launch_id, child_pid));
        // The state is written back even when the marker could not be appended, as that result is
        // discarded.
        return true;
    });
    if (!outcome) return outcome.failure();
    return success();
}

Result<void> record_kernel_diagnostic_launch_error(const std::string& launch_id, const std::string& error,
                                                   Clock& clock, Sleeper& sleeper) {
    auto outcome = update_running_capture(clock, sleeper, [&](KernelDiagnosticLogState& state) -> Result<bool> {
        KernelDiagnosticLaunch* launch = find_launch(state, launch_id);
        // False asks for no write and still counts as success, so reporting a failure does not
        // itself fail over an unlisted launch.
        if (!launch) return false;
        launch->attach_error = error;
        (void)append_to_capture_log(launch->process_log,
                                    diagnostic_launch_error_line(now_text(clock), launch_id, error));
        return true;
    });
    if (!outcome) return outcome.failure();
    return success();
}

}  // namespace pyrrox::kernel_process
