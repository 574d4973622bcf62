#include "runtime_state/intent_snapshot.h"

#include "foundation/timestamp.h"
#include "runtime_state/shared_runtime_fields.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<RuntimeIntentV2>& RuntimeIntentV2::schema() {
    using S = RuntimeIntentV2;
    static const auto& s = *new json::RecordSchema<S>("RuntimeIntentV2", {
        field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
        field<&S::revision, kind::U64>("revision", Absence::Required),
        field<&S::desired_running, kind::Bool>("desiredRunning", Absence::Required),
        field<&S::active_node_id, kind::OptText>("activeNodeId", Absence::Absent),
        field<&S::proxy_type, kind::Enum<ProxyType>>("proxyType", Absence::Required),
        field<&S::proxy_mode, kind::Enum<ProxyMode>>("proxyMode", Absence::Required),
        field<&S::kill_switch_enabled, kind::Bool>("killSwitchEnabled", Absence::Required),
        field<&S::settings_revision, kind::U64>("settingsRevision", Absence::Default),
        field<&S::program_policy_target, kind::Optional<kind::Record<ProgramPolicyTarget>>>("programPolicyTarget", Absence::Default),
        field<&S::requested_ip_strategy, kind::Enum<IpStrategy>>("requestedIpStrategy", Absence::Default),
        field<&S::updated_at, kind::Text>("updatedAt", Absence::Required),
    });
    return s;
}

// Only the schema version and the applied revision are required of a snapshot;
// in the array form the optional members up to the session baseline that have
// no default must still have their element (null for absent).
const json::RecordSchema<RuntimeSnapshotV2>& RuntimeSnapshotV2::schema() {
    using S = RuntimeSnapshotV2;
    constexpr Absence D = Absence::Default;
    constexpr Absence A = Absence::Absent;
    static const auto& s = *new json::RecordSchema<S>("RuntimeSnapshotV2", joined_fields<S>({{
        field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
        field<&S::applied_intent_revision, kind::U64>("appliedIntentRevision", Absence::Required),
        field<&S::program_policy_receipt, kind::Optional<kind::Record<ProgramPolicyReceipt>>>("programPolicyReceipt", D),
        field<&S::program_policy_observation_error, kind::OptText>("programPolicyObservationError", D),
        field<&S::actual_proxy_type, kind::Optional<kind::Enum<ProxyType>>>("actualProxyType", D),
        field<&S::session_active, kind::Bool>("sessionActive", D),
        field<&S::started_at, kind::OptText>("startedAt", A),
        field<&S::connection_started_at, kind::OptText>("connectionStartedAt", A),
        field<&S::startup_timing, kind::Optional<kind::Record<StartupTiming>>>("startupTiming", D),
        field<&S::runtime_attempt_trace, kind::Record<RuntimeAttemptTrace>>("runtimeAttemptTrace", D),
        field<&S::updated_at, kind::Text>("updatedAt", D),
        field<&S::runtime_status, kind::Enum<RuntimeStatus>>("runtimeStatus", D),
        field<&S::failure_reason, kind::OptText>("failureReason", A),
        field<&S::state_error, kind::OptText>("stateError", D),
        field<&S::probe_result, kind::Record<ProbeResult>>("probeResult", D),
        field<&S::base_network, kind::Optional<kind::Record<BaseNetworkSnapshot>>>("baseNetwork", A),
        field<&S::session_baseline, kind::Optional<kind::Record<BaseNetworkSnapshot>>>("sessionBaseline", A),
        field<&S::ipv6_egress_state, kind::Record<Ipv6EgressState>>("ipv6EgressState", D),
    }, shared_runtime_fields<S>()}));
    return s;
}

RuntimeSnapshotV2 RuntimeSnapshotV2::make_default() {
    RuntimeSnapshotV2 snapshot;
    snapshot.updated_at = timestamp::utc_now_text();
    return snapshot;
}

}  // namespace pyrrox::runtime_state
