#include "services/cache_clear/worker/network_quiescence.h"

#include <algorithm>
#include <vector>

#include "platform/file_security.h"
#include "platform/process.h"
#include "platform/process_calls.h"
#include "platform/win32_error.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/worker/other_processes.h"
#include "services/cache_clear/worker/process_command_line.h"
#include "services/cache_clear/worker/process_inventory.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/network/ipv6_egress/residue_checks.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/windows_tun_recovery/tun_inventory.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::cache_clear_worker {

using cache_clear::CacheClearDecision;
using cache_clear::HostIdentity;
using cache_clear::Snapshot;

namespace {

bool any_filter_policy(const kill_switch_cleanup::WfpPolicyPresence& p) {
    return p.provider_present || p.sublayer_present || p.filter_count > 0 || p.managed_filter_count > 0 ||
           p.referenced_filter_count > 0 || p.unknown_reference_count > 0;
}

// Step 7: among the other processes of this program, the one runtime host.
Result<std::optional<HostIdentity>> find_runtime_host(const std::vector<std::uint32_t>& pids) {
    std::optional<HostIdentity> host;
    auto visited = for_each_other_process(
        pids,
        [&](std::uint32_t pid, const cache_clear::ProcessBirth& birth,
            const std::vector<std::string>& arguments) -> Result<bool> {
            if (std::find(arguments.begin(), arguments.end(), "--runtime-host") == arguments.end()) return false;
            if (host) return fail_code(kMultipleRuntimeHosts);
            host = HostIdentity{};
            host->pid = pid;
            host->creation_time = birth.creation_time;
            return false;
        });
    if (!visited) return visited.failure();
    return host;
}

// Step 11's proxy: a lease, or without one the managed proxy in force.
Result<bool> managed_proxy_remains() {
    auto lease = system_proxy::system_proxy_lease_exists();
    if (!lease) return lease.failure();
    if (*lease) return true;
    auto settings = system_proxy::read_system_proxy_settings();
    if (!settings) return settings.failure();
    return system_proxy::is_managed_proxy_active(*settings);
}

}  // namespace

QuiescenceOps quiescence_ops() {
    QuiescenceOps ops;
    ops.own_executable = [] { return runtime_host_presence::current_executable_image_path(); };
    return ops;
}

std::chrono::steady_clock::time_point inspection_lock_deadline(std::chrono::steady_clock::time_point deadline,
                                                               const Clock& clock) {
    return std::min(deadline, clock.steady_now() + kInspectionLockWait);
}

Result<Snapshot> quiesce_network_for_cache_clear(const std::optional<platform::Path>& resource_folder,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const QuiescenceOps& ops) {
    const Clock& clock = *ops.clock;
    if (auto passed = cache_clear::check_cache_clear_deadline(deadline, clock); !passed) return passed.failure();
    startup_recovery::ResourceLockDeadlineScope lock_deadline(inspection_lock_deadline(deadline, clock));
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(*ops.clock, *ops.sleeper);
    if (!coordinator) return coordinator.failure();

    auto state = runtime_state_store::load_runtime_state(*ops.clock, *ops.sleeper);
    if (!state) return state.failure();
    auto executable = ops.own_executable();
    if (!executable) return fail_code(cache_clear::kProcessImageUnknown);
    auto own_processes = find_processes_by_image(*executable, deadline, clock);
    if (!own_processes) return own_processes.failure();
    auto host = find_runtime_host(*own_processes);
    if (!host) return host.failure();
    if (auto passed = cache_clear::check_cache_clear_deadline(deadline, clock); !passed) return passed.failure();

    const platform::Path kernel = kernel_process::resolve_kernel_binary(resource_folder);
    auto kernels = find_processes_by_image(platform::windows_path_text(kernel), deadline, clock);
    if (!kernels) return kernels.failure();
    auto listeners = kernel_process::list_tcp_listeners();
    if (!listeners) return listeners.failure();
    auto position = listeners->rows.cbegin();
    if (ipv6_egress::next_foreign_port_listener(position, listeners->rows.cend(), *kernels)) {
        return fail_code(kPortOwnerUnknown);
    }

    auto routes = ipv6_egress::check_route_journal_residue();
    if (!routes) return routes.failure();
    auto tun = windows_tun_recovery::detect_tun_adapter_residue();
    if (!tun) return tun.failure();
    auto wfp = kill_switch_cleanup::probe_wfp_policy_residue();
    if (!wfp) return wfp.failure();
    auto proxy = managed_proxy_remains();
    if (!proxy) return proxy.failure();

    Snapshot snapshot;
    snapshot.revision = state->intent_revision;
    snapshot.applied_revision = state->applied_intent_revision;
    snapshot.host = *host;
    snapshot.active_intent = state->desired_running || state->session_active ||
                             state->enforcement_state.routes_applied || state->enforcement_state.wfp_enabled;
    snapshot.managed_process = !kernels->empty();
    snapshot.routes = *routes;
    snapshot.tun = *tun;
    snapshot.wfp = any_filter_policy(*wfp);
    snapshot.proxy = *proxy;
    if (auto passed = cache_clear::check_cache_clear_deadline(deadline, clock); !passed) return passed.failure();
    const bool residue = snapshot.managed_process || snapshot.wfp || snapshot.routes || snapshot.tun ||
                         snapshot.proxy || snapshot.active_intent;
    snapshot.decision = residue                 ? CacheClearDecision::Recover
                        : snapshot.host.has_value() ? CacheClearDecision::WaitExistingHost
                                                    : CacheClearDecision::Clean;
    return snapshot;
}

bool network_changed_while_inspected(const Error& failure) {
    return windows_tun_recovery::inventory_changed_during_verification(failure);
}

Result<Snapshot> quiesce_network_within_deadline(const std::optional<platform::Path>& resource_folder,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const QuiescenceOps& ops) {
    startup_recovery::ResourceLockDeadlineScope lock_deadline(inspection_lock_deadline(deadline, *ops.clock));
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(*ops.clock, *ops.sleeper);
    if (!coordinator) return coordinator.failure();
    return quiesce_network_for_cache_clear(resource_folder, deadline, ops);
}

}  // namespace pyrrox::cache_clear_worker
