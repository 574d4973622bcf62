// Helpers the kernel configuration summary and its route and DNS rule checks
// share. "Ignoring case" is text::equals_ascii_ci throughout: the same length
// in bytes, only A to Z folded onto a to z, every other byte identical; no
// trimming, no Unicode folding. Rule-set tags, `type` and `action` compare
// exactly.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_lookups {

// The five local ranges, in the order they are tested.
inline constexpr std::array<std::string_view, 5> kLocalCidrs{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                                                             "127.0.0.0/8", "169.254.0.0/16"};

// A string as a one-element list, an array's string elements in order (others
// skipped), nothing for any other value (a missing key is passed as null).
std::vector<std::string> json_string_list(const json::Value& value);

// Whether the member `key` of the rule, read as a string list, holds `needle`
// ignoring case.
bool rule_list_contains_ignore_case(const json::Value& rule, std::string_view key, std::string_view needle);

// A rule object, not inverted (`invert` the value true), not of `type`
// "logical", whose `ruleSet` list holds exactly `tag`.
bool rule_names_rule_set(const json::Value& rule, std::string_view tag);

// A rule object whose string `outboundTag` is "selected-proxy" and whose
// `inboundTag` list holds "dns-in", both ignoring case.
bool is_dns_in_to_proxy_rule(const json::Value& rule);

// Whether the rule's `ip` list holds every local range (ignoring case), each
// in exactly its own text.
bool covers_local_cidrs(const json::Value& rule);

// For the kernel's own route rules: whether the rule's `rule_set` list holds
// exactly `tag`, or, for a rule of `type` "logical", any rule of its `rules`
// array does, at any depth.
bool rule_uses_rule_set(const json::Value& rule, std::string_view tag);

// The usable elements of an array, in order: a string's text, a non-negative
// integer's decimal text (held signed or unsigned; never a float such as 1.0);
// every other element skipped. Nothing for any value but an array.
std::vector<std::string> string_or_uint_texts(const json::Value& array);

// Whether the address, trimmed of Unicode white space, holds "://" and the
// scheme before the first one is "https" or "https+local" ignoring case.
bool is_https_dns_server_url(std::string_view address);

}  // namespace pyrrox::diagnostic_lookups
