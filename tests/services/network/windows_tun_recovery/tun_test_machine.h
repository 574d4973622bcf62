// Own TUN adapters on a test's simulated machine, and the diagnostic events
// the observations record while a test listens.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/network_state.h"
#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"

namespace pyrrox::windows_tun_recovery::testing_support {

// A TUN adapter whose GUID is the one the kernel derives from its alias.
inline nlohmann::json kernel_tun(const std::string& alias, std::uint32_t index) {
    return pyrrox::testing::tun_adapter(alias, index, platform::sim::guid_text(kernel_tun_guid(alias)));
}

// The kernel's TUN as a killed kernel leaves it: its two addresses and DNS servers.
inline std::uint32_t left_over_kernel_tun(std::uint32_t index, const std::string& alias = "Pyrrox TUN") {
    auto tun = kernel_tun(alias, index);
    tun["dns"] = {{"2", {"172.19.0.2"}}, {"23", {"fdfe:dcba:9876::2"}}};
    pyrrox::testing::add_adapter(tun);
    pyrrox::testing::add_unicast_address(index, "172.19.0.1", 30);
    pyrrox::testing::add_unicast_address(index, "fdfe:dcba:9876::1", 126);
    return index;
}

// A down TUN adapter with nothing effective on it.
inline std::uint32_t settled_tun(std::uint32_t index, const std::string& alias) {
    auto tun = kernel_tun(alias, index);
    tun["operStatus"] = 2;
    tun["dns"] = {{"2", nlohmann::json::array()}, {"23", {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"}}};
    pyrrox::testing::add_adapter(tun);
    pyrrox::testing::add_unicast_address(index, "fe80::5", 64);
    return index;
}

using runtime_state_store::testing_support::AttemptEventCapture;

// A fault entry that never fires, so that `calls_seen` counts the call.
inline void watch_calls(const std::string& call) {
    auto spec = pyrrox::testing::fault(call, platform::sim::FaultKind::Fail, 5);
    spec.skip = 1'000'000;
    pyrrox::testing::inject_fault(spec);
}

}  // namespace pyrrox::windows_tun_recovery::testing_support
