// The elevated runtime host's life, from its command line to its exit code:
// the caller checks, the owner mutex, the state directory, the marker, the main
// loop, and the exit clean-up with the fatal snapshot of a failed run.
//
// Every call outwards goes through `RuntimeHostOps`, so the steps run unchanged
// against doubles; `runtime_host_base_ops()` gives the machine's own but the
// main loop, which stands above the host's flows (`runtime_host_loop`, whose
// `run_runtime_host()` the process entry calls).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

using network_recovery::ParentIdentity;
using runtime_state::PersistedRuntimeState;

inline constexpr std::string_view kInternalPanic = "runtime host stopped after an internal panic";

// How long a starting host waits for the owner mutex. Every owner probe (the
// launcher's poll, recovery, the observation exchange) holds it for an
// instant; a host that tried only once could meet such a probe and leave as if
// another host owned it, failing the launch that started it. A real owner
// holds it for its whole life, so a second host still leaves, this much later.
inline constexpr std::chrono::milliseconds kOwnerMutexWait{500};

// What the exit clean-up and the fatal snapshot call.
struct HostCleanupOps {
    std::function<Result<PersistedRuntimeState>()> load_state;
    std::function<Result<void>(kernel_process::KernelProcessState&, PersistedRuntimeState&)> ensure_runtime_stopped;
    std::function<Result<void>(kernel_process::KernelProcessState&)> stop_kernel_process;
    std::function<Result<void>()> clear_kill_switch;
    std::function<Result<void>()> clear_managed_system_proxy;
    std::function<Result<void>(const PersistedRuntimeState&)> write_state_checked;
};

struct RuntimeHostOps {
    std::function<Result<std::vector<std::string>>()> command_line;
    std::function<Result<std::string>()> user_sid;
    std::function<Result<bool>()> is_admin;
    std::function<Result<void>()> remove_legacy_services;
    // The owner mutex, held until the guard ends; a null guard when another host holds it.
    std::function<Result<std::shared_ptr<void>>()> acquire_owner_mutex;
    // Creates the state directory, loads the state once; the intent's revision.
    std::function<Result<std::uint64_t>()> prepare_state_dir;
    std::function<Result<void>()> write_marker;
    std::function<Result<void>()> remove_marker;
    std::function<Result<platform::Path>()> resolve_resource_dir;
    // Runs until the host is to end; updates the expected intent revision.
    std::function<Result<void>(kernel_process::KernelProcessState&, const platform::Path& resource_dir,
                               const ParentIdentity& parent, std::uint64_t& expected_intent_revision)>
        main_loop;
    HostCleanupOps cleanup;
    std::function<void()> flush_performance_capture;
};

// The machine's own operations, all but `main_loop` (left empty): the loop
// reaches flows above this service and is set by `runtime_host_loop`.
RuntimeHostOps runtime_host_base_ops();

// The caller's SID and the parent identity from the host's command line
// (program path first), checked in the order of the texts below.
struct HostArguments {
    std::string expected_caller_sid;
    ParentIdentity parent;
};
Result<HostArguments> read_host_arguments(const std::vector<std::string>& command_line);

// The whole host: success for exit code 0 (also when another host owns the
// owner mutex or a newer intent took over), else the error text for exit code 1.
// A host never leaves a revision staged while it was live unapplied: once its
// marker is removed it reads the intent again, and a revision past the one its
// run last saw is applied by running the main loop again, as a fresh host would
// (a launcher that staged it was answered by this host and starts none).
Result<void> run_runtime_host(const RuntimeHostOps& ops);

// The executable's own folder: an elevated host never takes a kernel from a
// folder the user controls (the working directory or the parent folder).
Result<platform::Path> resolve_runtime_resource_dir();

// Exit clean-up after a failed run: the runtime stopped (or else the kernel),
// the kill-switch filters and the managed system proxy cleared; every failure
// recorded with its label, joined with "; ". The runtime stop publishes only
// for the revision the run last saw; under a newer intent the kernel is
// stopped instead and the state left to the run that applies that intent.
Result<void> run_runtime_host_final_cleanup(kernel_process::KernelProcessState& kernel, const HostCleanupOps& ops,
                                            std::uint64_t expected_intent_revision);

// Records a failed run in runtime-snapshot.json unless a newer intent took
// over; gives the error to return, extended when the publication failed.
Error publish_runtime_host_fatal_snapshot(Error error, std::uint64_t expected_intent_revision,
                                          const HostCleanupOps& ops);

// The clean-up operations of this build.
HostCleanupOps host_cleanup_ops();

// The marker about this very process (only in --runtime-host mode), timed as
// "runtimeHost.marker.write"; its removal ("runtimeHost.marker.clear"), where a
// marker already gone counts as removed.
Result<void> write_runtime_host_marker();
Result<void> remove_runtime_host_marker();

// A failed host's error text as one line of a log file of its own, so that a
// failure before the fatal snapshot leaves a trace. Best effort.
void write_runtime_host_run_log(std::string_view error);

}  // namespace pyrrox::runtime_host
