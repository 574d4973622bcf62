// What the self test reads of the machine before and after its run: the
// runtime signature drawn from the persisted runtime state, the five state
// flags of what a connection owns, and the preflight rule over them. Nothing
// here writes or changes any state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::string_view kRefusedRuntimeActive = "runtime_active";
inline constexpr std::string_view kRefusedNetworkResidue = "runtime_network_residue";
inline constexpr std::string_view kRefusedProxyPortsOccupied = "runtime_proxy_ports_occupied";

// The connection kernel's fixed ports, tried in this order when the kernel
// process service does not already see them served.
inline constexpr std::uint16_t kFixedSocksPort = 22108;
inline constexpr std::uint16_t kFixedHttpPort = 22109;
inline constexpr std::uint16_t kFixedApiPort = 22110;
inline constexpr std::chrono::milliseconds kFixedPortConnectTimeout{120};

struct SystemStateFlags {
    bool persisted_runtime_active = false;
    bool route_state_present = false;
    bool tun_interface_present = false;
    bool fixed_proxy_ports_occupied = false;
    std::optional<bool> system_proxy_enabled;  // nothing: unreadable, or no enable value

    bool operator==(const SystemStateFlags&) const = default;
};

// The signature object (keys in byte order), or null when the runtime state
// cannot be loaded.
json::Value read_runtime_signature(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Never fails: each unreadable source takes its fixed fallback (an inactive
// runtime, a TUN adapter present, an absent system proxy flag).
SystemStateFlags read_system_state_flags(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

json::Value system_state_to_value(const SystemStateFlags& flags);

// Reads the signature again and compares it with `before` as JSON values.
bool runtime_signature_unchanged(const json::Value& before, Clock& clock = system_clock(),
                                 Sleeper& sleeper = real_sleeper());

// The refusal code of the first rule that holds, or nothing: the run may go on.
// The system proxy never refuses a run.
std::optional<std::string_view> preflight_refusal(const SystemStateFlags& flags);

}  // namespace pyrrox::proxy_self_test
