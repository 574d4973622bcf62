#include "services/runtime/runtime_host/kernel_stop.h"

#include <string>

#include "foundation/perf/capture.h"
#include "foundation/perf/outstanding_resources.h"
#include "platform/win32_error.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/recovery/kernel_launch/current_kernel.h"
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"
#include "services/recovery/kernel_launch/local_port_release.h"
#include "services/recovery/kernel_launch/requested_end.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/program_routing/source/slot.h"

namespace pyrrox::runtime_host {
namespace {

// Asks the taken child to end, then terminates it (exit code 1) when it has
// not, and waits for its end. A refusal with access denied is no failure
// while the child can still be asked how it is: it has ended already, or ends
// within the bound. The child's handles are closed on every path (the ones
// still running are collected when they end).
Result<void> terminate_child(platform::ChildProcess child, std::optional<std::uint64_t> registration,
                             const KernelStopContext& context) {
    const std::uint32_t pid = child.identity().pid;
    if (registration) perf::update_tracked_resource_state(*registration, perf::ResourceState::Terminating);

    if (kernel_launch::ended_when_asked(child, context.requested_end_wait)) {
        // Collected already: the handle's end closes it.
    } else if (auto terminated = child.terminate(1); !terminated) {
        const bool access_denied = terminated.failure().os_code == static_cast<int>(platform::kErrorAccessDenied);
        auto queried = child.exit_code();
        if (!access_denied || !queried) {
            child.release();
            return terminated.failure();
        }
        if (!queried->has_value()) {
            auto ended = child.wait_for(context.refused_exit_wait);
            if (ended && !ended->has_value()) {
                child.release();
                return fail("sing-box process did not exit after termination pid=" + std::to_string(pid) +
                            " waited_ms=" + std::to_string(context.refused_exit_wait.count()));
            }
        }
    }
    // The kernel's standard streams are files, not pipes: there is no input to
    // close before the wait. A failed wait is let pass: the handle's end closes it.
    (void)child.wait();
    if (registration) {
        perf::update_tracked_resource_state(*registration, perf::ResourceState::Terminated);
    } else {
        perf::subtract_child_outstanding();
    }
    return {};
}

}  // namespace

Result<void> stop_kernel_process(kernel_process::KernelProcessState& state, const KernelStopContext& context) {
    ipv6_egress::suppress_ipv6_egress_observation("kernel_stop", *context.clock);
    // Read while the launch's copy is still there: the configuration files go after the stop.
    const auto adapter = context.launched_adapter ? context.launched_adapter() : kernel_launch::launched_kernel_adapter();

    if (context.give_back_first) {
        // The kernel's own routes through its adapter included: it ends next.
        const kernel_launch::RouteClearAttempt attempt =
            context.clear_routes ? context.clear_routes : kernel_launch::clearing_as_every_kernel_ends(*context.clock);
        (void)kernel_launch::clear_tun_routes_with_retry(attempt, *context.clock, *context.sleeper);
        (void)windows_tun_recovery::readonly_tun_cleanup_batch(*context.clock, *context.sleeper);
    }

    // Taken out under the state's lock and owned here from now on: the lock is
    // never held while the child is terminated or waited for.
    auto taken = kernel_process::take_kernel_child(state);
    if (!taken) return taken.failure();
    if (*taken) {
        auto registration = kernel_launch::take_current_kernel_registration();
        if (auto ended = terminate_child(std::move(**taken), registration, context); !ended) return ended;
    }
    // The rule-source server lives as long as the kernel that fetches from it
    // and goes only now: stopped earlier, every fetch of the still running
    // kernel would be refused. A broken slot keeps what it holds.
    (void)program_rule_source::clear_rule_source();

    if (!kernel_launch::wait_local_ports_released(kStoppedKernelPortRelease, *context.clock, *context.sleeper)) {
        // Whatever still listens may be a kernel an earlier process left: it
        // goes, then the ports get one more wait. Neither outcome is the stop's.
        (void)kernel_launch::owned_stop_core_process(context.installation_dir, context.inventory);
        (void)kernel_launch::wait_local_ports_released(kOrphanCleanupPortRelease, *context.clock, *context.sleeper);
    }

    // However the kernel ended, its adapter goes with it. A failure is not the
    // stop's: a kernel still running keeps it, and the next start-up removes
    // what is left.
    if (adapter) (void)kernel_launch::remove_ended_kernel_adapter(*adapter, context.installation_dir, context.inventory);

    const bool journal =
        context.route_journal_exists ? context.route_journal_exists() : system_route::route_state_file_exists();
    if (!journal) return {};
    auto cleared = kernel_launch::clear_tun_routes_with_retry(context.clear_routes, *context.clock, *context.sleeper);
    if (!cleared) return cleared.failure();
    if (kernel_launch::is_incomplete(*cleared)) {
        return fail("route cleanup incomplete: " + kernel_launch::join_labelled_errors(cleared->failures));
    }
    return {};
}

}  // namespace pyrrox::runtime_host
