// The whole-set checks of program-routing settings; settings with rules are
// refused until the per-rule checks exist.
#include "services/program_routing/program_rules.h"

#include <gtest/gtest.h>

namespace pyrrox::program_routing {
namespace {

// The added rules are default-constructed, so with a count above zero only the number of rules
// matters to the cases, not their content.
ProgramRoutingSettings with_rules(std::size_t count, ProgramRuleAction unmatched) {
    ProgramRoutingSettings s;
    s.enabled = true;
    s.unmatched_action = unmatched;
    s.rules.resize(count);
    return s;
}

TEST(ProgramRoutingSettings, WholeSetChecksComeFirstAndRulesAreNotYetAccepted) {
    // The order of the checks shows in the pair 501 and 500: 501 rules fail the limit on the whole
    // set, while 500 pass it and get as far as the refusal of rules. Reject is no valid action for
    // unmatched programs, even with no rules at all.
    const std::vector<std::tuple<std::size_t, ProgramRuleAction, std::string>> cases{
        {0, ProgramRuleAction::Direct, ""},
        {0, ProgramRuleAction::Proxy, ""},
        {0, ProgramRuleAction::Reject, "program_rules_invalid_settings"},
        {501, ProgramRuleAction::Direct, "program_rules_invalid_settings"},
        {500, ProgramRuleAction::Direct, "program routing rules are not available in this build"},
        {1, ProgramRuleAction::Proxy, "program routing rules are not available in this build"},
    };
    for (const auto& [count, unmatched, failure] : cases) {
        auto settings = with_rules(count, unmatched);
        auto out = validate_program_routing_settings(settings);
        if (failure.empty()) {
            ASSERT_TRUE(out) << out.error();
            // Accepted settings without rules come back unchanged.
            EXPECT_EQ(*out, settings);
        } else {
            ASSERT_FALSE(out) << count;
            EXPECT_EQ(out.error(), failure) << count;
        }
    }
}

}  // namespace
}  // namespace pyrrox::program_routing
