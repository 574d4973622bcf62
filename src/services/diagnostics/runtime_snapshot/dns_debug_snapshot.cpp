#include "services/diagnostics/runtime_snapshot/dns_debug_snapshot.h"

#include "foundation/timestamp.h"
#include "runtime_state/runtime_view.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_snapshot {
namespace {

using namespace runtime_state;

template <class E>
json::Value dns_snapshot_enum(E value) {
    return std::string(json::enum_name(value));
}

json::Value dns_snapshot_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); }

// Value forms put one by one; the first conversion that fails is the result.
class DnsSnapshotValues {
public:
    void put(const char* key, json::Value value) { object_[key] = std::move(value); }
    void put(const char* key, Result<json::Value> value) {
        if (!value) {
            if (!error_) error_ = value.error();
            return;
        }
        object_[key] = std::move(value).value();
    }
    template <class Record>
    void put_optional(const char* key, const std::optional<Record>& record) {
        if (record) {
            put(key, record->to_value());
        } else {
            put(key, json::Value(nullptr));
        }
    }
    Result<json::Value> take() {
        if (error_) return fail(*error_);
        return std::move(object_);
    }

private:
    json::Value object_ = json::Value::object();
    std::optional<std::string> error_;
};

}  // namespace

Result<json::Value> build_dns_debug_snapshot(Clock& clock, Sleeper& sleeper) {
    auto loaded = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!loaded) return loaded.failure();
    const PersistedRuntimeState& s = *loaded;
    DnsSnapshotValues v;
    v.put("generatedAt", json::Value(timestamp::format_rfc3339_utc(clock.wall_now())));
    v.put("runtimeStatus", dns_snapshot_enum(s.runtime_status));
    v.put("runtimeUiPhase",
          dns_snapshot_enum(runtime_ui_phase_for(s.runtime_status, s.session_active, s.network_change_reason.has_value())));
    v.put("desiredRunning", json::Value(s.desired_running));
    v.put("sessionActive", json::Value(s.session_active));
    v.put("activeNodeId", dns_snapshot_text(s.active_node_id));
    v.put_optional("baseNetwork", s.base_network);
    v.put_optional("sessionBaseline", s.session_baseline);
    v.put("ipv6EgressState", s.ipv6_egress_state.to_value());
    v.put("requestedIpStrategy", dns_snapshot_enum(s.requested_ip_strategy));
    v.put("effectiveIpStrategy", dns_snapshot_enum(s.effective_ip_strategy));
    v.put("ipStrategyFallbackReason", dns_snapshot_text(s.ip_strategy_fallback_reason));
    v.put("runtimeDnsPolicy", RuntimeDnsPolicy::to_value(s.runtime_dns_policy));
    v.put("dnsState", s.dns_state.to_value());
    v.put("routingRuleBundle", s.routing_rule_bundle.to_value());
    v.put("routingRuleState", s.routing_rule_state.to_value());
    v.put("dnsServerDomainResolutions", DnsResolutionResult::to_value(s.dns_state.bootstrap_resolutions));
    v.put("protectionPlan", s.protection_plan.to_value());
    v.put("coreDialState", CoreDialObservation::to_value(s.core_dial_state));
    v.put("failureReason", dns_snapshot_text(s.failure_reason));
    v.put("connectionStartedAt", dns_snapshot_text(s.connection_started_at));
    v.put("lastTransitionAt", dns_snapshot_text(s.last_transition_at));
    v.put("lastTransitionReason", dns_snapshot_text(s.last_transition_reason));
    v.put("networkChangeReason", dns_snapshot_text(s.network_change_reason));
    return v.take();
}

json::Value build_dns_debug_snapshot_value(Clock& clock, Sleeper& sleeper) {
    auto snapshot = build_dns_debug_snapshot(clock, sleeper);
    if (!snapshot) return json::Value{{"error", snapshot.error()}};
    return std::move(snapshot).value();
}

}  // namespace pyrrox::runtime_snapshot
