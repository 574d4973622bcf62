// The GUI side of the runtime host's start: make sure that an acknowledged host
// of this user and this installation runs (it holds the owner mutex and its
// marker reads as live), starting one when none does, at most twice per call.
//
// Every call outwards goes through `RuntimeHostLaunchOps`, so the wait and the
// launch decisions run unchanged against doubles; `runtime_host_launch_ops()`
// gives the machine's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/network_recovery/process_mode_args.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

using network_recovery::ParentIdentity;

inline constexpr std::chrono::seconds kLaunchMutexWait{60};
inline constexpr std::chrono::seconds kLaunchAcknowledgementDeadline{45};
inline constexpr std::chrono::milliseconds kLaunchPollInterval{100};
inline constexpr int kLaunchesPerCall = 2;

// Creation flags of a direct start: no console window, a new process group, detached.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x200;
inline constexpr std::uint32_t kDetachedProcess = 0x8;
inline constexpr const char* kManualDiagnosticsVariable = "PYRROX_MANUAL_DIAGNOSTICS_ACTIVE";

// What one reading of the marker said, with its text for messages
// ("missing", "dead-or-identity-mismatch(<reason>)", "unverifiable(<reason>)", "live(pid=<pid>)").
struct MarkerObservation {
    enum class Kind { Missing, DeadOrMismatched, Unverifiable, Live };
    Kind kind = Kind::Missing;
    std::string text = "missing";
};

// A host this call started. Dropping it closes its handles; the host itself
// keeps running.
class LaunchedHost {
public:
    virtual ~LaunchedHost() = default;
    // The exit code once the host has ended, nothing while it runs; a failure
    // carries the full text of the failed query.
    virtual Result<std::optional<std::uint32_t>> poll_exit() = 0;
};

struct HostStartRequest {
    platform::Path executable;
    std::vector<std::string> arguments;
    // Direct starts only: extra variables of the child's environment.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct RuntimeHostLaunchOps {
    std::function<Result<std::string>()> user_sid;
    std::function<Result<platform::Path>()> current_executable;
    std::function<Result<platform::Path>()> marker_path;
    std::function<Result<bool>()> is_elevated;
    // The launch mutex, held until the guard ends; a null guard when the wait timed out.
    std::function<Result<std::shared_ptr<void>>(std::chrono::seconds timeout)> acquire_launch_mutex;
    // Whether some process holds the owner mutex.
    std::function<Result<bool>()> owner_held;
    std::function<MarkerObservation(const platform::Path& marker, const platform::Path& executable)> read_marker;
    std::function<Result<void>()> remove_legacy_services;
    std::function<std::optional<platform::Path>()> manual_diagnostics_session;
    // The start itself; a failure carries the system's text. An elevated start
    // may answer a null host (no process handle came back).
    std::function<Result<std::unique_ptr<LaunchedHost>>(const HostStartRequest&)> start_direct;
    std::function<Result<std::unique_ptr<LaunchedHost>>(const HostStartRequest&)> start_elevated;
};

// The machine's own operations.
RuntimeHostLaunchOps runtime_host_launch_ops();

// The current process's id and creation time, or the identity query's failure;
// a creation time of 0 gives "current runtime host parent creation time is unavailable".
Result<ParentIdentity> current_runtime_host_parent_identity();

// "--runtime-host", "--runtime-host-expected-caller-sid=<sid>", "--runtime-host-parent=<pid>:<time>".
std::vector<std::string> runtime_host_arguments(const std::string& user_sid, const ParentIdentity& parent);

// Succeeds once an acknowledged host runs; the parent written on the host's
// command line need not be the caller. Waits at most 60 s for the launch mutex
// and 45 s from then on for the acknowledgement, looking every 100 ms.
Result<void> launch_elevated_runtime_host(const ParentIdentity& parent, const RuntimeHostLaunchOps& ops,
                                          Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());
Result<void> launch_elevated_runtime_host(const ParentIdentity& parent);

// The launch with this process as the parent; a failure of the identity is
// returned without launching.
Result<void> ensure_runtime_host_running(const RuntimeHostLaunchOps& ops, Clock& clock = system_clock(),
                                         Sleeper& sleeper = real_sleeper());
Result<void> ensure_runtime_host_running();

// The session file to hand to a directly started host. Manual diagnostics is
// not part of this build, so no session is ever active: always nothing.
std::optional<platform::Path> active_manual_diagnostics_session_path();

}  // namespace pyrrox::runtime_host
