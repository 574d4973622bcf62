// The routing rule matchers the rule verification, media performance,
// runtime, node-connect and TUN-loop checks share: text and equality look-ups
// along key paths, whether a routing rule of the configuration summary covers
// a domain (with the built-in judgement of the country geosite categories),
// which outbound the first covering preview rule names, and the summary's
// boolean rule checks. Pure; none fails. Equality is the model's json_equal.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

// The sample domains the geosite judgement uses, the only such list: a
// domestic search engine and shopping site, then an international search
// engine and code-hosting site, each a bare lower-case registrable domain.
inline constexpr std::array<std::string_view, 4> kSampleDomains{"baidu.com", "taobao.com", "google.com",
                                                                "github.com"};
inline constexpr std::span<const std::string_view> domestic_sample_domains() {
    return std::span(kSampleDomains).first(2);
}
inline constexpr std::span<const std::string_view> international_sample_domains() {
    return std::span(kSampleDomains).last(2);
}
// The domestic search engine's domain.
inline constexpr std::string_view kDomesticSearchSampleDomain = kSampleDomains[0];

using KeyPath = std::span<const std::string_view>;
using KeyPairs = std::span<const std::pair<std::string_view, std::string_view>>;

// The value reached through objects holding each key of the path in turn,
// borrowed; none at the first miss.
const json::Value* value_at_path(const json::Value& value, KeyPath path);
// A copy of the text reached that way; none when the last value is no text.
std::optional<std::string> string_at_path(const json::Value& value, KeyPath path);
inline std::optional<std::string> string_at_path(const json::Value& value, std::initializer_list<std::string_view> path) {
    return string_at_path(value, KeyPath(path.begin(), path.size()));
}

// Copies of the items (collect_json_items) of the member `key`; empty for a
// value that is not an object or lacks the key.
std::vector<json::Value> collect_json_items_at_key(const json::Value& value, std::string_view key);

// Every key, in order, held by all three runtime snapshots (before, after,
// final), the before value equal to the other two. True for no keys.
bool all_keys_equal_across_runtime_snapshots(const diagnostic_model::RunnerInput& input,
                                             std::span<const std::string_view> keys);
// Every pair, in order: the value an object, its first member present and not
// null, its second present, the two equal. True for no pairs.
bool all_key_pairs_equal(const json::Value& value, KeyPairs pairs);
// Every pair (key of the value, key of `beforeRuntime`): both members absent,
// or both present and equal. True for no pairs.
bool all_keys_equal_between(const json::Value& value, const diagnostic_model::RunnerInput& input, KeyPairs pairs);

// Whether a text entry of the rule's `domain` array, both sides ASCII
// lower-cased, is the domain, "full:" or "domain:" and the domain (the whole
// domain only), "geosite:cn" or "geosite:tld-cn" for a domain of three bytes
// or more ending ".cn", "geosite:geolocation-cn" for a domestic sample domain,
// or "geosite:geolocation-!cn" for an international one; the first test of
// the six an entry passes decides.
bool rule_covers_domain(const json::Value& rule, std::string_view domain);
// Whether the rule's `domain` array holds a text equal to the entry ignoring
// ASCII case.
bool rule_has_domain(const json::Value& rule, std::string_view entry);

// The `outboundTag` text of the first rule of the summary's
// `routing`.`rulesPreview` that covers the domain; none when that rule's tag
// is no text, or when no rule covers it.
std::optional<std::string> find_covering_rule_outbound(const diagnostic_model::RunnerInput& input,
                                                       std::string_view domain);
// The boolean `routing`.`ruleChecks`.<name> of the summary; none otherwise.
std::optional<bool> routing_rule_check(const diagnostic_model::RunnerInput& input, std::string_view name);
// Whether some rule, in order, with `outboundTag` exactly "direct", covers the
// domestic search sample domain or holds "geosite:cn" or
// "geosite:geolocation-cn".
bool has_direct_domestic_rule(std::span<const json::Value> rules);

}  // namespace pyrrox::diagnostic_evaluation
