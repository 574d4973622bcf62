#include "services/recovery/kernel_launch/startup_cleanup.h"

#include <algorithm>

#include "services/network/ipv6_egress/observation_window.h"
#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"
#include "services/recovery/kernel_launch/local_port_release.h"
#include "services/recovery/kernel_launch/requested_end.h"
#include "services/program_routing/source/slot.h"
#include "services/kernel/kernel_process/runtime_health_check.h"
#include "services/network/system_proxy/transaction.h"
#include "services/network/system_route/route_clearing.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::kernel_launch {
namespace {

using Step = StartupCleanupStep;

void add(std::vector<StartupCleanupError>& errors, Step step, std::string_view label, const std::string& error) {
    errors.push_back({std::string(label) + ": " + error, step});
}

// What the give-back before the kernels' stop found, listed in the list's
// own order: the routes, the stale TUN (the adapter's removal after it), the
// system proxy always last although it went first.
struct UserTrafficGiveBack {
    std::vector<StartupCleanupError> routes;
    std::vector<StartupCleanupError> tun;
    std::vector<StartupCleanupError> proxy;

    void list_in_order(std::vector<StartupCleanupError>& errors,
                       const std::vector<StartupCleanupError>& adapter = {}) const {
        for (const auto* part : {&routes, &tun, &adapter, &proxy}) errors.insert(errors.end(), part->begin(), part->end());
    }
};

UserTrafficGiveBack give_back_user_traffic(const StartupCleanupContext& context) {
    UserTrafficGiveBack found;
    if (auto proxy = clear_managed_system_proxy(); !proxy) {
        add(found.proxy, Step::SystemProxyCleanup, "system-proxy-cleanup", proxy.error());
    }
    // Every kernel of the installation ends in this clean-up.
    Clock& clock = *context.clock;
    const RouteClearAttempt attempt =
        context.clear_routes ? context.clear_routes : clearing_as_every_kernel_ends(clock);
    auto routes = clear_tun_routes_with_retry(attempt, clock, *context.sleeper);
    if (!routes) {
        add(found.routes, Step::RouteCleanup, "route-cleanup", routes.error());
    } else {
        if (is_incomplete(*routes)) {
            add(found.routes, Step::RouteCleanup, "route cleanup incomplete", join_labelled_errors(routes->failures));
        }
        if (context.set_aside) {
            context.set_aside->insert(context.set_aside->end(), routes->set_aside.begin(), routes->set_aside.end());
        }
    }
    if (auto tun = windows_tun_recovery::readonly_tun_cleanup_batch(); !tun) {
        add(found.tun, Step::StaleTunCleanup, "stale-tun-cleanup", tun.error());
    }
    return found;
}

// The adapter the last launch named and those kept by earlier clean-ups,
// each removed. One the driver refuses while it carries nothing of ours is
// kept for the next clean-up and told, and is no failure: it sends nothing
// anywhere, and the next launch names a new adapter beside it. One that is
// not the kernel's leaves the list; any other failure is a stale TUN error
// and keeps the name.
std::vector<StartupCleanupError> remove_ended_adapters(const std::optional<std::string>& launched,
                                                       const std::optional<platform::Path>& installation_dir,
                                                       const StartupCleanupContext& context) {
    std::vector<StartupCleanupError> errors;
    const std::vector<std::string> earlier = kept_kernel_adapters();
    std::vector<std::string> names = earlier;
    if (launched && std::find(names.begin(), names.end(), *launched) == names.end()) names.push_back(*launched);
    std::vector<std::string> kept;
    for (const auto& alias : names) {
        auto removed = remove_ended_kernel_adapter(alias, installation_dir, context.inventory);
        if (removed) continue;
        auto present = kernel_adapter_present(alias);
        if (present && !*present) {
            add(errors, Step::StaleTunCleanup, "stale-tun-cleanup", removed.error());
            continue;
        }
        kept.push_back(alias);
        auto empty = kernel_adapter_carries_nothing(alias);
        if (!present || !empty || !*empty) {
            add(errors, Step::StaleTunCleanup, "stale-tun-cleanup", removed.error());
            continue;
        }
        const std::string told = "stale-tun-cleanup: " + removed.error() + "; " + std::string(kAdapterKeptEmpty);
        json::Value details = json::Value::object();
        details["alias"] = alias;
        (void)runtime_state_store::record_runtime_attempt("stale-tun-cleanup", "limited", told, std::move(details),
                                                          *context.clock);
        if (context.kept_adapter) context.kept_adapter(told);
    }
    if (kept != earlier) {
        // Names that cannot be kept are lost to the next start once the copy
        // naming the adapter goes: a failure while one is kept, told either way.
        if (auto written = keep_kernel_adapters(kept); !written) {
            const std::string told = std::string(kKeptAdaptersFile) + ": " + written.error();
            json::Value details = json::Value::array();
            for (const auto& alias : kept) details.push_back(alias);
            (void)runtime_state_store::record_runtime_attempt("stale-tun-cleanup", kept.empty() ? "limited" : "error",
                                                              "stale-tun-cleanup: " + told, std::move(details),
                                                              *context.clock);
            if (!kept.empty()) add(errors, Step::StaleTunCleanup, "stale-tun-cleanup", told);
        }
    }
    return errors;
}

// Whether the state holds a kernel child of this process that still runs: the
// clean-up then replaces this process's own connection (a switch, a
// reconnect) rather than ending one. An exited child is reaped. A state that
// is not free at once (a status read stuck in its probe) counts as none, as
// for the requested end: the clean-up then ends the connection.
bool holds_running_child(kernel_process::KernelProcessState& state) {
    auto slot = state.try_lock();
    if (!slot) return false;
    auto running = kernel_process::check_stored_child(**slot);
    return running && running->has_value();
}

}  // namespace

std::optional<std::string> join_error_list(const std::vector<StartupCleanupError>& errors) {
    if (errors.empty()) return std::nullopt;
    std::string joined;
    for (const auto& e : errors) {
        if (!joined.empty()) joined += "; ";
        joined += e.message;
    }
    return joined;
}

std::string join_labelled_errors(const std::vector<system_route::RouteClearFailure>& failures) {
    std::string joined;
    for (const auto& f : failures) {
        if (!joined.empty()) joined += "; ";
        joined += f.target + ": " + f.error;
    }
    return joined;
}

Result<void> clear_managed_system_proxy() {
    auto restored = system_proxy::restore_system_proxy();
    if (!restored) return restored.failure();
    return {};
}

std::vector<StartupCleanupError> startup_cleanup(kernel_process::KernelProcessState& state,
                                                 const std::optional<platform::Path>& installation_dir,
                                                 const StartupCleanupContext& context) {
    // A link or a pipe at a name of the client's own would fail every read
    // below, and every later run the same way: set aside first.
    (void)set_aside_unusable_client_files();
    std::vector<StartupCleanupError> health_errors;
    bool kernel_seen = false;
    // The adapter of the installation's last launch, read from the copy that
    // stays until that adapter is gone.
    const auto adapter = context.launched_adapter ? context.launched_adapter() : launched_kernel_adapter();
    auto health = kernel_process::runtime_health_check(state, kCleanupHealthTimeout, *context.clock, *context.sleeper);
    if (health) {
        kernel_seen = health->health.process_running || health->health.ports_ready;
    } else {
        add(health_errors, Step::HealthObservation, "health-observation", health.error());
    }
    ipv6_egress::suppress_ipv6_egress_observation("startup_cleanup", *context.clock);

    // A clean-up that ends the connection gives back what carries the user's
    // traffic while the kernels it ends still run, so that one cut short
    // after any single act leaves either a running kernel behind what is
    // left, or nothing that sends traffic anywhere: the user's system proxy
    // (its lease dropped only once the user's own values read back), the
    // routes (the kernels' own through their adapters included: every one of
    // them is ended below, so none keeps its adapter), then the TUN adapters'
    // DNS servers and addresses. Traffic falls back to the physical network
    // meanwhile. One that replaces this process's own running kernel by the
    // next (a switch, a reconnect) must let nothing go direct between the
    // two: the old kernel ends first, its routes keep the traffic in the
    // tunnel until then, and the rest goes back after it.
    const bool replacing_own_kernel = holds_running_child(state);
    UserTrafficGiveBack network;
    if (!replacing_own_kernel) network = give_back_user_traffic(context);

    // Then the kernels: the one of this process (a connection being replaced)
    // ends by itself first, giving back its TUN adapter; whatever still runs
    // is stopped next. A failed stop leaves the adapter, ports and files alone.
    ask_managed_kernel_to_end(state, context.requested_end_wait);
    if (auto stopped = owned_stop_core_process(installation_dir, context.inventory); !stopped) {
        std::vector<StartupCleanupError> errors = health_errors;
        add(errors, Step::OrphanProcessCleanup, "orphan-process-cleanup", stopped.error());
        network.list_in_order(errors);
        return errors;
    }

    // No kernel of the installation runs now. An adapter the last launch left
    // (a kernel killed or crashed, a driver that keeps adapters) goes whole
    // once it carries nothing: at once when the network went back above,
    // after the ports' release and the network's give-back for a replaced
    // kernel. Until it is gone, the copy that names it stays (below), so that
    // the next clean-up, cut short or refused here, finds it.
    std::vector<StartupCleanupError> adapter_errors;
    if (!replacing_own_kernel) adapter_errors = remove_ended_adapters(adapter, installation_dir, context);

    // Only the free ports are left for the next launch.
    std::vector<StartupCleanupError> errors = health_errors;
    if (kernel_seen) {
        auto released = wait_local_ports_released(kCleanupPortReleaseTimeout, *context.clock, *context.sleeper);
        if (!released) errors.push_back({"ports-release: " + released.error(), Step::PortsRelease});
    }
    if (replacing_own_kernel) {
        network = give_back_user_traffic(context);
        adapter_errors = remove_ended_adapters(adapter, installation_dir, context);
    }

    // The kernel's records last: the files its connection was written with
    // (the configuration holds the node's credentials; a file that cannot go
    // is told and removed by the next launch or clean-up), the copy naming an
    // adapter that is still there excepted, and the rule-source server it
    // fetched its program rules from.
    for (const auto& failure : remove_kernel_connection_files()) {
        if (context.connection_file_failure) context.connection_file_failure("connection-files-cleanup: " + failure);
    }
    (void)program_rule_source::clear_rule_source();

    network.list_in_order(errors, adapter_errors);
    return errors;
}

}  // namespace pyrrox::kernel_launch
