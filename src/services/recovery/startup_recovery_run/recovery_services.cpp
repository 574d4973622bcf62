/*
 * Fills the table a startup recovery run works through with calls into the real kernel, route,
 * proxy, filter and ledger functions. The entries that need the time or may wait carry the clock
 * and sleeper given to `real`, so one pair serves them. Two entries also share state: the clean-up
 * fills a list of set-aside route records, and a later call empties it into the report's warnings.
 * The other entries mainly forward their arguments and hand back the result.
 */
#include "services/recovery/startup_recovery_run/recovery_services.h"

#include <memory>
#include <utility>
#include <vector>

#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/kernel_health.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/auto_recovery.h"
#include "services/recovery/startup_recovery_run/global_tun_fallback.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::startup_recovery_run {

// The entries keep references to `clock` and `sleeper`, not copies, so both must outlive the
// returned table and any copy made of it.
StartupRecoveryServices StartupRecoveryServices::real(Clock& clock, Sleeper& sleeper) {
    StartupRecoveryServices s;
    s.clock = &clock;
    s.sleeper = &sleeper;
    s.update_ledger = [&clock, &sleeper](const LedgerChange& change) {
        return startup_recovery::update_startup_recovery_ledger(change, clock, sleeper);
    };
    // The write runs inside the ledger's own guard and puts down the given record as it is, so the
    // caller must pass a complete ledger.
    s.write_ledger = [&clock, &sleeper](const startup_recovery::StartupRecoveryLedger& ledger) {
        return startup_recovery::with_startup_recovery_ledger(
            [&] { return startup_recovery::write_startup_recovery_ledger(ledger); }, clock, sleeper);
    };
    s.rearm_auto_recovery = [&clock, &sleeper] { return startup_recovery::rearm_auto_recovery(clock, sleeper); };
    // The fallback step has a service table of its own. Its clock, sleeper and intent reader are
    // replaced here; otherwise it would not use the pair given to `real`.
    s.disable_global_tun_fallback = [&clock, &sleeper](std::vector<std::string>& errors) {
        auto services = GlobalTunFallbackServices::real();
        services.clock = &clock;
        services.sleeper = &sleeper;
        services.read_intent = [&clock, &sleeper] { return runtime_state_store::prepare_runtime_state_dir(clock, sleeper); };
        return startup_recovery_run::disable_global_tun_fallback(errors, services);
    };
    s.read_intent = [&clock, &sleeper] { return runtime_state_store::prepare_runtime_state_dir(clock, sleeper); };
    // Held by shared pointer because two entries use it and the table can be copied: every copy
    // then works on the same list, which lives as long as one of those entries does.
    auto set_aside = std::make_shared<std::vector<system_route::RouteClearFailure>>();
    s.startup_cleanup = [&clock, &sleeper, set_aside](kernel_process::KernelProcessState& kernel,
                                                      const std::optional<platform::Path>& installation_dir) {
        kernel_launch::StartupCleanupContext context;
        context.clock = &clock;
        context.sleeper = &sleeper;
        // A plain pointer is enough for the call, since the entry's own shared pointer keeps the
        // list alive.
        context.set_aside = set_aside.get();
        return kernel_launch::startup_cleanup(kernel, installation_dir, context);
    };
    s.take_set_aside_notes = kernel_launch::take_set_aside_notes;
    s.set_aside_linked_client_folders = [] {
        // A failed elevation check counts as not elevated, so nothing is set aside then.
        if (auto elevated = runtime_host_presence::is_running_as_admin(); elevated && *elevated) {
            (void)kernel_launch::set_aside_linked_client_folders();
        }
    };
    // Hands over the list and leaves an empty one, so a record is reported once; a call before the
    // clean-up finds nothing.
    s.take_route_set_aside = [set_aside] { return std::exchange(*set_aside, {}); };
    s.discover_physical_baseline = [] { return system_route::discover_physical_baseline(); };
    s.observe_dns_baseline = [] { return windows_tun_recovery::observe_tun_adapter_residue(); };
    s.clear_kill_switch = [&clock] { return kill_switch_cleanup::clear_kill_switch(clock); };
    s.probe_wfp_policy = [] { return kill_switch_cleanup::probe_wfp_policy_residue(); };
    s.clear_managed_system_proxy = [] { return kernel_launch::clear_managed_system_proxy(); };
    s.read_system_proxy = [] { return system_proxy::read_system_proxy_settings(); };
    s.check_kernel_health = [&clock, &sleeper](kernel_process::KernelProcessState& kernel,
                                               const std::optional<platform::Path>& installation_dir) {
        return kernel_launch::check_kernel_health(kernel, installation_dir, clock, sleeper);
    };
    // Takes no clock or sleeper: a pair passed to `real` does not reach the final read-back
    // through this entry.
    s.verify_residue = [](kernel_process::KernelProcessState& kernel,
                          const std::optional<platform::Path>& installation_dir, std::uint64_t expected_revision,
                          const recovery_records::ResidueCheckOptions& options) {
        return recovery_records::verify_recovery_residue(kernel, installation_dir, expected_revision, options);
    };
    s.read_proxy_lease = [] { return system_proxy::read_system_proxy_lease(); };
    s.write_report = [](recovery_records::StartupRecoveryReport report) {
        recovery_records::write_startup_recovery_report(std::move(report));
    };
    return s;
}

}  // namespace pyrrox::startup_recovery_run
