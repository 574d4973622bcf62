// The kernel configuration summary's rule extractors: which addresses the
// rules preview sends to "direct-lan" and "direct-dns", which local ranges the
// TUN inbounds exclude, the IP literals in DNS server and rule target texts,
// and the plain set operations over them. Pure; none fails. A rule or inbound
// that is not an object contributes nothing; each is judged once, in order.
// The DNS port is the text "53" only (the number 53 matches nothing), the DNS
// network the text "tcp,udp" ignoring ASCII case, a local range one of the
// five exact texts of `kStandardLocalIpv4Ranges`. Where the steps are
// described as lazy, these collect: the same items in the same order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// The `network` text of a rule.
std::optional<std::string> read_rule_network(const json::Value& rule);
// The string elements of a rule's `ip` array, in order.
std::vector<std::string> collect_rule_ip_texts(const json::Value& rule);
// The texts that are exactly one of the five local ranges, in order.
std::vector<std::string> filter_standard_local_cidrs(std::span<const std::string> texts);

// The `ip` texts of every rule whose `outboundTag` is "direct-lan" ignoring
// ASCII case; and of them only the local ranges.
std::vector<std::string> collect_direct_lan_rule_ips(std::span<const json::Value> rules);
std::vector<std::string> next_direct_lan_local_range(std::span<const json::Value> rules);

// The `ip` texts of every rule that sends the local fallback DNS inbounds'
// port-53 "tcp,udp" traffic to "direct-dns": its `inboundTag` missing, not an
// array, without text items, or holding one that, lower-cased, begins
// "local-fallback-dns-"; and with at least one `ip` text.
std::vector<std::string> collect_fallback_dns_rule_ips(std::span<const json::Value> rules);
// The local ranges among the `ip` texts of every rule that sends "dns-in"
// (ignoring ASCII case, in an `inboundTag` array) port-53 "tcp,udp" traffic to
// "direct-dns".
std::vector<std::string> next_dns_in_local_range(std::span<const json::Value> rules);

// The string elements of `localRouteExcludeCidrs` of every inbound whose
// `protocol` is exactly "tun", concatenated in order, as given.
std::vector<std::string> collect_tun_route_exclude_cidrs(std::span<const json::Value> inbounds);

// For each target text in order, the canonical address it holds: the trimmed
// text as a whole, else its host after the first "://" (inside "[...]", or cut
// at the first "/" and then the first ":"). Other targets give nothing.
std::vector<std::string> extract_target_ip(std::span<const std::string> targets);
// The addresses of extract_target_ip, sorted by bytes, each once.
std::vector<std::string> collect_rule_target_set(std::span<const std::string> targets);

// The next position, from `from`, of a text whose ASCII-lower-case form is in
// `lowered` (a sorted list); texts.size() for none.
std::size_t find_next_listed_target(std::span<const std::string> texts, std::size_t from,
                                    std::span<const std::string> lowered);
// The texts of `first` (as written) that some text of `second` equals ignoring
// ASCII case, sorted, distinct, not blank; empty when `second` is.
std::vector<std::string> collect_covered_targets(std::span<const std::string> first,
                                                 std::span<const std::string> second);
// The texts of `sequence`, in order, that equal no text of `list` ignoring
// ASCII case.
std::vector<std::string> next_unlisted_text(std::span<const std::string> sequence,
                                            std::span<const std::string> list);

}  // namespace pyrrox::diagnostic_evaluation
