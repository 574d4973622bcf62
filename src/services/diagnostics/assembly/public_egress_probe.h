// The public egress probe: from which public address the machine's traffic
// leaves, directly (past every proxy) or through the kernel's local HTTP
// listener, asked of the address echo services of the endpoint table in order.
// Every outcome is a record (a JSON object), never a failure of the call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::diagnostic_assembly {

inline constexpr std::string_view kEgressProbeUserAgent = "Pyrrox-Diagnostics/1.0";
inline constexpr std::string_view kEgressLocalProxyUrl = "http://127.0.0.1:22109";
inline constexpr std::string_view kBudgetExhaustedReason = "diagnostic_budget_exhausted";
inline constexpr std::uint64_t kEchoBodyMaxBytes = 64 * 1024;

// The address in an echo service's answer: the trimmed body read as a JSON
// object whose "ip" is a whole address, written anew in its standard form;
// else the first white-space piece that is a whole address, unchanged.
std::optional<std::string> find_echo_address(std::string_view body);

// One probe within `budget`: a client of its own (connect within min(budget,
// 5 s), each request within min(remaining, 8 s), no proxy but the local one
// with `via_local_proxy`, no redirect followed). With `ipv6_only` the IPv6
// echo services, and only an IPv6 answer counts.
json::Value probe_public_egress(std::string_view label, bool via_local_proxy, bool ipv6_only,
                                std::chrono::nanoseconds budget, const Clock& clock = system_clock());

// The stages of a one-click run. The two "before" ones take the run's start
// and budget; the others the time the caller has left.
json::Value probe_public_egress_before_direct(std::chrono::steady_clock::time_point start,
                                              std::chrono::nanoseconds budget, const Clock& clock = system_clock());
json::Value probe_public_egress_before_ipv6_direct(std::chrono::steady_clock::time_point start,
                                                   std::chrono::nanoseconds budget,
                                                   const Clock& clock = system_clock());
json::Value probe_public_egress_after_direct(std::chrono::nanoseconds remaining, const Clock& clock = system_clock());
json::Value probe_public_egress_after_local_proxy(std::chrono::nanoseconds remaining,
                                                  const Clock& clock = system_clock());
json::Value probe_public_egress_after_ipv6_direct(std::chrono::nanoseconds remaining,
                                                  const Clock& clock = system_clock());
json::Value probe_public_egress_final_direct(std::chrono::nanoseconds remaining, const Clock& clock = system_clock());
json::Value probe_public_egress_final_ipv6_direct(std::chrono::nanoseconds remaining,
                                                  const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_assembly
