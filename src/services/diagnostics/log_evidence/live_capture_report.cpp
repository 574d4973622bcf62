/*
 * Turns a capture state into one JSON object and tells whether the capture's owner still runs.
 * build_live_capture_report writes the state's own fields and passes its three log paths to scans;
 * launch_entry does the same for each launch, so the capture and its launches carry "logs" of one
 * shape. scans looks up the log folder once per call and hands it to source, which decides path by
 * path whether a file is read or refused. The owner check stands apart and uses only the recorded
 * pid and creation time.
 */
#include "services/diagnostics/log_evidence/live_capture_report.h"

#include <optional>
#include <string>
#include <string_view>

#include "foundation/log_files.h"
#include "platform/process.h"
#include "services/diagnostics/log_evidence/log_file_scan.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

using kernel_live_capture::KernelDiagnosticLaunch;
using kernel_live_capture::KernelDiagnosticLogState;

// The state's strings may hold bytes that are not UTF-8, so they are decoded lossily before they
// enter the JSON.
json::Value text(const std::string& value) { return utf8::decode_lossy(value); }

json::Value text_or_null(const std::optional<std::string>& value) {
    return value ? text(*value) : json::Value(nullptr);
}

// One source named by the state: scanned only when the path is one of the
// client's capture log files; any other path is refused unread, with why.
json::Value source(const std::string& text, const std::optional<platform::Path>& log_folder) {
    const platform::Path path(text);
    // An empty path goes past the refusal check, because the scan answers it with "exists" false
    // and no "error": a log that was never named does not look like a refused one.
    if (text.empty()) return scan_kernel_log_file(path);
    // Without a log folder there is nothing to check the path against, so every non-empty path is
    // refused.
    const std::optional<std::string_view> refusal =
        log_folder ? kernel_process::capture_log_path_refusal(path, *log_folder) : "logFolderUnavailable";
    if (!refusal) return scan_kernel_log_file(path);
    // Here "exists" false means that the file was not looked at, not that it is absent; "error"
    // and "pathKind" tell the two apart.
    return json::Value{{"path", kernel_log_path_text(path)},
                       {"exists", false},
                       {"error", "not a capture log file (" + std::string(*refusal) + ")"},
                       {"pathKind", std::string(*refusal)}};
}

json::Value scans(const std::string& access, const std::string& error, const std::string& process) {
    // A failed folder lookup does not end the report: it becomes nullopt and shows up as the
    // refusal of each named log.
    auto folder = log_files::log_directory();
    const std::optional<platform::Path> log_folder =
        folder ? std::optional<platform::Path>(std::move(folder).value()) : std::nullopt;
    json::Value logs = json::Value::object();
    logs["access"] = source(access, log_folder);
    logs["error"] = source(error, log_folder);
    logs["process"] = source(process, log_folder);
    return logs;
}

json::Value launch_entry(const KernelDiagnosticLaunch& launch) {
    json::Value out = json::Value::object();
    out["launchId"] = text(launch.launch_id);
    out["launchAt"] = text(launch.launch_at);
    out["attachAt"] = text_or_null(launch.attach_at);
    out["proxyType"] = text(launch.proxy_type);
    out["proxyMode"] = text(launch.proxy_mode);
    out["nodeName"] = text(launch.node_name);
    out["parentPid"] = launch.parent_pid;
    out["childPid"] = json::or_null(launch.child_pid);
    out["attached"] = launch.attached;
    out["attachError"] = text_or_null(launch.attach_error);
    out["accessLogPath"] = text(launch.access_log);
    out["errorLogPath"] = text(launch.error_log);
    out["processLogPath"] = text(launch.process_log);
    out["finishedAt"] = text_or_null(launch.finished_at);
    out["finishReason"] = text_or_null(launch.finish_reason);
    out["logs"] = scans(launch.access_log, launch.error_log, launch.process_log);
    return out;
}

}  // namespace

json::Value build_live_capture_report(const KernelDiagnosticLogState& state) {
    json::Value out = json::Value::object();
    out["prepared"] = true;
    // Counts attached launches, not launches: with launchCount 2 and attachedLaunchCount 0 this is
    // false.
    out["captured"] = state.attached_launch_count != 0;
    out["captureSource"] = "spawn-stdio";
    out["liveRoutingCaptureReportedSeparately"] = state.reason == "manual-diagnostics";
    out["active"] = !state.stopped_at.has_value();
    out["startedAt"] = text(state.started_at);
    out["stoppedAt"] = text_or_null(state.stopped_at);
    out["reason"] = text(state.reason);
    out["ownerPid"] = state.owner_pid;
    // The process building the report, which need not be the capture's owner.
    out["currentPid"] = platform::current_process_id();
    out["launchCount"] = state.launch_count;
    out["attachedLaunchCount"] = state.attached_launch_count;
    out["activeLaunchId"] = text_or_null(state.active_launch_id);
    out["lastLaunchAt"] = text_or_null(state.last_launch_at);
    out["lastProxyType"] = text_or_null(state.last_proxy_type);
    out["lastProxyMode"] = text_or_null(state.last_proxy_mode);
    out["lastNodeName"] = text_or_null(state.last_node_name);
    out["accessLogPath"] = text(state.access_log);
    out["errorLogPath"] = text(state.error_log);
    out["processLogPath"] = text(state.process_log);
    out["logs"] = scans(state.access_log, state.error_log, state.process_log);
    json::Value launches = json::Value::array();
    for (const KernelDiagnosticLaunch& launch : state.launches) launches.push_back(launch_entry(launch));
    out["launches"] = std::move(launches);
    return out;
}

bool is_capture_owner_process_alive(const KernelDiagnosticLogState& state) {
    if (!state.owner_process_creation_time) return false;
    // A pid can pass to a new process after the owner has ended, so a running pid proves nothing
    // until the creation times are compared.
    auto identity = kernel_process::read_running_process_identity(state.owner_pid);
    // The outer test is for a failed read, the inner one for a read that found no process; the
    // outer must come first, since the inner one looks into the result.
    if (!identity || !*identity) return false;
    return (*identity)->creation_time == *state.owner_process_creation_time;
}

}  // namespace pyrrox::diagnostic_log_evidence
