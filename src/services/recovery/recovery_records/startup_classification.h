// The verdict at the end of a startup recovery run: "residue" when something
// the program manages is seen still in place, "limited" when nothing was seen
// but the observation was not complete or sound enough, "clean" otherwise (and
// only then may an automatic retry be claimed later). Pure but for one read:
// the proxy lease, asked only when the managed proxy values are in force.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/network/kill_switch_cleanup/wfp_observation.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/state/startup_recovery/ledger.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_route/physical_baseline.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "vocabulary/result.h"

namespace pyrrox::recovery_records {

inline constexpr std::string_view kConfirmedResidue = "confirmed_residue";
inline constexpr std::string_view kObservationLimited = "observation_limited";
inline constexpr std::string_view kOwnerlessSystemProxy =
    "Pyrrox system proxy is present without a recoverable lease; values preserved";

struct StartupRecoveryVerdict {
    startup_recovery::StartupRecoveryStatus status = startup_recovery::StartupRecoveryStatus::Limited;
    bool allow_auto_recovery = false;
    bool ownerless_system_proxy = false;
    kill_switch_cleanup::WfpObservation wfp_observation = kill_switch_cleanup::WfpObservation::ObservationLimited;
    std::optional<std::string> failure_reason;  // absent exactly when clean
    json::Value wfp_status;
    json::Value system_proxy;
};

// The run's last observations.
struct StartupRecoveryObservations {
    bool intent_changed = false;
    json::Value health;  // the kernel health snapshot
    std::optional<system_route::PhysicalRouteBaseline> route_baseline;
    std::optional<windows_tun_recovery::NativePhysicalDnsBaseline> dns_baseline;
    Result<kill_switch_cleanup::WfpPolicyPresence> wfp_state = fail("filter policy not observed");
    Result<system_proxy::SystemProxyState> system_proxy = fail("system proxy not observed");
};

using ProxyLeaseReader = std::function<Result<std::optional<system_proxy::SystemProxyLease>>()>;

// May append the ownerless text to `errors`, as the last entry.
StartupRecoveryVerdict classify_startup_recovery(std::vector<std::string>& errors,
                                                 const StartupRecoveryObservations& observed,
                                                 const ProxyLeaseReader& read_lease = system_proxy::read_system_proxy_lease);

}  // namespace pyrrox::recovery_records
