// What the kernel layout prepared at launch, read from the configured route
// rules (not the normalised ones): whether the two program rule sets are
// wired in (`programRouting`), and the route's interface settings with the
// DNS hijack rules that are not narrowed to DNS traffic (`nativeRoute`).
#pragma once

#include <cstdint>
#include <span>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// The six-key `programRouting` object.
json::Value summarize_program_routing(const json::Value& config, std::span<const json::Value> configured_rules);

// The number of "hijack-dns" rules that are inverted or not narrowed to port
// 53 or protocol "dns" (JSON equality by kind: 53.0 does not narrow).
std::uint64_t count_unscoped_dns_hijack_rules(std::span<const json::Value> configured_rules);

// The three-key `nativeRoute` object.
json::Value summarize_native_route(const json::Value& config, std::span<const json::Value> configured_rules);

}  // namespace pyrrox::diagnostic_config_summary
