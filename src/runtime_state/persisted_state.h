// The runtime state as one in-memory record: the intent (what the GUI wants)
// and the snapshot (what the host applied) side by side. Every process that
// reads the runtime state gets one of these from the loader; the state file of
// earlier builds (runtime-state.json) stored the same fields under the same keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "runtime_state/intent_snapshot.h"

namespace pyrrox::runtime_state {

struct PersistedRuntimeState : json::RecordForms<PersistedRuntimeState> {
    bool desired_running = false;
    std::optional<std::string> active_node_id;
    ProxyType proxy_type = ProxyType::Tun;
    ProxyMode proxy_mode = ProxyMode::Global;
    bool kill_switch_enabled = false;
    bool session_active = false;
    std::optional<std::string> started_at;
    std::optional<std::string> connection_started_at;
    std::optional<StartupTiming> startup_timing;
    RuntimeAttemptTrace runtime_attempt_trace;
    std::string updated_at;
    RuntimeStatus runtime_status = RuntimeStatus::Off;
    std::optional<std::string> failure_reason;
    ProbeResult probe_result;
    std::optional<BaseNetworkSnapshot> base_network;
    std::optional<BaseNetworkSnapshot> session_baseline;
    Ipv6EgressState ipv6_egress_state;
    IpStrategy requested_ip_strategy = IpStrategy::Ipv4;
    IpStrategy effective_ip_strategy = IpStrategy::Ipv4;
    std::optional<std::string> ip_strategy_fallback_reason;
    DnsState dns_state;
    NodeConnectState node_connect_state;
    std::optional<RuntimeDnsPolicy> runtime_dns_policy;
    ProtectionPlan protection_plan;
    EnforcementState enforcement_state;
    std::optional<CoreDialObservation> core_dial_state;
    std::optional<std::string> last_transition_at;
    std::optional<std::string> last_transition_reason;
    std::optional<std::string> network_change_reason;
    RoutingRuleBundle routing_rule_bundle;
    RoutingRuleState routing_rule_state;
    std::optional<ProgramPolicyTarget> program_policy_target;
    std::optional<ProgramPolicyReceipt> program_policy_receipt;
    std::optional<std::string> program_policy_observation_error;
    std::optional<ProxyType> actual_proxy_type;
    // No file stores these under a key of this record: they come from the
    // intent and the snapshot (a legacy document never sets them).
    std::uint64_t intent_revision = 0;
    std::uint64_t applied_intent_revision = 0;
    std::uint64_t settings_revision = 0;

    bool operator==(const PersistedRuntimeState&) const = default;
    // The 35 keyed fields. Every key may be missing and then takes the default
    // record's value; `updatedAt` then is the time of the read.
    static const json::RecordSchema<PersistedRuntimeState>& schema();

    // The default record: every field empty, the time of the call as `updatedAt`.
    static PersistedRuntimeState make_default();
};

}  // namespace pyrrox::runtime_state
