/*
 * Describes the JSON form of the combined runtime state and builds its default record. The field
 * table is joined from three parts: the leading fields, the block that shared_runtime_fields
 * supplies, and the program policy fields with the actual proxy type. The clock is read in two
 * places, the fallback for a missing updatedAt and make_default(), because the struct by itself
 * leaves that text empty.
 */
#include "runtime_state/persisted_state.h"

#include "foundation/timestamp.h"
#include "runtime_state/shared_runtime_fields.h"

namespace pyrrox::runtime_state {

using json::field;
namespace kind = json::kind;

// Every key is optional: the loader has already refused a legacy document
// without `desiredRunning`. The revision counters have no key, so a legacy
// document that holds `intentRevision` or the like cannot set them.
const json::RecordSchema<PersistedRuntimeState>& PersistedRuntimeState::schema() {
    using S = PersistedRuntimeState;
    // The rule covers a missing key at this level only. A key that is present must satisfy its own
    // record: without probeResult the read succeeds, but a probeResult of {} fails, as ProbeResult
    // requires localProxyReady.
    constexpr json::Absence D = json::Absence::Default;
    // updatedAt takes a function instead of a value because the table is built once per process: a
    // time stored in it would be the same for every later read.
    static const auto& s = *new json::RecordSchema<S>("PersistedRuntimeState", joined_fields<S>({{
        field<&S::desired_running, kind::Bool>("desiredRunning", D),
        field<&S::active_node_id, kind::OptText>("activeNodeId", D),
        field<&S::proxy_type, kind::Enum<ProxyType>>("proxyType", D),
        field<&S::proxy_mode, kind::Enum<ProxyMode>>("proxyMode", D),
        field<&S::kill_switch_enabled, kind::Bool>("killSwitchEnabled", D),
        field<&S::session_active, kind::Bool>("sessionActive", D),
        field<&S::started_at, kind::OptText>("startedAt", D),
        field<&S::connection_started_at, kind::OptText>("connectionStartedAt", D),
        field<&S::startup_timing, kind::Optional<kind::Record<StartupTiming>>>("startupTiming", D),
        field<&S::runtime_attempt_trace, kind::Record<RuntimeAttemptTrace>>("runtimeAttemptTrace", D),
        json::field_with_default<&S::updated_at, kind::Text>(
            "updatedAt", [](S& state) { state.updated_at = timestamp::utc_now_text(); }),
        field<&S::runtime_status, kind::Enum<RuntimeStatus>>("runtimeStatus", D),
        field<&S::failure_reason, kind::OptText>("failureReason", D),
        field<&S::probe_result, kind::Record<ProbeResult>>("probeResult", D),
        field<&S::base_network, kind::Optional<kind::Record<BaseNetworkSnapshot>>>("baseNetwork", D),
        field<&S::session_baseline, kind::Optional<kind::Record<BaseNetworkSnapshot>>>("sessionBaseline", D),
        field<&S::ipv6_egress_state, kind::Record<Ipv6EgressState>>("ipv6EgressState", D),
        field<&S::requested_ip_strategy, kind::Enum<IpStrategy>>("requestedIpStrategy", D),
    }, shared_runtime_fields<S>(), {
        field<&S::program_policy_target, kind::Optional<kind::Record<ProgramPolicyTarget>>>("programPolicyTarget", D),
        field<&S::program_policy_receipt, kind::Optional<kind::Record<ProgramPolicyReceipt>>>("programPolicyReceipt", D),
        field<&S::program_policy_observation_error, kind::OptText>("programPolicyObservationError", D),
        field<&S::actual_proxy_type, kind::Optional<kind::Enum<ProxyType>>>("actualProxyType", D),
    }}));
    return s;
}

// The revisions stay 0. Since == compares updated_at too, two default records made at different
// times can differ.
PersistedRuntimeState PersistedRuntimeState::make_default() {
    PersistedRuntimeState state;
    state.updated_at = timestamp::utc_now_text();
    return state;
}

}  // namespace pyrrox::runtime_state
