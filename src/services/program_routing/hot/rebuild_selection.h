// The rebuild selection: once the new rules are published, the frozen
// connections whose program the old and the new rules route differently,
// because of a changed rule, are the ones the rounds close. Paths are
// compared as texts only (the kernel's paths are already in canonical form),
// folding the case of A to Z alone: where two differing letters outside
// ASCII could be one letter in two cases, the comparison refuses to guess,
// the connection is left alone and the rebuild's scope is marked limited.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/program_routing/rules/routing_observation.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::FlowIdentity;
using program_routing::Journal;
using program_routing::Path;
using program_routing::ProgramRoutingSettings;
using program_routing::ProgramRuleAction;
using program_routing::RoutingObservation;
using program_routing::RuleRebuild;
using program_routing::RuleSelector;

enum class PathComparison { equal, different, undecidable };

// A selector's text against a path: different when their character counts
// differ; otherwise character by character, ASCII letters folded, a definite
// difference anywhere winning over a pair that may differ only in case (a
// letter outside ASCII with the Lowercase or Uppercase property).
PathComparison compare_path_text(std::string_view value, std::string_view path);

enum class SelectorOutcome { matched, unmatched, undecidable };

struct SelectorMatch {
    SelectorOutcome outcome = SelectorOutcome::unmatched;
    ProgramRuleAction action = ProgramRuleAction::Direct;
    std::optional<std::string> rule_id;  // only when matched
};

// The first selector that decides the path (its whole text, its directory
// or its last component, by kind); unmatched gives `unmatched_action`.
SelectorMatch match_program_selectors(const std::vector<RuleSelector>& selectors, std::string_view path,
                                      ProgramRuleAction unmatched_action);

// Copies of the frozen flows, in their order, whose effective action differs
// between the old and the new rules where a changed rule decides one side
// (proxy counts as reject for UDP when the proxy carries no UDP).
std::vector<FlowIdentity> select_rebuild_flows(const ProgramRoutingSettings& before,
                                               const ProgramRoutingSettings& after,
                                               const std::vector<std::string>& changed_rule_ids,
                                               const std::vector<FlowIdentity>& frozen, bool udp_supported);

// With changed rules, whether some frozen flow's path cannot be decided
// against the old or the new selectors.
bool is_rebuild_scope_limited(const ProgramRoutingSettings& before, const ProgramRoutingSettings& after,
                              const std::vector<std::string>& changed_rule_ids,
                              const std::vector<FlowIdentity>& frozen);

// Writes the selection into the stored rebuild when it is still `rebuild` (by
// `batchId` and `target`) in the context of `journal`: the flows pending
// with their round ids, `matched`, `selected`, `attempted` when nothing was
// selected, a limited scope, the error from the capture's, and an empty
// `frozen` when the rebuild is complete at once. Gives the "rebuild-selection"
// observation to queue; nothing when the rebuild is gone.
Result<std::optional<RoutingObservation>> record_rebuild_selection(const Path& dir, const Journal& journal,
                                                                   const std::vector<FlowIdentity>& selected,
                                                                   const RuleRebuild& rebuild, bool scope_limited,
                                                                   Clock& clock = system_clock(),
                                                                   Sleeper& sleeper = real_sleeper());

// One selection step as the publisher drives it for the rebuild of `worker`
// (frozen, not yet selected; anything else is left alone): the still-current
// check (not current: nothing), both frozen policies (a failure writes
// nothing), the selection, the scope check, the recording and its
// observation queued.
Result<void> run_rebuild_selection_step(const Path& dir, const Journal& worker, Clock& clock = system_clock(),
                                        Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing_hot
