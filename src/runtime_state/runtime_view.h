// What the user interface knows of the runtime: the view the GUI keeps and
// sends as the payload of "runtime-state-updated", with its companions and the
// members derived from the runtime state.
//
// The node list carries each node's share link, which holds the VLESS UUID: a
// credential. The payload goes to the front end only; nothing writes it to a
// log or a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/guarded_value.h"
#include "foundation/json/record.h"
#include "runtime_state/intent_snapshot.h"
#include "runtime_state/proxy_node.h"

namespace pyrrox::runtime_state {

inline constexpr std::uint16_t kKernelSocksPort = 22108;
inline constexpr std::uint16_t kKernelHttpPort = 22109;
inline constexpr std::uint16_t kKernelApiPort = 22110;

struct DeviceInfo : json::RecordForms<DeviceInfo> {
    std::string version;
    std::string platform = "win32";
    std::string device_id;
    std::string live_chat_url;

    bool operator==(const DeviceInfo&) const = default;
    static const json::RecordSchema<DeviceInfo>& schema();
};

struct SwitchState : json::RecordForms<SwitchState> {
    SwitchPhase phase = SwitchPhase::Idle;
    std::optional<std::string> pending_node_id;
    std::uint32_t attempts = 0;
    std::uint32_t max_attempts = 0;
    std::optional<std::string> last_successful_node_id;
    std::optional<std::string> message;
    std::optional<std::string> last_error;
    std::string updated_at;

    bool operator==(const SwitchState&) const = default;
    static const json::RecordSchema<SwitchState>& schema();
};

struct ProxyHealth : json::RecordForms<ProxyHealth> {
    std::uint16_t socks_port = kKernelSocksPort;
    std::uint16_t http_port = kKernelHttpPort;
    bool process_running = false;
    bool ports_ready = false;
    std::string last_check_at;

    bool operator==(const ProxyHealth&) const = default;
    static const json::RecordSchema<ProxyHealth>& schema();
};

struct RuntimeView : json::RecordForms<RuntimeView> {
    DeviceInfo device_info;
    std::string proxy_status = "off";
    RuntimeStatus runtime_status = RuntimeStatus::Off;
    RuntimeUiPhase runtime_ui_phase = RuntimeUiPhase::Off;
    ProxyType proxy_type = ProxyType::Tun;
    ProxyMode proxy_mode = ProxyMode::Global;
    bool kill_switch_enabled = false;
    bool session_active = false;
    std::optional<std::string> active_node_id;
    std::uint64_t intent_revision = 0;
    std::uint64_t applied_intent_revision = 0;
    std::vector<ProxyNode> nodes;
    SwitchState switch_state;
    ProxyHealth proxy_health;
    ProbeResult probe_result;
    std::optional<std::string> started_at;
    std::optional<std::string> connection_started_at;
    std::optional<StartupTiming> startup_timing;
    RuntimeAttemptTrace runtime_attempt_trace;
    std::optional<std::string> failure_reason;
    std::optional<BaseNetworkSnapshot> base_network;
    std::optional<BaseNetworkSnapshot> session_baseline;
    Ipv6EgressState ipv6_egress_state;
    IpStrategy requested_ip_strategy = IpStrategy::Ipv4;
    IpStrategy effective_ip_strategy = IpStrategy::Ipv4;
    std::optional<std::string> ip_strategy_fallback_reason;
    DnsState dns_state;
    NodeConnectState node_connect_state;
    ProtectionPlan protection_plan;
    EnforcementState enforcement_state;
    std::optional<CoreDialObservation> core_dial_state;
    RoutingRuleBundle routing_rule_bundle;
    RoutingRuleState routing_rule_state;
    std::optional<std::string> last_transition_at;
    std::optional<std::string> last_transition_reason;
    std::optional<std::string> network_change_reason;

    bool operator==(const RuntimeView&) const = default;
    static const json::RecordSchema<RuntimeView>& schema();
};

// "off" for off, disconnecting and error; "on" for every other status.
std::string proxy_status_for(RuntimeStatus status);

RuntimeUiPhase runtime_ui_phase_for(RuntimeStatus status, bool session_active, bool network_change);

// The switch state after a refresh that derived `phase`; the attempt counters
// are left as they are.
void update_switch_state(SwitchState& state, RuntimeUiPhase phase, const std::optional<std::string>& active_node_id,
                         bool network_change, const std::optional<std::string>& failure_reason, const std::string& now);

// The members derived from the runtime members of the view: proxy status, UI
// phase, the kill switch (always off in the view) and the switch state.
void derive_view_members(RuntimeView& view, const std::string& now);

// The sealed active node replaces the entry with its id, or is appended.
void merge_active_node(std::vector<ProxyNode>& nodes, const ProxyNode& active);

// The GUI's shared state: the runtime view behind one mutex, which a holder
// that failed breaks for good ("failed to lock shared state" for its callers).
// The application shell owns the one instance.
using SharedState = GuardedValue<RuntimeView>;
inline constexpr const char* kSharedStateLockFailed = "failed to lock shared state";

// The payload of "runtime-state-updated": the view in the compact form.
Result<std::string> build_runtime_state_payload(const RuntimeView& view);

// The view the front end may see: a copy in which every node keeps only `id`,
// `name`, `icon`, `allows`, `delay`, `valid`, `invalidReason` and
// `ipStrategy`; its share link, server, user agent and transport details are
// absent (written as null), so no credential leaves the process with it. The
// input is not changed; the order and number of nodes stay.
RuntimeView redact_runtime_view(const RuntimeView& view);

}  // namespace pyrrox::runtime_state
