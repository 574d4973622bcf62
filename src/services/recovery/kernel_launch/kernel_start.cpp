#include "services/recovery/kernel_launch/kernel_start.h"

#include <algorithm>

#include "foundation/perf/outstanding_resources.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "services/recovery/kernel_launch/current_kernel.h"
#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/recovery/kernel_launch/native_tun_wait.h"
#include "services/recovery/kernel_launch/route_clear_retry.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/kernel_check.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/kernel_digest.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/kernel/kernel_process/launch_records.h"
#include "services/kernel/kernel_process/launch_tun_name.h"
#include "services/kernel/kernel_process/local_exclusions.h"
#include "services/kernel/kernel_process/outbound_host.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/kernel/kernel_process/port_owners.h"
#include "services/kernel/kernel_process/port_wait.h"
#include "services/kernel/kernel_process/start_failure.h"
#include "services/kernel/kernel_process/tun_interface.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_route/route_journal_rules.h"

namespace pyrrox::kernel_launch {

namespace kp = kernel_process;
using runtime_state::ProxyType;

namespace {

std::uint64_t ms_since(const Clock& clock, std::chrono::steady_clock::time_point start) {
    auto elapsed = clock.steady_now() - start;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A kernel this launch spawned, until the launch hands it to the process
// state: a failure on the way terminates it and waits for its end (bounded),
// so no launch leaves a kernel running that nobody owns.
class LaunchedKernel {
public:
    LaunchedKernel(platform::ChildProcess child, std::uint64_t registration, platform::Path executable,
                   std::optional<platform::Path> output)
        : child_(std::move(child)),
          registration_(registration),
          executable_(std::move(executable)),
          output_(std::move(output)) {}

    platform::ChildProcess& child() { return child_; }
    std::uint32_t pid() const { return child_.identity().pid; }

    // Terminates it (exit code 1) and waits at most 10 s for its end. Gives
    // what the launch's failure text gets appended: nothing when the end was
    // seen (its registration is then closed), else "; sing-box exit
    // unconfirmed pid=<pid>" (the child is collected when it ends).
    std::string terminate() {
        const std::uint32_t pid = child_.identity().pid;
        (void)child_.terminate(1);
        auto ended = child_.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kTerminatedKernelWait));
        if (ended && ended->has_value()) {
            perf::update_tracked_resource_state(registration_, perf::ResourceState::Terminated);
            clear_current_kernel_registration_if(registration_);
            return {};
        }
        child_.release();
        return "; sing-box exit unconfirmed pid=" + std::to_string(pid);
    }

    // A wait's failure as the launch tells it: a kernel that ended meanwhile
    // by its own last fatal or error line, from the file its standard error
    // went to.
    Error told(Error waited) const {
        if (waited.code != kp::kKernelExited) return waited;
        std::optional<std::string> line;
        if (output_) line = kp::read_kernel_failure_line(*output_);
        return kp::describe_kernel_start_failure(waited.message, line, executable_);
    }

private:
    platform::ChildProcess child_;
    std::uint64_t registration_;
    platform::Path executable_;
    std::optional<platform::Path> output_;
};

const runtime_state::ProxyNode* find_active_node(const KernelStartRequest& request) {
    if (!request.active_node_id) return nullptr;
    auto found = std::find_if(request.nodes.begin(), request.nodes.end(),
                              [&](const runtime_state::ProxyNode& node) { return node.id == *request.active_node_id; });
    return found == request.nodes.end() ? nullptr : &*found;
}

json::Value kernel_log_object(const std::optional<kp::KernelDiagnosticLogState>& prepared) {
    if (!prepared) return {{"disabled", true}};
    return {{"level", "info"}, {"output", prepared->process_log}, {"timestamp", true}};
}

void record_on_diagnostic_launch(const std::optional<kp::KernelDiagnosticLogState>& prepared, const std::string& error,
                                 const KernelStartEnvironment& env) {
    if (!prepared || !prepared->active_launch_id) return;
    (void)kp::record_kernel_diagnostic_launch_error(*prepared->active_launch_id, error, *env.clock, *env.sleeper);
}

// The TUN stage after the ports answered: the launch's adapter, then the
// read-back of the kernel's own TUN network, both within 20 s together. A
// failure terminates the kernel. Gives whether the IPv6 default route is there.
Result<bool> wait_for_launch_tun(const json::Value& document, const std::string& tun_name,
                                 const KernelStartRequest& request, LaunchedKernel& launched,
                                 const std::optional<kp::KernelDiagnosticLogState>& diagnostic,
                                 runtime_state::StartupTiming& timing, const KernelStartEnvironment& env) {
    Clock& clock = *env.clock;
    ipv6_egress::suppress_ipv6_egress_observation("kernel_tun_start", clock);
    const auto stage_start = clock.steady_now();
    if (auto adapter = kp::wait_for_tun_interface(tun_name, launched.child(), clock, *env.sleeper); !adapter) {
        Error told = launched.told(adapter.failure());
        std::string text = told.message + launched.terminate();
        record_on_diagnostic_launch(diagnostic, text, env);
        kp::record_tun_ready_failed(text, tun_name);
        return fail(told.code, std::move(text));
    }
    timing.tun_ready_ms = ms_since(clock, stage_start);
    kp::record_tun_ready(tun_name, timing.tun_ready_ms);

    const auto spent = clock.steady_now() - stage_start;
    const auto budget = spent >= kTunStageBudget ? std::chrono::nanoseconds(0) : kTunStageBudget - spent;
    const auto readback_start = clock.steady_now();
    auto readback = wait_for_kernel_native_tun(document, budget, launched.child(), clock, *env.sleeper);
    timing.route_sync_ms = ms_since(clock, readback_start);
    if (!readback) {
        std::string text = std::string(kTunReadbackIncomplete) + launched.told(readback.failure()).message +
                           launched.terminate();
        record_on_diagnostic_launch(diagnostic, text, env);
        kp::record_route_protection_failed(request.protection_plan, request.pinned_endpoint_ip, text);
        kp::record_route_sync_failed(text);
        return fail(std::move(text));
    }
    timing.ipv6_route_failure_reason = readback->ipv6_route_failure_reason;
    kp::record_route_sync_verified(timing.route_sync_ms, readback->ipv6_route_applied,
                                   readback->ipv6_route_failure_reason);
    kp::record_route_protection_verified(request.protection_plan, request.pinned_endpoint_ip,
                                         readback->ipv6_route_applied, readback->ipv6_route_failure_reason);
    return readback->ipv6_route_applied;
}

Result<KernelStartResult> run_launch(kp::KernelProcessState& state, const KernelStartRequest& request,
                                     const std::optional<platform::Path>& resource_dir, std::uint64_t expected_revision,
                                     const KernelStartEnvironment& env) {
    Clock& clock = *env.clock;
    Sleeper& sleeper = *env.sleeper;
    const bool tun = request.proxy_type == ProxyType::Tun;
    KernelStartResult result;
    runtime_state::StartupTiming& timing = result.startup_timing;

    // The revision is compared twice: with the permit, then with the intent as persisted now.
    if (expected_revision != request.permit_revision) return fail(std::string(kPermitOfOtherTransaction));
    auto intent = runtime_state_store::prepare_runtime_state_dir(clock, sleeper);
    if (!intent) return intent.failure();
    if (intent->revision != expected_revision) return fail(std::string(kIntentChanged));

    kp::record_kernel_start_entered(request.proxy_type, request.proxy_mode, request.active_node_id,
                                    request.effective_ip_strategy);

    if (tun) {
        auto admin = runtime_host_presence::is_running_as_admin();
        if (!admin) return admin.failure();
        if (!*admin) return fail(std::string(kTunNeedsAdministrator));
    }

    const runtime_state::ProxyNode* found = find_active_node(request);
    if (!found) return fail(std::string(kActiveNodeNotFound));
    const runtime_state::ProxyNode node = *found;

    // Program rules (TUN only): from here on a failure stops the rule-source
    // listener this launch started, when it is still the current one.
    LaunchProgramRules program_rules;
    if (tun) {
        auto prepared = prepare_launch_program_rules(expected_revision, request.program_policy_target, node, clock);
        if (!prepared) return prepared.failure();
        program_rules = std::move(prepared).value();
    }

    kernel_config::KernelConfigInputs inputs;
    inputs.dns_servers = request.dns_servers;
    inputs.fallback_dns_servers = request.fallback_dns_servers;
    if (tun) inputs.local_network_exclusions = kp::build_local_network_exclusions(request.base_network);
    inputs.routing_rules = request.routing_rules;
    inputs.control_plane_direct_domains = request.control_plane_direct_domains;
    if (tun) {
        inputs.program_routing = program_rules.frozen_settings();
        inputs.program_rule_source = copy_rule_source_endpoint(program_rules.binding());
    }
    inputs.ip_strategy = request.effective_ip_strategy;
    auto secret = kernel_config::generate_control_api_secret();
    if (!secret) return secret.failure();
    inputs.control_api_secret = std::move(secret).value();
    if (auto binaries = resource_folder::resolve_resource_binaries_dir(resource_dir))
        inputs.shipped_rule_sets = resource_folder::list_shipped_rule_sets(*binaries);

    auto built = kernel_config::build_kernel_config(node, tun, request.proxy_mode == runtime_state::ProxyMode::Global,
                                                    inputs);
    if (!built) return built.failure();
    json::Value document = std::move(built->document);

    if (auto written = kp::write_selected_node_file(node.id); !written) return written.failure();

    runtime_state::NodeConnectState connect;
    connect.domain = request.node_domain;
    connect.pinned_endpoint_ip = request.pinned_endpoint_ip;
    json::Value classification = kp::classify_outbound_host(document, connect).to_value();
    kp::record_node_connect_config_summary(classification);
    kp::record_kernel_config_built(node, {classification, document, request.dns_servers, request.effective_ip_strategy});

    std::string tun_name(kp::kDefaultTunName);
    if (tun) {
        tun_name = kp::make_launch_tun_name(clock);
        kp::set_tun_interface_name(document, tun_name);
    }

    const platform::Path kernel = kp::resolve_kernel_binary(resource_dir);
    const bool kernel_exists = !kernel.empty() && platform::file_metadata(kernel).ok();
    kp::record_kernel_binary_resolved(kernel.string(), kernel_exists);
    if (!kernel_exists) return fail(std::string(kKernelBinaryMissing));

    // The kernel cannot bind a port another program holds; it would only exit
    // with "address already in use" in its log, and the person would never
    // learn which program to close.
    if (auto taken = kp::find_foreign_port_owner(kernel)) {
        std::string text = kp::foreign_port_owner_message(*taken);
        kp::record_kernel_port_taken(text, taken->port, taken->pid);
        return fail(kp::kKernelPortTaken, std::move(text));
    }

    // The caller verified the baseline; nothing is cleaned here, the stage
    // only refuses when that baseline no longer holds.
    const auto prelaunch_start = clock.steady_now();
    auto status = kp::read_kernel_process_state(state, clock);
    if (!status) return status.failure();
    auto previous_tun = kp::read_tun_interface_name();
    const std::string previous_tun_name = previous_tun ? *previous_tun : std::string(kp::kDefaultTunName);
    const bool route_state_present = system_route::route_state_file_exists();
    const bool stale_tun = tun && kp::lookup_interface_luid_by_alias(previous_tun_name).ok();
    if (status->health.process_running || status->health.ports_ready || route_state_present)
        return fail(std::string(kResourcesChanged));
    ipv6_egress::suppress_ipv6_egress_observation("kernel_prelaunch_baseline_cleanup", clock);
    timing.prelaunch_cleanup_ms = ms_since(clock, prelaunch_start);
    kp::record_prelaunch_cleanup(status->health, route_state_present, stale_tun, previous_tun_name,
                                 timing.prelaunch_cleanup_ms);

    // A capture's log files for this launch; without them the kernel logs nothing.
    const kp::DiagnosticLaunchLabels labels{request.proxy_type, request.proxy_mode, node.name};
    std::optional<kp::KernelDiagnosticLogState> diagnostic;
    if (auto prepared = kp::prepare_kernel_diagnostic_logs(labels, clock, sleeper)) diagnostic = std::move(*prepared);
    document["log"] = kernel_log_object(diagnostic);

    // The roaming file is the one other parts of the system and the
    // diagnostics read; any program of the user can replace it. The kernel
    // checks and runs a copy of the same bytes that only the elevated side
    // can write.
    auto config_path = kernel_config::save_kernel_config(document);
    if (!config_path) return config_path.failure();
    result.config_path = *config_path;
    auto run_config = kp::write_private_kernel_config(kernel_config::kernel_config_text(document));
    if (!run_config) return run_config.failure();
    result.run_config_path = run_config->path;
    kp::record_kernel_config_saved(config_path->string(), tun,
                                   tun ? std::optional<std::string>(tun_name) : std::nullopt);

    kp::record_config_check_started();
    const auto check_start = clock.steady_now();
    auto checked = kp::validate_kernel_config(run_config->path, resource_dir, clock, sleeper);
    timing.config_check_ms = ms_since(clock, check_start);
    kp::record_config_check_finished(*timing.config_check_ms, checked.ok());
    if (!checked) return checked.failure();

    const auto stdio_start = clock.steady_now();
    auto handles = kp::duplicate_kernel_log_handle(labels, diagnostic, clock);
    // Where the kernel's last words land: the capture's process log, or
    // else a file of the private folder that takes its standard error alone.
    std::optional<platform::Path> kernel_output;
    if (handles && handles->diagnostic_capture) {
        kernel_output = diagnostic->process_log;
    } else if (handles) {
        if (auto output = kp::private_kernel_output_path()) {
            kernel_output = *output;
            handles->standard_error = platform::StdioTarget::file(*output);
        }
    }
    timing.stdio_prepare_ms = ms_since(clock, stdio_start);
    kp::record_stdio_prepared(*timing.stdio_prepare_ms, handles.ok() && handles->diagnostic_capture, handles.ok());
    if (!handles) return handles.failure();

    const auto spawn_start = clock.steady_now();
    auto folder = kp::kernel_binary_parent_dir(kernel);
    if (!folder) return folder.failure();
    // The run executes the very file whose digest was just checked.
    auto verified = kp::open_verified_kernel_binary(kernel, resource_dir);
    if (!verified) {
        record_on_diagnostic_launch(diagnostic, verified.error(), env);
        return verified.failure();
    }
    // The last look before the kernel opens it: the copy still holds the
    // bytes this launch built.
    if (auto same = kp::verify_private_kernel_config(*run_config); !same) {
        record_on_diagnostic_launch(diagnostic, same.error(), env);
        return same.failure();
    }
    platform::LaunchRequest launch;
    launch.executable = kernel;
    launch.arguments = {"run", "-c", run_config->path.string()};
    launch.working_folder = *folder;
    launch.standard_output = handles->standard_output;
    launch.standard_error = handles->standard_error;
    launch.image = &verified->file;
    auto spawned = platform::ChildProcess::start(launch);
    if (!spawned) {
        record_on_diagnostic_launch(diagnostic, spawned.error(), env);
        return spawned.failure();
    }
    const std::uint32_t pid = spawned->identity().pid;
    if (auto recorded = kp::write_kernel_launch_record(pid, spawned->identity().creation_time); !recorded) {
        record_on_diagnostic_launch(diagnostic, "kernel launch record not written: " + recorded.error(), env);
    }
    if (diagnostic && diagnostic->active_launch_id) {
        auto attached = kp::mark_kernel_diagnostic_launch_attached(*diagnostic->active_launch_id, pid, clock, sleeper);
        if (!attached) record_on_diagnostic_launch(diagnostic, attached.error(), env);
    }
    const std::uint64_t registration = register_kernel_child(pid, kernel.string(), clock);
    set_current_kernel_registration(registration);
    LaunchedKernel launched(std::move(spawned).value(), registration, kernel, kernel_output);
    timing.kernel_spawn_ms = ms_since(clock, spawn_start);
    kp::record_kernel_spawned(pid, timing.kernel_spawn_ms, kernel.string(), run_config->path.string());

    const auto ports_start = clock.steady_now();
    auto ports = kp::wait_for_kernel_ports(launched.child(), clock, sleeper);
    timing.ports_ready_ms = ms_since(clock, ports_start);
    if (!ports) {
        Error told = launched.told(ports.failure());
        std::string text = told.message + launched.terminate();
        record_on_diagnostic_launch(diagnostic, text, env);
        kp::record_ports_ready_failed(text);
        return fail(told.code, std::move(text));
    }
    kp::record_ports_ready(timing.ports_ready_ms);

    if (tun) {
        // Evidence of which kernel loaded which policy; its failures never stop the launch.
        if (write_program_rules_launch_evidence(program_rules.binding(), expected_revision, pid, kernel,
                                                run_config->path, clock))
            (void)publish_launch_core_receipt(program_rules.binding().token, run_config->path);
        auto ready = wait_for_launch_tun(document, tun_name, request, launched, diagnostic, timing, env);
        if (!ready) return ready.failure();
        result.ipv6_route_applied = *ready;
    } else {
        // Routes an earlier TUN run left behind would still steer traffic past
        // the proxy; what cannot be cleared now stays for the next clean-up.
        (void)clear_tun_routes_with_retry({}, *env.clock, *env.sleeper);
    }

    auto previous = kp::store_kernel_child(state, std::move(launched.child()));
    if (!previous) {
        std::string text = previous.error() + launched.terminate();
        return fail(std::move(text));
    }
    program_rules.keep();
    return result;
}

}  // namespace

Result<KernelStartResult> start_kernel(kp::KernelProcessState& state, const KernelStartRequest& request,
                                       const std::optional<platform::Path>& resource_dir,
                                       std::uint64_t expected_revision, const KernelStartEnvironment& env) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(*env.clock, *env.sleeper);
    if (!coordinator) return coordinator.failure();
    return run_launch(state, request, resource_dir, expected_revision, env);
}

}  // namespace pyrrox::kernel_launch
