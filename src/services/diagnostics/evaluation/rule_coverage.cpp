#include "services/diagnostics/evaluation/rule_coverage.h"

#include <algorithm>

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_equal.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;
using diagnostic_model::json_equal;

namespace {

// The text elements of the rule's `domain` array; none for any other value.
std::vector<std::string_view> domain_entries(const json::Value& rule) {
    std::vector<std::string_view> entries;
    const json::Value* domain = find_member(rule, "domain");
    if (domain == nullptr || !domain->is_array()) return entries;
    for (const json::Value& element : *domain) {
        if (element.is_string()) entries.push_back(element.get_ref<const std::string&>());
    }
    return entries;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool entry_covers(std::string_view entry, std::string_view domain) {
    if (entry == domain) return true;
    if (entry.starts_with("full:") && entry.substr(5) == domain) return true;
    if (entry.starts_with("domain:") && entry.substr(7) == domain) return true;
    if (entry == "geosite:cn" || entry == "geosite:tld-cn") return domain.size() >= 3 && domain.ends_with(".cn");
    if (entry == "geosite:geolocation-cn") return is_one_of(domain, domestic_sample_domains());
    if (entry == "geosite:geolocation-!cn") return is_one_of(domain, international_sample_domains());
    return false;
}

const json::Value& summary_routing(const diagnostic_model::RunnerInput& input) {
    return member_of(input.sing_box_config_summary_after, "routing");
}

}  // namespace

const json::Value* value_at_path(const json::Value& value, KeyPath path) {
    const json::Value* current = &value;
    for (std::string_view key : path) {
        current = find_member(*current, key);
        if (current == nullptr) return nullptr;
    }
    return current;
}

std::optional<std::string> string_at_path(const json::Value& value, KeyPath path) {
    const json::Value* reached = value_at_path(value, path);
    if (reached == nullptr || !reached->is_string()) return std::nullopt;
    return reached->get<std::string>();
}

std::vector<json::Value> collect_json_items_at_key(const json::Value& value, std::string_view key) {
    const json::Value* member = find_member(value, key);
    return member == nullptr ? std::vector<json::Value>{} : diagnostic_model::collect_json_items(*member);
}

bool all_keys_equal_across_runtime_snapshots(const diagnostic_model::RunnerInput& input,
                                             std::span<const std::string_view> keys) {
    for (std::string_view key : keys) {
        const json::Value* before = find_member(input.before_runtime, key);
        const json::Value* after = find_member(input.after_runtime, key);
        const json::Value* final_value = find_member(input.final_runtime, key);
        if (before == nullptr || after == nullptr || final_value == nullptr) return false;
        if (!json_equal(*before, *after) || !json_equal(*before, *final_value)) return false;
    }
    return true;
}

bool all_key_pairs_equal(const json::Value& value, KeyPairs pairs) {
    for (const auto& [first_key, second_key] : pairs) {
        const json::Value* first = find_member(value, first_key);
        const json::Value* second = find_member(value, second_key);
        if (first == nullptr || first->is_null() || second == nullptr) return false;
        if (!json_equal(*first, *second)) return false;
    }
    return true;
}

bool all_keys_equal_between(const json::Value& value, const diagnostic_model::RunnerInput& input, KeyPairs pairs) {
    for (const auto& [own_key, before_key] : pairs) {
        const json::Value* own = find_member(value, own_key);
        const json::Value* before = find_member(input.before_runtime, before_key);
        if (own == nullptr && before == nullptr) continue;
        if (own == nullptr || before == nullptr || !json_equal(*own, *before)) return false;
    }
    return true;
}

bool rule_covers_domain(const json::Value& rule, std::string_view domain) {
    const std::string lowered = text::ascii_lower(domain);
    for (std::string_view entry : domain_entries(rule)) {
        if (entry_covers(text::ascii_lower(entry), lowered)) return true;
    }
    return false;
}

bool rule_has_domain(const json::Value& rule, std::string_view entry) {
    const auto entries = domain_entries(rule);
    return std::any_of(entries.begin(), entries.end(),
                       [&](std::string_view e) { return text::equals_ascii_ci(e, entry); });
}

std::optional<std::string> find_covering_rule_outbound(const diagnostic_model::RunnerInput& input,
                                                       std::string_view domain) {
    for (const json::Value& rule : items_at(summary_routing(input), "rulesPreview")) {
        if (!rule_covers_domain(rule, domain)) continue;
        const std::string* tag = string_member(rule, "outboundTag");
        if (tag == nullptr) return std::nullopt;
        return *tag;
    }
    return std::nullopt;
}

std::optional<bool> routing_rule_check(const diagnostic_model::RunnerInput& input, std::string_view name) {
    const json::Value* flag = find_member(member_of(summary_routing(input), "ruleChecks"), name);
    if (flag == nullptr || !flag->is_boolean()) return std::nullopt;
    return flag->get<bool>();
}

bool has_direct_domestic_rule(std::span<const json::Value> rules) {
    return std::any_of(rules.begin(), rules.end(), [](const json::Value& rule) {
        const std::string* tag = string_member(rule, "outboundTag");
        if (tag == nullptr || *tag != "direct") return false;
        return rule_covers_domain(rule, kDomesticSearchSampleDomain) || rule_has_domain(rule, "geosite:cn") ||
               rule_has_domain(rule, "geosite:geolocation-cn");
    });
}

}  // namespace pyrrox::diagnostic_evaluation
