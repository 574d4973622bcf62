// Every machine service a startup recovery run reaches, in one table: the real
// services by default, doubles in tests. The pure steps (the warning split, the
// classification's rules) are called directly; only what reads or changes the
// machine, the ledger or the report file goes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/intent_snapshot.h"
#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/recovery/recovery_records/residue_verification.h"
#include "services/recovery/recovery_records/startup_classification.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/state/startup_recovery/ledger.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_route/physical_baseline.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery_run {

using LedgerChange = std::function<Result<void>(startup_recovery::StartupRecoveryLedger&)>;

struct StartupRecoveryServices {
    // "Now" for the run's times, and the clock and sleeper of every lock wait
    // (the coordinator, the ledger's lock file, the runtime state lock).
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();

    // The ledger under the coordinator, its mutex and startup-recovery.lock:
    // read, changed and written (the start of a run, the retry re-arm), or
    // written without a read (the end of a run).
    std::function<Result<startup_recovery::StartupRecoveryLedger>(const LedgerChange&)> update_ledger;
    std::function<Result<void>(const startup_recovery::StartupRecoveryLedger&)> write_ledger;
    // The automatic retry armed again in the ledger (a GUI start, before its run).
    std::function<Result<void>()> rearm_auto_recovery;

    // The kill switch off in the settings and the intent; gives the settings revision target.
    std::function<std::optional<std::uint64_t>(std::vector<std::string>& errors)> disable_global_tun_fallback;
    std::function<Result<runtime_state::RuntimeIntentV2>()> read_intent;
    std::function<std::vector<kernel_launch::StartupCleanupError>(kernel_process::KernelProcessState&,
                                                                  const std::optional<platform::Path>&)>
        startup_cleanup;
    // The names of the client's own the clean-up set aside meanwhile (empty: none).
    std::function<std::vector<kernel_launch::SetAsideNote>()> take_set_aside_notes;
    // Before anything is read or locked in the client's folders: a link at
    // the client's own folder or at its sing-box folder set aside (its notes
    // kept for `take_set_aside_notes`), as the elevated network recovery
    // does; the machine's does it only in an elevated process.
    std::function<void()> set_aside_linked_client_folders;
    // The route journal records that clean-up set aside since the last call
    // (empty function: none), for the report's warnings.
    std::function<std::vector<system_route::RouteClearFailure>()> take_route_set_aside;
    std::function<Result<system_route::PhysicalRouteBaseline>()> discover_physical_baseline;
    std::function<Result<windows_tun_recovery::NativePhysicalDnsBaseline>()> observe_dns_baseline;
    std::function<Result<void>()> clear_kill_switch;
    std::function<Result<kill_switch_cleanup::WfpPolicyPresence>()> probe_wfp_policy;
    std::function<Result<void>()> clear_managed_system_proxy;
    std::function<Result<system_proxy::SystemProxyState>()> read_system_proxy;
    std::function<json::Value(kernel_process::KernelProcessState&, const std::optional<platform::Path>&)>
        check_kernel_health;
    std::function<recovery_records::FinalReadback(kernel_process::KernelProcessState&,
                                                  const std::optional<platform::Path>&, std::uint64_t,
                                                  const recovery_records::ResidueCheckOptions&)>
        verify_residue;
    // The classification asks it only when the managed proxy values are in force.
    recovery_records::ProxyLeaseReader read_proxy_lease;
    // The report into the process's slot and its file.
    std::function<void(recovery_records::StartupRecoveryReport)> write_report;

    // The real services, waiting on `clock` and `sleeper`.
    static StartupRecoveryServices real(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());
};

}  // namespace pyrrox::startup_recovery_run
