/*
 * Turns one load of the runtime state into the JSON bodies of two dumps. The load result first
 * becomes a DumpedState, which holds a usable state whether or not the load worked, so the body
 * builders need no failure path of their own. They copy chosen members out of the serialized state
 * and add the load's error text last. The system snapshot is converted on its own and handed to
 * the routes body ready made.
 */
#include "services/diagnostics/cli/state_dumps.h"

#include <initializer_list>

#include "foundation/json/enumeration.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::diagnostic_cli {
namespace {

using runtime_state::PersistedRuntimeState;

// The state's members of these keys, each as its part's writer gives it (null
// where the part is absent); an unwritable state gives each the error object.
void copy_state_members(json::Value& data, const PersistedRuntimeState& state,
                        std::initializer_list<const char*> keys) {
    // The state is serialized once and the keys are picked from that value. A failure does not end
    // the loop: with three keys, three equal error objects are written, so no requested key goes
    // missing.
    auto value = state.to_value();
    for (const char* key : keys) {
        data[key] = value ? json::member_or_null(*value, key)
                          : json::Value{{"error", "failed to serialize runtime state: " + value.error()}};
    }
}

// The key is written only after a failed load, so its absence tells a reader that the state shown
// is the loaded one.
void note_load_error(json::Value& data, const DumpedState& dumped) {
    if (dumped.load_error) data["runtimeStateLoadError"] = *dumped.load_error;
}

}  // namespace

DumpedState DumpedState::from(Result<PersistedRuntimeState> loaded) {
    if (loaded) return {std::move(loaded).value(), std::nullopt};
    return {PersistedRuntimeState::make_default(), loaded.error()};
}

std::string runtime_ui_phase_word(const PersistedRuntimeState& state) {
    // Of the network change reason only its presence counts, not its content.
    auto phase =
        runtime_state::runtime_ui_phase_for(state.runtime_status, state.session_active, state.network_change_reason.has_value());
    // The enumerator's value is the index into the name table, so the names must stay in the
    // enumerators' order.
    return std::string(json::EnumInfo<runtime_state::RuntimeUiPhase>::names[static_cast<std::size_t>(phase)]);
}

json::Value system_snapshot_value(Result<windows_native::NativeNetworkState> measured) {
    const auto error_object = [](std::string text) {
        return json::Value{{"source", "nativeWindowsApi"}, {"error", std::move(text)}};
    };
    // A failed measurement keeps its own text, while a failed serialization gets a prefix, which
    // tells the two apart in the same object shape.
    if (!measured) return error_object(measured.error());
    auto value = windows_native::NativeNetworkState::serialize(std::move(measured).value());
    if (!value) return error_object("failed to serialize native system snapshot: " + value.error());
    return std::move(value).value();
}

json::Value routes_data(const DumpedState& dumped, const std::string& generated_at, json::Value system_snapshot) {
    const PersistedRuntimeState& state = dumped.state;
    json::Value data = json::Value::object();
    data["generatedAt"] = generated_at;
    data["runtimeStatus"] =
        std::string(json::EnumInfo<runtime_state::RuntimeStatus>::names[static_cast<std::size_t>(state.runtime_status)]);
    data["runtimeUiPhase"] = runtime_ui_phase_word(state);
    data["desiredRunning"] = state.desired_running;
    data["sessionActive"] = state.session_active;
    copy_state_members(data, state,
                       {"nodeConnectState", "protectionPlan", "routingRuleBundle", "routingRuleState", "baseNetwork"});
    data["systemSnapshot"] = std::move(system_snapshot);
    note_load_error(data, dumped);
    return data;
}

json::Value base_dns_data(const DumpedState& dumped, const std::string& generated_at) {
    json::Value data = json::Value::object();
    data["generatedAt"] = generated_at;
    copy_state_members(data, dumped.state,
                       {"baseNetwork", "sessionBaseline", "ipv6EgressState", "dnsState", "nodeConnectState",
                        "requestedIpStrategy", "effectiveIpStrategy", "ipStrategyFallbackReason", "protectionPlan"});
    note_load_error(data, dumped);
    return data;
}

}  // namespace pyrrox::diagnostic_cli
