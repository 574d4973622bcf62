// The kernel-owned TUN network as the native interfaces read it back, the
// runtime's TUN mode and IPv6 baseline, what shows IPv6 egress, and the IP
// strategies asked for and in force. Pure; none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ip_address.h"
#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

// A native snapshot ("nativeWindowsApi" in any case) whose "nativeTunNetwork"
// is the stable kernel-owned read-back: its source and owner exactly, checked,
// "clientNetworkMutation" present and false, configuration, addresses and DNS
// verified, the family's route coverage verified with a route count above 0
// (the other family's members are not looked at), and an "interfaceIndex"
// for which `has_up_app_tun_adapter` holds.
bool is_native_tun_network_verified(const json::Value& snapshot, ip::Family family);

// An index from 1 to 4294967295, and a "tunAdapters" entry with that index,
// an app TUN name and the status "up" in any case, all three in one entry.
bool has_up_app_tun_adapter(const json::Value& snapshot, std::uint64_t interface_index);

// "proxyType" "tun" and "proxyMode" "global", ignoring case, untrimmed.
bool is_tun_global_mode(const json::Value& runtime);

// A "sessionBaseline" with "ipv6Checked" true, a non-negative
// "ipv6InterfaceIndex" (0 too) and a text "ipv6NextHop" (empty too).
bool baseline_has_ipv6_route(const json::Value& runtime);

// Of "nativeSnapshotAfter", "nativeSnapshotBefore", "publicIpv6ProbeBefore",
// "sessionBaseline" (this byte order) the names whose evidence holds.
std::vector<std::string> collect_ipv6_availability_evidence(const diagnostic_model::RunnerInput& input);

// "auto" or "ipv6" for the trimmed, folded text naming it; "ipv4" for any
// other text and for none.
std::string_view normalize_ip_strategy(std::optional<std::string_view> strategy);

// The after-connect runtime's "requestedIpStrategy" text, even an empty one;
// else the active node's "ipStrategy", the node found in the after-connect
// runtime, only without one there in the runtime before; else "ipv4".
std::string_view resolve_requested_ip_strategy(const diagnostic_model::RunnerInput& input);

// The after-connect runtime's "effectiveIpStrategy", normalised; else "ipv4".
std::string_view resolve_effective_ip_strategy(const diagnostic_model::RunnerInput& input);

// The "targetStrategy" text of the first configuration summary outbound
// tagged exactly "selected-proxy", unchanged; none when that one has none.
std::optional<std::string> selected_proxy_target_strategy(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_evaluation
