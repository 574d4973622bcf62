// The runtime in the shape the GUI keeps it (`RuntimeView`), as the host builds
// it for its connect flow: fixed host values for the device, the switch state
// and the local proxy health, and the verified active node as the only node.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/runtime_view.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

// The host's device id: the host is no installation of its own in the view.
inline constexpr std::string_view kHostDeviceId = "runtime-service";

// Version from the build, platform "win32", device id "runtime-service", the
// live-chat address of the build (PYRROX_LIVE_CHAT_URL).
runtime_state::DeviceInfo build_host_device_info();

// The state's runtime parts with the GUI's one derivation of the UI phase and
// the proxy status; the kill switch as the intent asks; the default switch
// state and the proxy health of no running kernel (22108, 22109), both stamped
// now; `device` and `nodes` as given. Cannot fail.
runtime_state::RuntimeView build_host_runtime_view(const runtime_state::PersistedRuntimeState& state,
                                                   runtime_state::DeviceInfo device,
                                                   std::vector<runtime_state::ProxyNode> nodes,
                                                   const Clock& clock = system_clock());

// `verify_active_node` (its failure unchanged, so "__runtime_intent_changed__"
// when the intent moved on), then the view of the state with the host's device
// and the active node as the only node.
Result<runtime_state::RuntimeView> build_active_node_runtime_view(const runtime_state::PersistedRuntimeState& state,
                                                                  Clock& clock = system_clock(),
                                                                  Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_connect
