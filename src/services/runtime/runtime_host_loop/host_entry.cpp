#include "services/runtime/runtime_host_loop/host_entry.h"

#include "foundation/perf/capture.h"
#include "services/common/settings/settings_store.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/runtime/runtime_host/error_cleanup.h"
#include "services/runtime/runtime_host/runtime_stop.h"
#include "services/runtime/runtime_host_loop/main_loop.h"
#include "services/program_routing/kernel_config/outbounds.h"
#include "services/runtime/runtime_connect/active_node.h"
#include "services/runtime/runtime_connect/connect.h"
#include "services/runtime/runtime_connect/refresh.h"
#include "services/runtime/runtime_host_loop/parent_exit.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "foundation/thread.h"
#include "services/program_routing/hot/hot_worker.h"
#include "services/program_routing/rules/acceptance_sync.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/runtime/runtime_supervision/listener_supervision.h"
#include "services/runtime/runtime_supervision/network_change.h"
#include "services/recovery/startup_recovery_run/recovery_entry.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

namespace pyrrox::runtime_host_loop {

using recovery_records::StartupRecoveryReport;

RuntimeHostLoopOps runtime_host_loop_ops() {
    RuntimeHostLoopOps ops;
    ops.enter_startup_recovery = [](KernelProcessState& kernel,
                                    const platform::Path& resource_dir) -> Result<StartupRecoveryReport> {
        return startup_recovery_run::enter_startup_recovery(kernel, resource_dir);
    };
    ops.load_startup_recovery_report = []() -> Result<StartupRecoveryReport> {
        return startup_recovery_run::load_startup_recovery_report();
    };
    ops.own_executable_path = [] { return runtime_host_presence::current_executable_image_path(); };
    ops.read_running_process_identity = [](std::uint32_t pid) {
        return kernel_process::read_running_process_identity(pid);
    };
    ops.load_runtime_state = [] { return runtime_state_store::load_runtime_state(); };
    ops.read_kernel_process_state = [](KernelProcessState& kernel) {
        return kernel_process::read_kernel_process_state(kernel);
    };
    ops.begin_runtime_attempt = [](PersistedRuntimeState& state, RuntimeAttemptStart kind) {
        return runtime_state_store::begin_runtime_attempt(state, kind, runtime_publication::runtime_attempt_hooks());
    };
    ops.record_runtime_attempt = [](const std::string& stage, const std::string& status, const std::string& message,
                                    json::Value details) {
        (void)runtime_state_store::record_runtime_attempt(stage, status, message, std::move(details));
    };
    ops.run_runtime_connect = [](KernelProcessState& kernel, PersistedRuntimeState& state,
                                 const platform::Path& resource_dir, RuntimeAttemptStart kind,
                                 bool transient) -> Result<std::optional<std::string>> {
        auto connected = runtime_connect::run_runtime_connect(
            kernel, state, runtime_connect::ConnectRequest{resource_dir, kind, transient});
        if (!connected) return std::move(connected).failure();
        if (!connected->node) return std::optional<std::string>();
        return std::optional<std::string>(kernel_config::node_configuration_content(*connected->node));
    };
    ops.refresh_runtime = [](PersistedRuntimeState& state, std::optional<runtime_state::BaseNetworkSnapshot> baseline,
                             const platform::Path& resource_dir) {
        return runtime_connect::refresh_runtime(state, baseline, resource_dir);
    };
    ops.cleanup_runtime_after_error = [](KernelProcessState& kernel, PersistedRuntimeState& state,
                                         const std::string& error) {
        return runtime_host::cleanup_runtime_after_error(kernel, state, error);
    };
    ops.merge_cleanup_failure = [](const std::string& error, const Result<void>& cleanup) {
        return runtime_host::merge_cleanup_failure(error, cleanup);
    };
    ops.mark_runtime_connected = [](PersistedRuntimeState& state, bool applied,
                                    const std::optional<std::string>& failure, const std::string& reason) {
        runtime_host::mark_runtime_connected(state, applied, failure, reason);
    };
    ops.write_runtime_state_checked = [](const PersistedRuntimeState& state) {
        return runtime_publication::write_runtime_state_checked(state);
    };
    ops.wanted_control_plane_domains = []() -> std::optional<std::vector<std::string>> {
        auto loaded = settings::load_app_settings();
        if (!loaded) return std::nullopt;
        return routing_rules::with_service_api_host_rules(loaded->settings.control_plane_direct_domains);
    };
    ops.wanted_node_content = [](const PersistedRuntimeState& state) -> std::optional<std::string> {
        auto node = runtime_connect::verify_active_node(state);
        if (!node) return std::nullopt;
        return kernel_config::node_configuration_content(*node);
    };
    ops.carry_program_rules_context = [](std::uint64_t from, std::uint64_t to) -> Result<void> {
        auto dir = program_routing::resolve_program_routing_dir();
        if (!dir) return dir.failure();
        return program_routing::carry_program_rules_context(*dir, from, to);
    };
    ops.ensure_runtime_stopped = [](KernelProcessState& kernel, PersistedRuntimeState& state) {
        return runtime_host::ensure_runtime_stopped(kernel, state);
    };
    ops.probe_wfp_policy_residue = [] { return kill_switch_cleanup::probe_wfp_policy_residue(); };
    ops.handle_runtime_host_parent_exit = [](const PersistedRuntimeState& state, std::optional<std::uint64_t> seen) {
        return handle_runtime_host_parent_exit(state, seen);
    };
    ops.supervise_listeners = [](KernelProcessState& kernel, ListenerFailureTracker& tracker,
                                 const runtime_supervision::ListenerSupervisionInput& loop,
                                 const PersistedRuntimeState& state, kernel_process::KernelProcessStatus& status) {
        return runtime_supervision::supervise_local_listeners(tracker, loop, state, status,
                                                              runtime_supervision::listener_supervision_ops(kernel));
    };
    ops.handle_network_changes = [](RealChangeCandidate& candidate, PersistedRuntimeState& state) {
        return runtime_supervision::handle_network_changes(candidate, state, runtime_supervision::network_change_ops());
    };
    // The worker starts the process's routing observation itself, first thing.
    ops.start_program_rule_publisher = [] {
        return start_detached_thread("program-rule-publisher",
                                     [] { program_routing_hot::run_program_rules_hot_worker(); })
            .ok();
    };
    ops.publisher_started = &program_routing_hot::publisher_running();
    ops.record_routing_observation = [](program_routing::RoutingObservation observation) {
        program_routing::record_routing_observation(std::move(observation));
    };
    return ops;
}

runtime_host::RuntimeHostOps runtime_host_ops() {
    runtime_host::RuntimeHostOps ops = runtime_host::runtime_host_base_ops();
    ops.main_loop = [](KernelProcessState& kernel, const platform::Path& resource_dir, const ParentIdentity& parent,
                       std::uint64_t& expected) {
        return runtime_host_main_loop(kernel, resource_dir, parent, expected, runtime_host_loop_ops());
    };
    return ops;
}

Result<void> run_runtime_host() {
    perf::init_performance_capture(perf::ProcessRole::RuntimeHost);
    return runtime_host::run_runtime_host(runtime_host_ops());
}

}  // namespace pyrrox::runtime_host_loop
