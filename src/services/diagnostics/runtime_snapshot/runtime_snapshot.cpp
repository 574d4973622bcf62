#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"

#include <cmath>

#include "services/diagnostics/runtime_snapshot/hot_status.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::runtime_snapshot {
namespace {

using namespace runtime_state;

json::Value failure_object(const std::string& label, const std::string& error) {
    return json::Value{{"label", label}, {"snapshotError", error}};
}

// Collects value forms; the first conversion that fails is kept.
class SnapshotBuilder {
public:
    template <class Record>
    void record(const char* key, const Record& value) {
        put(key, value.to_value());
    }
    template <class Record>
    void optional_record(const char* key, const std::optional<Record>& value) {
        if (!value) {
            object_[key] = nullptr;
        } else {
            record(key, *value);
        }
    }
    void put(const char* key, Result<json::Value> value) {
        if (!value) {
            if (!error_) error_ = value.error();
            return;
        }
        object_[key] = std::move(value).value();
    }
    json::Value& object() { return object_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    json::Value object_ = json::Value::object();
    std::optional<std::string> error_;
};

template <class E>
json::Value name_of(E value) {
    return std::string(json::enum_name(value));
}

Result<json::Value> node_value(ProxyNode node) {
    // JSON has no form for NaN or the infinities: such a delay is written as null.
    if (node.delay && !std::isfinite(*node.delay)) node.delay.reset();
    return node.to_value();
}

}  // namespace

Result<RefreshedRuntimeView> refresh_runtime_view(SharedState& shared, kernel_process::KernelProcessState& kernel,
                                                  Clock& clock, Sleeper& sleeper) {
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    auto kernel_status = kernel_process::read_kernel_process_state(kernel, clock);
    if (!kernel_status) return kernel_status.failure();
    // A sealed node that cannot be loaded counts as none.
    auto sealed = sealed_store::load_active_node_context();
    std::optional<ProxyNode> active_node = sealed ? *sealed : std::nullopt;

    auto view = shared.lock();
    if (!view) return fail(kSharedStateLockFailed);
    (*view)->proxy_health = kernel_status->health;
    runtime_state_store::merge_persisted_runtime_state(**view, *state, active_node);
    runtime_state_store::apply_runtime_ui_phase(**view);
    return RefreshedRuntimeView{runtime_state_store::copy_runtime_view(**view), state->desired_running,
                                state->settings_revision};
}

json::Value build_runtime_snapshot_json(SharedState& shared, kernel_process::KernelProcessState& kernel,
                                        const std::string& label, Clock& clock, Sleeper& sleeper) {
    auto refreshed = refresh_runtime_view(shared, kernel, clock, sleeper);
    if (!refreshed) return failure_object(label, refreshed.error());
    const RuntimeView& v = refreshed->view;

    SnapshotBuilder b;
    json::Value& o = b.object();
    o["activeNodeId"] = json::or_null(v.active_node_id);
    o["appliedIntentRevision"] = v.applied_intent_revision;
    b.optional_record("baseNetwork", v.base_network);
    o["connectionStartedAt"] = json::or_null(v.connection_started_at);
    b.put("coreDialState", CoreDialObservation::to_value(v.core_dial_state));
    o["desiredRunning"] = refreshed->desired_running;
    b.record("deviceInfo", v.device_info);
    b.record("dnsState", v.dns_state);
    o["effectiveIpStrategy"] = name_of(v.effective_ip_strategy);
    b.record("enforcementState", v.enforcement_state);
    o["failureReason"] = json::or_null(v.failure_reason);
    o["intentRevision"] = v.intent_revision;
    o["ipStrategyFallbackReason"] = json::or_null(v.ip_strategy_fallback_reason);
    b.record("ipv6EgressState", v.ipv6_egress_state);
    o["killSwitchEnabled"] = v.kill_switch_enabled;
    o["lastTransitionAt"] = json::or_null(v.last_transition_at);
    o["lastTransitionReason"] = json::or_null(v.last_transition_reason);
    o["networkChangeReason"] = json::or_null(v.network_change_reason);
    b.record("nodeConnectState", v.node_connect_state);
    json::Value nodes = json::Value::array();
    for (const ProxyNode& node : v.nodes) {
        auto value = node_value(node);
        if (!value) {
            b.put("nodes", std::move(value));
            break;
        }
        nodes.push_back(std::move(value).value());
    }
    o["nodes"] = std::move(nodes);
    b.record("probeResult", v.probe_result);
    b.record("protectionPlan", v.protection_plan);
    b.record("proxyHealth", v.proxy_health);
    o["proxyMode"] = name_of(v.proxy_mode);
    o["proxyStatus"] = v.proxy_status;
    o["proxyType"] = name_of(v.proxy_type);
    o["requestedIpStrategy"] = name_of(v.requested_ip_strategy);
    b.record("routingRuleBundle", v.routing_rule_bundle);
    b.record("routingRuleState", v.routing_rule_state);
    b.record("runtimeAttemptTrace", v.runtime_attempt_trace);
    o["runtimeStatus"] = name_of(v.runtime_status);
    o["runtimeUiPhase"] = name_of(v.runtime_ui_phase);
    o["sessionActive"] = v.session_active;
    b.optional_record("sessionBaseline", v.session_baseline);
    o["settingsRevision"] = refreshed->settings_revision;
    o["startedAt"] = json::or_null(v.started_at);
    b.optional_record("startupTiming", v.startup_timing);
    b.record("switchState", v.switch_state);
    if (b.error()) return failure_object(label, "failed to serialize runtime snapshot: " + *b.error());

    // The publication status belongs in the snapshot only when it is of the
    // same intent as the rest of it.
    json::Value snapshot = std::move(o);
    auto again = runtime_state_store::load_runtime_state(clock, sleeper);
    if (again && again->intent_revision == v.intent_revision) {
        snapshot["programRouting"] = build_hot_status(*again, clock, sleeper);
    }
    return snapshot;
}

json::Value build_runtime_snapshot_json_before(SharedState& shared, kernel_process::KernelProcessState& kernel) {
    return build_runtime_snapshot_json(shared, kernel, "before");
}

}  // namespace pyrrox::runtime_snapshot
