/*
 * Gives the JSON tables for the probe result, its per-site entries and the connect timings, and
 * turns a probe's flags into one failure text. A ProbeResult holds a list of ProbeTargetStatus
 * records, each read by that type's own table. Both probe records insist on their reachability
 * flags, while the timing record accepts any key missing.
 */
#include "runtime_state/probe.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

// answered_by has no entry here, so writing a record and reading it back loses it; as == still
// compares that member, the copy may then differ from the original.
const json::RecordSchema<ProbeTargetStatus>& ProbeTargetStatus::schema() {
    using S = ProbeTargetStatus;
    static const auto& s = *new json::RecordSchema<S>("ProbeTargetStatus", {
        field<&S::key, kind::Text>("key", Absence::Required),
        field<&S::url, kind::Text>("url", Absence::Required),
        field<&S::reachable, kind::Bool>("reachable", Absence::Required),
        field<&S::status_code, kind::Optional<kind::U16>>("statusCode", Absence::Absent),
        field<&S::latency_ms, kind::Optional<kind::U128>>("latencyMs", Absence::Absent),
        field<&S::error, kind::OptText>("error", Absence::Absent),
    });
    return s;
}

// The four flags and the list must be present, so a document that leaves a flag out is refused
// instead of being read as a failed check.
const json::RecordSchema<ProbeResult>& ProbeResult::schema() {
    using S = ProbeResult;
    static const auto& s = *new json::RecordSchema<S>("ProbeResult", {
        field<&S::local_proxy_ready, kind::Bool>("localProxyReady", Absence::Required),
        field<&S::domestic_reachable, kind::Bool>("domesticReachable", Absence::Required),
        field<&S::global_reachable, kind::Bool>("globalReachable", Absence::Required),
        field<&S::google_reachable, kind::Bool>("googleReachable", Absence::Required),
        field<&S::targets, kind::List<kind::Record<ProbeTargetStatus>>>("targets", Absence::Required),
        field<&S::last_probe_at, kind::OptText>("lastProbeAt", Absence::Absent),
        field<&S::failure_reason, kind::OptText>("failureReason", Absence::Absent),
    });
    return s;
}

// Looks at the three reachability flags alone: local_proxy_ready, the targets and the stored
// failure_reason play no part. With domestic true and the other two false, the answer is the
// international text and the Google failure goes unmentioned. A default ProbeResult yields the
// domestic text, since its flags start false.
std::optional<std::string> probe_failure_reason(const ProbeResult& r) {
    if (!r.domestic_reachable) return "Domestic reachability probe failed";
    if (!r.global_reachable) return "International reachability probe failed";
    if (!r.google_reachable) return "Google reachability probe failed";
    return std::nullopt;
}

const json::RecordSchema<StartupTiming>& StartupTiming::schema() {
    using S = StartupTiming;
    using U64 = kind::U64;
    // A missing stage reads as 0, like one that took no time; of the durations, only configCheckMs
    // and stdioPrepareMs can be unset.
    constexpr Absence D = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>("StartupTiming", {
        field<&S::baseline_check_ms, U64>("baselineCheckMs", D),
        field<&S::pre_dns_cleanup_ms, U64>("preDnsCleanupMs", D),
        field<&S::base_network_ms, U64>("baseNetworkMs", D),
        field<&S::dns_plan_ms, U64>("dnsPlanMs", D),
        field<&S::routing_rules_ms, U64>("routingRulesMs", D),
        field<&S::prelaunch_cleanup_ms, U64>("prelaunchCleanupMs", D),
        field<&S::kernel_spawn_ms, U64>("kernelSpawnMs", D),
        field<&S::config_check_ms, kind::Optional<U64>>("configCheckMs", D),
        field<&S::stdio_prepare_ms, kind::Optional<U64>>("stdioPrepareMs", D),
        field<&S::ports_ready_ms, U64>("portsReadyMs", D),
        field<&S::tun_ready_ms, U64>("tunReadyMs", D),
        field<&S::route_sync_ms, U64>("routeSyncMs", D),
        field<&S::ipv6_route_failure_reason, kind::OptText>("ipv6RouteFailureReason", D),
        field<&S::total_connect_ms, U64>("totalConnectMs", D),
    });
    return s;
}

}  // namespace pyrrox::runtime_state
