// Every call the main loop makes outwards, as one table: the startup recovery
// gate, the state, the kernel's status, the runtime attempt trace, the flows
// (connect, refresh, stop, error clean-up, the connected mark), the supervision of the listeners and of the network, the parent
// check and the program-rule publisher; and the clock and sleeper every wait
// and deadline goes through. Tests fill it with doubles; the host fills it with
// the machine's own (`runtime_host_loop_ops`), where an entry this build lacks
// fails with "... is not available in this build".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/runtime/runtime_host_loop/loop_state.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_loop {

using kernel_process::KernelProcessState;
using runtime_state::PersistedRuntimeState;
using runtime_state_store::RuntimeAttemptStart;

struct RuntimeHostLoopOps {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();

    // Startup recovery: one full run (its report), and the process's current report.
    std::function<Result<recovery_records::StartupRecoveryReport>(KernelProcessState&, const platform::Path&)>
        enter_startup_recovery;
    std::function<Result<recovery_records::StartupRecoveryReport>()> load_startup_recovery_report;

    // The parent check: this executable's image path as the system reports it,
    // and a process's identity (none when it does not run).
    std::function<Result<std::string>()> own_executable_path;
    std::function<Result<std::optional<kernel_process::ProcessIdentity>>(std::uint32_t pid)>
        read_running_process_identity;

    std::function<Result<PersistedRuntimeState>()> load_runtime_state;
    std::function<Result<kernel_process::KernelProcessStatus>(KernelProcessState&)> read_kernel_process_state;

    std::function<Result<void>(PersistedRuntimeState&, RuntimeAttemptStart)> begin_runtime_attempt;
    std::function<void(const std::string& stage, const std::string& status, const std::string& message,
                       json::Value details)>
        record_runtime_attempt;

    // The flows. A connect answers what the kernel's configuration took from
    // the active node it started with (`node_configuration_content`; none
    // when that cannot be told).
    std::function<Result<std::optional<std::string>>(KernelProcessState&, PersistedRuntimeState&,
                                                     const platform::Path& resource_dir, RuntimeAttemptStart,
                                                     bool transient_cleanup)>
        run_runtime_connect;
    std::function<Result<void>(PersistedRuntimeState&, std::optional<runtime_state::BaseNetworkSnapshot>,
                               const platform::Path& resource_dir)>
        refresh_runtime;
    std::function<Result<void>(KernelProcessState&, PersistedRuntimeState&, const std::string& error)>
        cleanup_runtime_after_error;
    std::function<std::string(const std::string& error, const Result<void>& cleanup)> merge_cleanup_failure;
    std::function<void(PersistedRuntimeState&, bool ipv6_route_applied,
                       const std::optional<std::string>& ipv6_route_failure_reason, const std::string& reason)>
        mark_runtime_connected;
    std::function<Result<void>(const PersistedRuntimeState&)> write_runtime_state_checked;
    // The control-plane domains a start would configure now (from the
    // settings, as the connect flow takes them); none when unknown.
    std::function<std::optional<std::vector<std::string>>()> wanted_control_plane_domains;
    // What a start of `state` would take from its sealed active node
    // (`node_configuration_content`); none when it cannot be told.
    std::function<std::optional<std::string>(const PersistedRuntimeState&)> wanted_node_content;
    // The running kernel's program rules (its hot journal and the acceptance
    // control of its anchor) carried from the revision the connection served
    // to the one it is taken for (`carry_program_rules_context`).
    std::function<Result<void>(std::uint64_t from, std::uint64_t to)> carry_program_rules_context;
    std::function<Result<void>(KernelProcessState&, PersistedRuntimeState&)> ensure_runtime_stopped;
    std::function<Result<kill_switch_cleanup::WfpPolicyPresence>()> probe_wfp_policy_residue;
    // The withdrawal of the GUI's intent when the GUI is gone.
    std::function<Result<PersistedRuntimeState>(const PersistedRuntimeState&, std::optional<std::uint64_t>)>
        handle_runtime_host_parent_exit;

    // The supervision of a running runtime: the listeners in every run-branch
    // pass (updates the tracker and may attach its cross-check to the status;
    // whether a failure is confirmed), the network changes in every steady
    // pass (which also begin a background reconnect when one is needed).
    std::function<bool(KernelProcessState&, ListenerFailureTracker&, const runtime_supervision::ListenerSupervisionInput&,
                       const PersistedRuntimeState&, kernel_process::KernelProcessStatus&)>
        supervise_listeners;
    std::function<Result<runtime_supervision::NetworkChangeOutcome>(RealChangeCandidate&, PersistedRuntimeState&)>
        handle_network_changes;

    // The "program-rule-publisher" thread: true when it was started. At most
    // one per process, guarded by the flag (the process-wide one by default).
    std::function<bool()> start_program_rule_publisher;
    std::atomic<bool>* publisher_started = nullptr;
    std::function<void(program_routing::RoutingObservation)> record_routing_observation;
};

}  // namespace pyrrox::runtime_host_loop
