#include "services/recovery/kernel_launch/startup_cleanup.h"

#include "services/network/ipv6_egress/observation_window.h"
#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"
#include "services/recovery/kernel_launch/local_port_release.h"
#include "services/recovery/kernel_launch/requested_end.h"
#include "services/program_routing/source/slot.h"
#include "services/kernel/kernel_process/runtime_health_check.h"
#include "services/network/system_proxy/transaction.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"

namespace pyrrox::kernel_launch {
namespace {

using Step = StartupCleanupStep;

void add(std::vector<StartupCleanupError>& errors, Step step, std::string_view label, const std::string& error) {
    errors.push_back({std::string(label) + ": " + error, step});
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
    std::vector<StartupCleanupError> errors;
    // A link or a pipe at a name of the client's own would fail every read
    // below, and every later run the same way: set aside first.
    (void)set_aside_unusable_client_files();
    bool kernel_seen = false;
    // The adapter of the installation's last launch, read from the copy that
    // stays until that adapter is gone.
    const auto adapter = context.launched_adapter ? context.launched_adapter() : launched_kernel_adapter();
    auto health = kernel_process::runtime_health_check(state, kCleanupHealthTimeout, *context.clock, *context.sleeper);
    if (health) {
        kernel_seen = health->health.process_running || health->health.ports_ready;
    } else {
        add(errors, Step::HealthObservation, "health-observation", health.error());
    }
    ipv6_egress::suppress_ipv6_egress_observation("startup_cleanup", *context.clock);

    // The kernel of this process (a connection being replaced) ends by itself
    // first, giving back its TUN adapter; whatever still runs is stopped next.
    ask_managed_kernel_to_end(state, context.requested_end_wait);
    if (auto stopped = owned_stop_core_process(installation_dir, context.inventory); !stopped) {
        add(errors, Step::OrphanProcessCleanup, "orphan-process-cleanup", stopped.error());
        if (auto proxy = clear_managed_system_proxy(); !proxy) {
            add(errors, Step::SystemProxyCleanup, "system-proxy-cleanup", proxy.error());
        }
        return errors;
    }

    // No kernel of the installation runs now. What sends the user's traffic
    // to it goes first, so that a clean-up cut short after any step leaves
    // nothing that breaks the network: the system proxy (its lease dropped
    // only once the user's own values are back), the routes, the TUN
    // adapters' DNS servers and addresses, the ended kernel's adapter.
    auto proxy = clear_managed_system_proxy();

    auto routes = clear_tun_routes_with_retry(context.clear_routes, *context.clock, *context.sleeper);
    if (!routes) {
        add(errors, Step::RouteCleanup, "route-cleanup", routes.error());
    } else {
        if (is_incomplete(*routes)) {
            add(errors, Step::RouteCleanup, "route cleanup incomplete", join_labelled_errors(routes->failures));
        }
        if (context.set_aside) {
            context.set_aside->insert(context.set_aside->end(), routes->set_aside.begin(), routes->set_aside.end());
        }
    }

    // The DNS servers and addresses of the own TUN adapters, then an adapter
    // the last launch left (a kernel killed or crashed, a driver that keeps
    // adapters) whole: cut short between the two, it sends nothing anywhere.
    // Until it is gone, the copy that names it stays (below), so that the
    // next clean-up, cut short or refused here, finds it.
    std::vector<StartupCleanupError> tun_errors;
    if (auto tun = windows_tun_recovery::readonly_tun_cleanup_batch(); !tun) {
        add(tun_errors, Step::StaleTunCleanup, "stale-tun-cleanup", tun.error());
    }
    if (adapter) {
        if (auto removed = remove_ended_kernel_adapter(*adapter, installation_dir, context.inventory); !removed) {
            add(tun_errors, Step::StaleTunCleanup, "stale-tun-cleanup", removed.error());
        }
    }

    // Only the free ports are left for the next launch: waited for here, listed in their place.
    if (kernel_seen) {
        auto released = wait_local_ports_released(kCleanupPortReleaseTimeout, *context.clock, *context.sleeper);
        if (!released) {
            errors.insert(errors.begin() + (health ? 0 : 1),
                          {"ports-release: " + released.error(), Step::PortsRelease});
        }
    }
    errors.insert(errors.end(), tun_errors.begin(), tun_errors.end());

    // The kernel's records last: the files its connection was written with
    // (the configuration holds the node's credentials; a file that cannot go
    // is told and removed by the next launch or clean-up), the copy naming an
    // adapter that is still there excepted, and the rule-source server it
    // fetched its program rules from.
    for (const auto& failure : remove_kernel_connection_files()) {
        if (context.connection_file_failure) context.connection_file_failure("connection-files-cleanup: " + failure);
    }
    (void)program_rule_source::clear_rule_source();

    if (!proxy) add(errors, Step::SystemProxyCleanup, "system-proxy-cleanup", proxy.error());
    return errors;
}

}  // namespace pyrrox::kernel_launch
