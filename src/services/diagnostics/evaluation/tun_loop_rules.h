// How the TUN-loop audit reads the routing rules of the configuration
// summary: which rules can match "tun-in" traffic, the catch-all rules that
// send it to "selected-proxy", the direct rules that exempt the node's own
// entry (expected), and the other direct rules that would let TUN traffic
// bypass the selected proxy. Pure; none fails. A rule keeps its 0-based place
// in the list whatever its kind, but a rule that is not an object is never
// selected. Tags compare ignoring ASCII case, untrimmed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// True unless the rule is an object with an `inboundTag` array holding texts
// of which none is "tun-in".
bool rule_applies_to_tun_in(const json::Value& rule);

// Trimmed, trailing dots removed, ASCII lower-cased, one leading "full:" or
// else "domain:" removed, trailing dots removed again; may be empty.
std::string normalize_rule_domain(std::string_view text);

// Whether a trimmed, lower-cased text of the rule's `ip` array is an IP
// target trimmed and lower-cased, or that target's canonical address with /32
// or /128 when it is a plain literal; or whether a normalised text of its
// `domain` array is a normalised domain target.
bool rule_matches_node_entry(const json::Value& rule, std::span<const std::string> ip_targets,
                             std::span<const std::string> domain_targets);

// A built-in domestic or private direct rule: a `domain` text equal (ignoring
// ASCII case, untrimmed) to "geosite:cn", "geosite:tld-cn", "geosite:private"
// or "geosite:geolocation-cn", or an `ip` text equal to "geoip:private" or
// "geoip:cn".
bool is_smart_direct_rule(const json::Value& rule);

// The positions, ascending, of the "selected-proxy" rules that apply to tun-in
// and carry no `domain` or `ip` text, and no text `port` or `network` (even
// an empty one).
std::vector<std::uint64_t> collect_tun_in_fallback_rule_indices(std::span<const json::Value> rules);

// The positions of the "direct" rules that apply to tun-in and match the node
// entry.
std::vector<std::uint64_t> collect_node_entry_direct_rule_indices(std::span<const json::Value> rules,
                                                                  std::span<const std::string> ip_targets,
                                                                  std::span<const std::string> domain_targets);

// {`index`, `rule`} of each "direct" rule, in order, that applies to tun-in,
// does not match the node entry, holds no control-plane direct domain
// (compared normalised), no local range of the five in `ip` (ignoring ASCII
// case) and, unless the after-connect `proxyMode` is "global" ignoring ASCII
// case, is no smart direct rule.
std::vector<json::Value> collect_unexpected_direct_rules(std::span<const json::Value> rules,
                                                         std::span<const std::string> ip_targets,
                                                         std::span<const std::string> domain_targets,
                                                         std::span<const std::string> control_plane_domains,
                                                         const json::Value& after_runtime);

}  // namespace pyrrox::diagnostic_evaluation
