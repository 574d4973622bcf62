// Network recovery on request: the runtime host told to stop and proven gone,
// the kernel cleaned up, journaled routes cleared, the own filter set removed,
// the physical baseline observed again, a final read-back, and an Off runtime
// state published at a new revision. "status" only observes; "repair" stops
// and cleans up unless the runtime is wanted (then it makes sure the host
// runs); "clear" always stops and cleans up, and with the uninstall flag also
// waits for every other copy of this program to go, before and after.
//
// A process without administrator rights clears nothing itself: it starts the
// elevated copy and reads what that left behind; when the copy fails, the
// answer names the copy's own reason (the outcome it left for this process)
// and what is cleared and what is not.
//
// Every call that reaches the machine, the state files or another process
// goes through `NetworkRecoveryServices` (real by default, doubles in tests),
// so the run's order, waits and outcomes are checked on an injected clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/runtime/elevated_launch/elevated_launch.h"
#include "services/control/elevated_recovery/installer_supervision.h"
#include "services/control/elevated_recovery/recovery_outcome_file.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/recovery/recovery_records/network_recovery_result.h"
#include "services/recovery/recovery_records/residue_verification.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_route/physical_baseline.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

using recovery_records::NetworkRecoveryResult;

// Every wait on another process polls this often, against whole seconds.
inline constexpr std::chrono::milliseconds kRecoveryPoll{250};
inline constexpr std::chrono::seconds kOtherInstancesLimit{30};
inline constexpr std::chrono::seconds kHostAcknowledgementLimit{45};
inline constexpr std::chrono::seconds kHostExitLimit{30};
inline constexpr std::chrono::seconds kShutdownConfirmationLimit{30};

// EnumProcesses' room: 4096 ids at first, doubled while an answer fills it.
inline constexpr std::uint32_t kProcessIdRoomFirst = 4096;
inline constexpr std::uint32_t kProcessIdRoomLast = 65536;

inline constexpr const char* kFreshReadbackResidue =
    "fresh runtime resource readback still reports residue; Off was not published";
// The resolution of a warning that names what that read-back still saw.
inline constexpr std::string_view kResidueSeen = "fresh-readback-residue-seen";

// The running executable's image path and the ids of every process running it.
struct ExecutableProcesses {
    std::string executable_path;
    std::vector<std::uint32_t> pids;
};

struct NetworkRecoveryServices {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();

    std::function<Result<bool>()> is_running_as_admin;
    std::function<Result<runtime_state::PersistedRuntimeState>()> load_runtime_state;
    // The coordinator, held while the result lives.
    std::function<Result<std::unique_ptr<startup_recovery::CoordinatorGuard>>()> take_coordinator;
    // Under the coordinator and the state's locks: the intent copied with the
    // next revision, nothing desired, schema 2 and the time now; the revision.
    std::function<Result<std::uint64_t>()> write_stopped_intent;
    // The Off state at the next revision (`persist_runtime_clear_tombstone`).
    std::function<Result<std::uint64_t>(std::uint64_t expected_revision)> persist_clear_tombstone;

    // The runtime host: its marker's live pid, a process's identity while it
    // runs, the owner mutex, its start for a wanted runtime.
    std::function<Result<std::optional<std::uint32_t>>()> probe_runtime_host_marker;
    std::function<Result<std::optional<kernel_process::ProcessIdentity>>(std::uint32_t pid)>
        read_running_process_identity;
    std::function<Result<runtime_host_presence::RuntimeHostOwnerState>()> probe_host_owner;
    std::function<Result<ParentIdentity>()> current_runtime_host_parent_identity;
    std::function<Result<void>(const ParentIdentity&)> launch_elevated_runtime_host;

    // The elevated copy, the outcome it left for this process (taken: read
    // and removed) and the parent identity check.
    std::function<Result<void>(const ElevatedRecoveryRequest&)> launch_elevated_network_recovery;
    std::function<std::optional<RecoveryOutcome>(const ParentIdentity&)> take_elevated_outcome;
    std::function<Result<ParentIdentity>(const std::optional<ParentIdentity>&)> check_recovery_parent_identity;
    std::function<Result<ExecutableProcesses>()> list_current_executable_processes;
    std::function<Result<std::vector<std::uint32_t>>(const std::string& image_path)> find_processes_by_image_path;
    std::function<Result<startup_recovery::ProcessImageInfo>(std::uint32_t pid)> query_process_identity;
    std::function<std::uint32_t()> current_process_id;

    // The clean-up and its observations.
    std::function<std::vector<kernel_launch::StartupCleanupError>(kernel_process::KernelProcessState&,
                                                                  const std::optional<platform::Path>&)>
        startup_cleanup;
    // A link at the client's own folders set aside before anything in them is read.
    std::function<void()> set_aside_linked_client_folders;
    // The names of the client's own the clean-up set aside, taken once.
    std::function<std::vector<kernel_launch::SetAsideNote>()> take_set_aside_notes;
    std::function<Result<void>()> clear_managed_system_proxy;
    std::function<Result<system_route::RouteClearResult>()> clear_tun_routes_with_retry;
    std::function<bool()> route_state_file_exists;
    std::function<Result<kill_switch_cleanup::WfpPolicyPresence>()> probe_wfp_policy;
    std::function<Result<void>()> clear_wfp_policy_with_leases;
    std::function<Result<system_route::PhysicalRouteBaseline>()> discover_physical_baseline;
    std::function<Result<windows_tun_recovery::NativePhysicalDnsBaseline>()> observe_dns_baseline;
    std::function<Result<bool>()> detect_tun_adapter_residue;
    std::function<recovery_records::FinalReadback(kernel_process::KernelProcessState&,
                                                  const std::optional<platform::Path>&, std::uint64_t,
                                                  const recovery_records::ResidueCheckOptions&)>
        verify_residue;
    std::function<json::Value(kernel_process::KernelProcessState&, const std::optional<platform::Path>&)>
        check_kernel_health;
    std::function<Result<kernel_process::TcpListeners>()> list_tcp_listeners;
    std::function<Result<system_proxy::SystemProxyState>()> read_system_proxy;
    std::function<json::Value()> observe_legacy_route_preservations;

    // The real services, waiting on `clock` and `sleeper`.
    static NetworkRecoveryServices real(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());
};

// Polls until `poll` says done, every 250 ms; false once `limit` whole seconds
// have passed since the wait began (checked after each unsuccessful poll,
// before the pause). A failing poll ends the wait with its failure.
template <class Poll>
Result<bool> poll_recovery_wait(const NetworkRecoveryServices& services, std::chrono::seconds limit, Poll&& poll) {
    const auto began = services.clock->steady_now();
    for (;;) {
        Result<bool> done = poll();
        if (!done) return done.failure();
        if (*done) return true;
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(services.clock->steady_now() - began);
        if (waited >= limit) return false;
        services.sleeper->sleep_for(kRecoveryPoll);
    }
}

struct NetworkRecoveryRequest {
    NetworkRecoveryAction action = NetworkRecoveryAction::Status;
    bool uninstall = false;
    // The process that started this elevated child for an uninstall clean-up;
    // never counted as another copy in the waits.
    std::optional<ParentIdentity> recovery_parent{};
    // The process a runtime host started from here treats as its parent.
    std::optional<ParentIdentity> runtime_host_parent{};
};

// Decides between running here and starting the elevated copy.
Result<NetworkRecoveryResult> run_network_recovery_action(const NetworkRecoveryRequest& request,
                                                          const NetworkRecoveryServices& services);
Result<NetworkRecoveryResult> run_network_recovery_action(const NetworkRecoveryRequest& request);

// The in-process repair or clear. The installation root (only from a command
// line) goes unchanged to the kernel clean-up, its health read and the final
// read-back; the supervision, when installer maintenance runs it, records the
// phases and bounds the wait for the coordinator. A final read-back that
// still sees residue answers an unsuccessful result whose warnings name each
// thing it saw; every answer, a failure's text included, names each name of
// the client's own the clean-up set aside (or could not).
Result<NetworkRecoveryResult> run_network_recovery(NetworkRecoveryAction action,
                                                   const std::optional<platform::Path>& installation_root,
                                                   bool uninstall, InstallerMaintenanceSupervision* supervision,
                                                   const NetworkRecoveryServices& services);

// A successful result of the state and the filter probe, without routes.
Result<NetworkRecoveryResult> collect_network_recovery_status(NetworkRecoveryAction action, std::string message,
                                                              const NetworkRecoveryServices& services);

// The intent written by a recovery run: the next revision, nothing desired.
Result<std::uint64_t> write_network_recovery_stopped_intent(Clock& clock = system_clock(),
                                                            Sleeper& sleeper = real_sleeper());

// The ids of every process whose image is `image_path` (both canonicalised,
// compared ignoring case); "EnumProcesses ..." failures as the system gives them.
Result<std::vector<std::uint32_t>> find_processes_by_image_path(const std::string& image_path);
Result<ExecutableProcesses> list_current_executable_processes();

// The recovery parent's pid once it is proven a live copy of this program.
Result<std::optional<std::uint32_t>> validate_recovery_parent(const std::optional<ParentIdentity>& parent,
                                                              const std::string& executable_path,
                                                              const std::vector<std::uint32_t>& pids,
                                                              const NetworkRecoveryServices& services);

// `pids` without the own, host and parent ids, sorted, each once.
std::vector<std::uint32_t> other_instance_pids(const std::vector<std::uint32_t>& pids, std::uint32_t own_pid,
                                               std::optional<std::uint32_t> host_pid,
                                               std::optional<std::uint32_t> parent_pid);

Result<void> ensure_runtime_host_for_recovery(const std::optional<ParentIdentity>& parent,
                                              const NetworkRecoveryServices& services);

// No listener on 22108, 22109 or 22110.
Result<bool> managed_ports_clear(const NetworkRecoveryServices& services);

struct NetworkRecoveryCommit {
    runtime_state::PersistedRuntimeState state;
    std::vector<recovery_records::RecoveryWarning> warnings;
};
// The warnings a complete proof settles, the tombstone after `recovery_revision`
// and the state read back, which must show exactly the tombstone.
Result<NetworkRecoveryCommit> commit_network_recovery_clear(
    const std::vector<kernel_launch::StartupCleanupError>& warnings,
    const std::optional<recovery_records::FinalRecoveryProof>& proof, std::uint64_t recovery_revision,
    const NetworkRecoveryServices& services);

}  // namespace pyrrox::elevated_recovery
