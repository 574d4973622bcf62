#include "services/program_routing/rules/policy_hash.h"

#include <map>
#include <tuple>

#include "foundation/json/writer.h"
#include "foundation/sha256.h"
#include "foundation/unicode_case.h"

namespace pyrrox::program_routing {

namespace {

// Kind first; for directories the longer text first; then the lower-cased
// text byte by byte (std::string compares as unsigned bytes).
struct SelectorKey {
    int kind;
    std::size_t directory_length;
    std::string lowered;

    bool operator<(const SelectorKey& other) const {
        return std::tie(kind, other.directory_length, lowered) < std::tie(other.kind, directory_length, other.lowered);
    }
};

}  // namespace

std::vector<RuleSelector> collect_rule_selectors(const std::vector<ProgramRule>& rules) {
    std::map<SelectorKey, RuleSelector> selectors;
    auto insert = [&](const ProgramRule& rule, ProgramMatchKind kind, const std::string& value) {
        SelectorKey key{static_cast<int>(kind), kind == ProgramMatchKind::ExecutableDirectory ? value.size() : 0,
                        to_lower_full(value)};
        selectors.insert_or_assign(std::move(key), RuleSelector{rule.id, value, kind, rule.action});
    };
    for (const auto& rule : rules) {
        if (!rule.enabled) continue;
        insert(rule, rule.match_kind, rule.match_value);
        for (const auto& related : rule.related_executables) {
            if (rule.match_kind == ProgramMatchKind::ExecutableDirectory &&
                path_is_within_directory(related, rule.match_value)) {
                continue;
            }
            insert(rule, ProgramMatchKind::ExecutablePath, related);
        }
    }
    std::vector<RuleSelector> out;
    out.reserve(selectors.size());
    for (auto& [key, selector] : selectors) out.push_back(std::move(selector));
    return out;
}

std::string policy_document(const ProgramRoutingSettings& settings) {
    json::Value document = {{"compiler", 1}, {"enabled", settings.enabled}};
    if (settings.enabled) {
        json::Value selectors = json::Value::array();
        for (const auto& selector : collect_rule_selectors(settings.rules)) {
            selectors.push_back({{"action", json::enum_name(selector.action)},
                                 {"kind", json::enum_name(selector.kind)},
                                 {"value", to_lower_full(selector.value)}});
        }
        document["selectors"] = std::move(selectors);
        document["unmatchedAction"] = json::enum_name(settings.unmatched_action);
    }
    return json::to_compact(document);
}

std::string compute_policy_hash(const ProgramRoutingSettings& settings) {
    return sha256_hex(policy_document(settings));
}

}  // namespace pyrrox::program_routing
