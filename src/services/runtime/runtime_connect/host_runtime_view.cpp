#include "services/runtime/runtime_connect/host_runtime_view.h"

#include "foundation/build_info.h"
#include "foundation/timestamp.h"
#include "services/runtime/runtime_connect/active_node.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"

namespace pyrrox::runtime_connect {

using runtime_state::DeviceInfo;
using runtime_state::ProxyNode;
using runtime_state::RuntimeView;

DeviceInfo build_host_device_info() {
    DeviceInfo info;
    info.version = std::string(build_info::kVersion);
    info.platform = "win32";
    info.device_id = std::string(kHostDeviceId);
    info.live_chat_url = std::string(build_info::kLiveChatUrl);
    return info;
}

RuntimeView build_host_runtime_view(const runtime_state::PersistedRuntimeState& state, DeviceInfo device,
                                    std::vector<ProxyNode> nodes, const Clock& clock) {
    const std::string now = timestamp::format_rfc3339_utc(clock.wall_now());
    RuntimeView view;
    // The GUI's merge copies the runtime parts and derives the UI phase and the
    // proxy status; the node list is the host's own, not merged.
    runtime_state_store::merge_persisted_runtime_state(view, state, std::nullopt);
    // The GUI's view always shows the kill switch off; the host's view carries
    // what the intent asks.
    view.kill_switch_enabled = state.kill_switch_enabled;
    view.device_info = std::move(device);
    view.nodes = std::move(nodes);
    view.switch_state = runtime_state::SwitchState{};
    view.switch_state.updated_at = now;
    view.proxy_health = runtime_state::ProxyHealth{};
    view.proxy_health.last_check_at = now;
    return view;
}

Result<RuntimeView> build_active_node_runtime_view(const runtime_state::PersistedRuntimeState& state, Clock& clock,
                                                   Sleeper& sleeper) {
    auto node = verify_active_node(state, clock, sleeper);
    if (!node) return std::move(node).failure();
    std::vector<ProxyNode> nodes;
    nodes.push_back(std::move(node).value());
    return build_host_runtime_view(state, build_host_device_info(), std::move(nodes), clock);
}

}  // namespace pyrrox::runtime_connect
