// What of a rule set decides routing: the ordered rule selectors, and the
// policy hash over them. Ids, titles, primary executables, disabled rules, the
// order of rules with distinct selectors and the letter case of paths do not
// enter it, so two rule sets with equal hashes route every flow the same way.
#pragma once

#include <string>
#include <vector>

#include "services/program_routing/rules/program_rules.h"

namespace pyrrox::program_routing {

// Flows of processes matching `value` (as written in the rule) take `action`.
struct RuleSelector {
    std::string rule_id;
    std::string value;
    ProgramMatchKind kind = ProgramMatchKind::ExecutablePath;
    ProgramRuleAction action = ProgramRuleAction::Direct;

    bool operator==(const RuleSelector&) const = default;
};

// The selectors of the enabled rules: each rule's own match and its related
// executables (those inside a directory rule's own directory are covered by
// it and give none). Ordered by kind (paths, directories, names), deeper
// directories first, then by the lower-cased value; candidates with equal
// keys are one selector, and the later rule in list order supplies its id,
// text and action.
std::vector<RuleSelector> collect_rule_selectors(const std::vector<ProgramRule>& rules);

// The canonical policy document: compact JSON, members in byte order;
// {"compiler":1,"enabled":false} for a disabled set, otherwise "compiler",
// "enabled", "selectors" (action, kind, lower-cased value) and "unmatchedAction".
std::string policy_document(const ProgramRoutingSettings& settings);

// SHA-256 of the policy document, 64 lowercase hexadecimal digits.
std::string compute_policy_hash(const ProgramRoutingSettings& settings);

}  // namespace pyrrox::program_routing
