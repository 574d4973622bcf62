// The two records through which the GUI and the runtime host share the
// runtime: what the GUI wants (runtime-intent.json) and what the host applied
// (runtime-snapshot.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "runtime_state/attempt_trace.h"
#include "runtime_state/base_network.h"
#include "runtime_state/dns_state.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/ipv6_egress.h"
#include "runtime_state/node_connect_state.h"
#include "runtime_state/probe.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/protection.h"
#include "runtime_state/routing_rules.h"

namespace pyrrox::runtime_state {

inline constexpr std::uint32_t kRuntimeSchemaVersion = 2;

struct RuntimeIntentV2 : json::RecordForms<RuntimeIntentV2> {
    std::uint32_t schema_version = kRuntimeSchemaVersion;
    std::uint64_t revision = 0;
    bool desired_running = false;
    std::optional<std::string> active_node_id;
    ProxyType proxy_type = ProxyType::Tun;
    ProxyMode proxy_mode = ProxyMode::Global;
    bool kill_switch_enabled = false;
    std::uint64_t settings_revision = 0;
    std::optional<ProgramPolicyTarget> program_policy_target;
    IpStrategy requested_ip_strategy = IpStrategy::Ipv4;
    std::string updated_at;

    bool operator==(const RuntimeIntentV2&) const = default;
    static const json::RecordSchema<RuntimeIntentV2>& schema();

    // The bytes of runtime-intent.json: the file layout and one line feed.
    std::string to_file_text() const { return serialize_pretty() + "\n"; }
};

struct RuntimeSnapshotV2 : json::RecordForms<RuntimeSnapshotV2> {
    std::uint32_t schema_version = kRuntimeSchemaVersion;
    std::uint64_t applied_intent_revision = 0;
    std::optional<ProgramPolicyReceipt> program_policy_receipt;
    std::optional<std::string> program_policy_observation_error;
    std::optional<ProxyType> actual_proxy_type;
    bool session_active = false;
    std::optional<std::string> started_at;
    std::optional<std::string> connection_started_at;
    std::optional<StartupTiming> startup_timing;
    RuntimeAttemptTrace runtime_attempt_trace;
    std::string updated_at;
    RuntimeStatus runtime_status = RuntimeStatus::Off;
    std::optional<std::string> failure_reason;
    std::optional<std::string> state_error;
    ProbeResult probe_result;
    std::optional<BaseNetworkSnapshot> base_network;
    std::optional<BaseNetworkSnapshot> session_baseline;
    Ipv6EgressState ipv6_egress_state;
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

    bool operator==(const RuntimeSnapshotV2&) const = default;
    static const json::RecordSchema<RuntimeSnapshotV2>& schema();

    // The empty snapshot: nothing applied, status off, no session, the time of
    // the call as `updatedAt`.
    static RuntimeSnapshotV2 make_default();

    // The bytes of runtime-snapshot.json: the file layout and one line feed.
    std::string to_file_text() const { return serialize_pretty() + "\n"; }
};

}  // namespace pyrrox::runtime_state
