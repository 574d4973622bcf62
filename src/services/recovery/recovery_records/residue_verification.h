// The final read-back that says, check by check, whether the machine is back
// in its own, un-tunnelled state. It only observes (the physical baseline
// discovery may put a missing physical default route back, and says so) and
// never fails as a whole: each stage that cannot observe leaves its check
// undetermined and adds one "final-readback/<stage>: <error>" text, and every
// later stage still runs. It takes no lock of its own; the probes that take the
// recovery coordinator nest in their caller's hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/physical_baseline.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/windows_tun_recovery/tun_inventory.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "vocabulary/result.h"

namespace pyrrox::recovery_records {

struct ResidueCheckOptions {
    // A machine without any physical adapter is a safe baseline when the
    // baseline says offline retirement is safe.
    bool allow_offline_baseline = false;
    // A live runtime host that is this very process counts as quiescent.
    bool host_may_be_self = false;
    // Copied into the proof.
    bool proxy_cleanup_verified = false;
    // The route baseline from a full read of routes and interfaces instead of
    // the physical baseline discovery; the TUN check then uses the DNS baseline.
    bool full_route_check = false;
};

struct FinalReadback {
    FinalRecoveryProof proof;
    std::optional<system_route::PhysicalRouteBaseline> route_baseline;
    std::optional<windows_tun_recovery::NativePhysicalDnsBaseline> dns_baseline;
    std::optional<kill_switch_cleanup::WfpPolicyPresence> wfp_state;
    std::optional<system_proxy::SystemProxyState> system_proxy;
    json::Value health;  // the kernel health snapshot
};

// Every machine read of the verification, the real ones by default, so that a
// test can fail any stage.
struct ResidueObservers {
    std::function<Result<std::uint64_t>()> read_intent_revision;
    std::function<Result<system_route::PhysicalRouteBaseline>()> discover_physical_baseline;
    std::function<Result<system_route::RecoveryRouteJournal>()> load_route_journal;
    std::function<Result<std::vector<std::uint32_t>>()> list_own_tun_interfaces;
    std::function<Result<std::vector<std::uint32_t>>()> list_physical_interfaces;
    std::function<Result<std::vector<system_route::GatewayCandidate>>()> list_physical_gateway_candidates;
    std::function<std::optional<system_route::GatewayCandidate>(const std::vector<system_route::GatewayCandidate>&,
                                                                std::uint16_t family)>
        pick_lowest_metric_interface;
    std::function<Result<std::vector<platform::net::MibIpforwardRow2>>(std::uint16_t family)> read_forward_table;
    std::function<Result<windows_tun_recovery::NativePhysicalDnsBaseline>()> observe_dns_baseline;
    std::function<Result<windows_tun_recovery::TunInventory>()> read_tun_inventory;
    std::function<json::Value()> build_legacy_preservation_section;
    std::function<json::Value(kernel_process::KernelProcessState&, const std::optional<platform::Path>&)>
        check_kernel_health;
    std::function<Result<kernel_process::TcpListeners>()> list_tcp_listeners;
    std::function<Result<kill_switch_cleanup::WfpPolicyPresence>()> probe_wfp_policy;
    std::function<Result<system_proxy::SystemProxyState>()> read_system_proxy;
    std::function<Result<bool>()> system_proxy_lease_exists;
    // The process id of the live, verified runtime host, or none.
    std::function<Result<std::optional<std::uint32_t>>()> probe_runtime_host_marker;
    // True when the current user's runtime host owner mutex is held.
    std::function<Result<bool>()> probe_host_owner_held;
    std::function<std::uint32_t()> current_process_id;
    const Clock* clock = nullptr;
};

const ResidueObservers& real_residue_observers();

FinalReadback verify_recovery_residue(kernel_process::KernelProcessState& kernel,
                                      const std::optional<platform::Path>& installation_dir,
                                      std::uint64_t expected_intent_revision, const ResidueCheckOptions& options,
                                      const ResidueObservers& observers = real_residue_observers());

// The two stage operations: on an error, append "final-readback/<label>: <error>"
// and give nothing (unknown); otherwise the value.
template <class T>
std::optional<T> unwrap_or_record_error(Result<T> outcome, std::string_view label, std::vector<std::string>& errors) {
    if (!outcome) {
        errors.push_back("final-readback/" + std::string(label) + ": " + outcome.error());
        return std::nullopt;
    }
    return std::move(outcome).value();
}
std::optional<bool> check_or_record_error(Result<bool> outcome, std::string_view label,
                                          std::vector<std::string>& errors);

// The kernel health's "oldTunAliasObservation": clear when the alias was
// observed fully and is either confirmed absent and down, or matched to one
// adapter whose configuration reads and is inert.
bool old_tun_alias_is_clear(const json::Value& observation);

// The clean-up warnings a complete proof has shown resolved become warnings;
// every other item stays an error. Both in input order.
struct SplitRecoveryErrors {
    std::vector<std::string> remaining;
    std::vector<RecoveryWarning> warnings;
};
SplitRecoveryErrors split_verified_recovery_errors(const std::vector<kernel_launch::StartupCleanupError>& errors,
                                                   const std::optional<FinalRecoveryProof>& proof);

// "None", or "Some(" + the proof's debug form + ")".
std::string optional_proof_debug(const std::optional<FinalRecoveryProof>& proof);

}  // namespace pyrrox::recovery_records
