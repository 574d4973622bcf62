// Program-routing settings for the hot tests: enabled, unmatched programs
// direct, one executable-path rule per entry.
#pragma once

#include <string>
#include <vector>

#include "services/program_routing/rules/program_rules.h"

namespace pyrrox::program_routing_hot::testing_support {

// Builds a settings value from path and action pairs, so a test states just what differs between
// its rule sets. content_settings turns each RuleOf into an executable-path rule, in list order,
// and returns the validator's result.
struct RuleOf {
    std::string path;
    program_routing::ProgramRuleAction action;
};

inline program_routing::ProgramRoutingSettings content_settings(const std::vector<RuleOf>& rules) {
    program_routing::ProgramRoutingSettings settings{true, program_routing::ProgramRuleAction::Direct, {}};
    int n = 0;
    for (const auto& r : rules) {
        program_routing::ProgramRule rule;
        // The last digit is the rule's position, so appending a rule keeps the earlier ids; it
        // completes a twelve-digit group for positions 0 to 9.
        rule.id = "0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(n++);
        rule.enabled = true;
        rule.display_name = "app.exe";
        rule.match_kind = program_routing::ProgramMatchKind::ExecutablePath;
        rule.match_value = r.path;
        rule.action = r.action;
        settings.rules.push_back(rule);
    }
    return *program_routing::validate_program_routing_settings(settings);
}

}  // namespace pyrrox::program_routing_hot::testing_support
