// The calls the GUI-side launch of the runtime host makes outwards, as one
// table (`RuntimeHostLaunchOps`), and the machine's own table. The launcher's
// loop (host_launch.h) uses these types; nothing here uses the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// What one reading of the marker said, with its text for messages
// ("missing", "dead-or-identity-mismatch(<reason>)", "unverifiable(<reason>)", "live(pid=<pid>)").
struct MarkerObservation {
    enum class Kind { Missing, DeadOrMismatched, Unverifiable, Live };
    Kind kind = Kind::Missing;
    std::string text = "missing";
    // Unverifiable because of the file itself (runtime_host_presence's `damaged`).
    bool damaged = false;
    // Live: the very process the marker names (its id and creation time).
    std::optional<platform::ProcessIdentity> host = std::nullopt;
    // Live, and naming the launching process itself, which is never the host:
    // another program wrote it (any process's pid, image and creation time are
    // there for every program of the user to read).
    bool names_launcher = false;
};

// A host this call started. Dropping it closes its handles; the host itself
// keeps running.
class LaunchedHost {
public:
    virtual ~LaunchedHost() = default;
    // The exit code once the host has ended, nothing while it runs; a failure
    // carries the full text of the failed query.
    virtual Result<std::optional<std::uint32_t>> poll_exit() = 0;
    // The process started, when the start named it: while it runs, only a
    // marker naming it acknowledges the launch.
    virtual std::optional<std::uint32_t> pid() const { return std::nullopt; }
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
    // The host the acknowledgement proved, told to whoever waits on its end
    // in this process (runtime_host_presence's `note_verified_runtime_host`).
    std::function<void(const platform::ProcessIdentity& host)> tell_acknowledged;
    // A damaged marker moved beside itself; gives the new path (empty: left as it is).
    std::function<Result<platform::Path>(const platform::Path& marker)> set_marker_aside;
    // Names what the launch set aside where a support engineer reads it: the
    // runtime attempt trace, stage "host-launch-set-aside".
    std::function<void(const std::string& text)> tell_set_aside;
    std::function<Result<void>()> remove_legacy_services;
    std::function<std::optional<platform::Path>()> manual_diagnostics_session;
    // The start itself; a failure carries the system's text. An elevated start
    // may answer a null host (no process handle came back).
    std::function<Result<std::unique_ptr<LaunchedHost>>(const HostStartRequest&)> start_direct;
    std::function<Result<std::unique_ptr<LaunchedHost>>(const HostStartRequest&)> start_elevated;
};

// The machine's own operations.
RuntimeHostLaunchOps runtime_host_launch_ops();

// The session file to hand to a directly started host: the roaming copy's path
// while a refreshed session records; nothing without a session or without the
// roaming folder. (An elevated GUI's host runs as the same user, so its own
// roaming copy is this same file.)
std::optional<platform::Path> active_manual_diagnostics_session_path();

}  // namespace pyrrox::runtime_host
