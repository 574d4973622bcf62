#include "services/kernel/routing_rules/routing_rule_bundle.h"

#include "services/kernel/routing_rules/rule_strings.h"
#include "vocabulary/text.h"

namespace pyrrox::routing_rules {

namespace {

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += ',';
        out += piece;
    }
    return out;
}

std::vector<std::string> sources(const std::vector<KeptEntry>& kept) {
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (const auto& entry : kept) out.push_back(entry.source);
    return out;
}

}  // namespace

json::Read<std::vector<KernelRoutingRule>> read_kernel_routing_rules(json::TextReader& reader) {
    return KernelRoutingRule::deserialize_list(reader);
}

NormalizedBundle normalize_routing_rule_bundle(RoutingRuleBundle bundle) {
    NormalizedBundle out;
    out.bundle.version = std::move(bundle.version);
    out.bundle.updated_at = std::move(bundle.updated_at);
    for (auto& rule : bundle.rules) {
        rule.id = std::string(text::trim(rule.id));
        std::vector<std::string> domain;
        domain.reserve(rule.domain.size());
        for (const auto& entry : rule.domain) {
            std::string normal = normalize_domain_rule(entry);
            if (!normal.empty()) domain.push_back(std::move(normal));
        }
        rule.domain = normalize_rule_values(std::move(domain));
        rule.ip = normalize_rule_values(std::move(rule.ip));
        rule.port = trimmed_or_absent(rule.port);
        rule.network = trimmed_or_absent(rule.network);
        if (!rule.enabled || (rule.domain.empty() && rule.ip.empty() && !rule.port && !rule.network)) continue;

        CheckedConditions checked = check_rule_conditions(rule.domain, rule.ip, rule.port, rule.network, nullptr);
        append_rule_drops(out.drops, checked, rule.id, std::nullopt);
        if (!checked.usable()) continue;
        rule.domain = sources(checked.domain);
        rule.ip = sources(checked.ip);
        if (checked.port && !checked.port->refused.empty()) rule.port = join(checked.port->kept);
        out.bundle.rules.push_back(std::move(rule));
    }
    return out;
}

}  // namespace pyrrox::routing_rules
