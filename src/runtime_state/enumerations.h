// The enumerations of the runtime and the settings, in their declared order:
// the order is their numbering, the order unknown-name failures list them in,
// and the first member is what a reader uses where a record allows a default.
#pragma once

#include <array>
#include <string_view>

#include "foundation/json/enumeration.h"

namespace pyrrox::runtime_state {

enum class RuntimeStatus { Off, Preparing, Connecting, Stabilizing, Connected, Switching, Degraded, Disconnecting, Error };
enum class RuntimeUiPhase { Off, Connecting, Switching, Reconnecting, Stopping, Connected, Error };
enum class SwitchPhase { Idle, Switching, Verifying, Succeeded, Failed, RolledBack };
enum class IpStrategy { Ipv4, Auto, Ipv6 };
enum class ProxyType { Proxy, Tun };
enum class ProxyMode { Rule, Global };
enum class ProgramRuleAction { Proxy, Direct, Reject };

// The capitalised form used where a status or phase is put into a message text
// ("status=Connected"), never in JSON.
std::string_view message_text(RuntimeStatus status);
std::string_view message_text(RuntimeUiPhase phase);

}  // namespace pyrrox::runtime_state

namespace pyrrox::json {

template <>
struct EnumInfo<runtime_state::RuntimeStatus> {
    static constexpr std::array<std::string_view, 9> names{"off",       "preparing", "connecting",    "stabilizing", "connected",
                                                           "switching", "degraded",  "disconnecting", "error"};
};
template <>
struct EnumInfo<runtime_state::RuntimeUiPhase> {
    static constexpr std::array<std::string_view, 7> names{"off",      "connecting", "switching", "reconnecting",
                                                           "stopping", "connected",  "error"};
};
template <>
struct EnumInfo<runtime_state::SwitchPhase> {
    static constexpr std::array<std::string_view, 6> names{"idle",      "switching", "verifying",
                                                           "succeeded", "failed",    "rolledBack"};
};
template <>
struct EnumInfo<runtime_state::IpStrategy> {
    static constexpr std::array<std::string_view, 3> names{"ipv4", "auto", "ipv6"};
};
template <>
struct EnumInfo<runtime_state::ProxyType> {
    static constexpr std::array<std::string_view, 2> names{"proxy", "tun"};
};
template <>
struct EnumInfo<runtime_state::ProxyMode> {
    static constexpr std::array<std::string_view, 2> names{"rule", "global"};
};
template <>
struct EnumInfo<runtime_state::ProgramRuleAction> {
    static constexpr std::array<std::string_view, 3> names{"proxy", "direct", "reject"};
};

}  // namespace pyrrox::json
