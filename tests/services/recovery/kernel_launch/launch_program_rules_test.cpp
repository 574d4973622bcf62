// The program-rule steps of a TUN launch before the rule-source server: the
// intent's target at the expected revision, the disabled policy frozen when
// there is none and the node's UDP capability.
#include "services/recovery/kernel_launch/launch_program_rules.h"

#include <gtest/gtest.h>

#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/store.h"
#include "launch_test_support.h"

namespace pyrrox::kernel_launch {
namespace {

using runtime_state::ProgramRuleAction;

class LaunchProgramRules : public ::testing::Test {
protected:
    // Can be called several times in one test: the folder may exist already, and the new intent
    // replaces the one before.
    void write_intent(std::uint64_t revision, std::optional<ProgramPolicyTarget> target) {
        auto paths = runtime_state_store::runtime_state_paths();
        ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(*paths));
        runtime_state::RuntimeIntentV2 intent;
        intent.revision = revision;
        intent.program_policy_target = std::move(target);
        intent.updated_at = "2025-03-04T05:06:07+00:00";
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, intent));
    }

    // Not named in the tests, but it has to live as long as they run, since the state files are
    // written on the machine it sets up.
    testing::TempMachine machine_;
};

TEST_F(LaunchProgramRules, IntentTargetOnlyForTunAtTheExpectedRevision) {
    auto frozen = freeze_disabled_program_policy();
    ASSERT_TRUE(frozen) << frozen.error();
    write_intent(5, *frozen);

    // `target` is both the argument handed in and the result expected back. A null `error` means
    // that the call must succeed.
    struct Case {
        const char* name;
        std::uint64_t expected;
        bool tun;
        std::optional<ProgramPolicyTarget> target;
        const char* error;
    };
    // The file holds revision 5. Expecting 6 without TUN, or 0 with it, does not match that and
    // still succeeds, because no comparison is made; expecting 4 with TUN is compared and refused.
    const Case cases[] = {
        {"proxy mode reads nothing", 6, false, std::nullopt, nullptr},
        {"revision 0 reads nothing", 0, true, std::nullopt, nullptr},
        {"current intent", 5, true, *frozen, nullptr},
        {"intent moved on", 4, true, std::nullopt, "runtime_intent_revision_stale:program policy changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = read_intent_program_policy_target(c.expected, c.tun, c.target);
        if (c.error) {
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error(), c.error);
        } else {
            ASSERT_TRUE(target) << target.error();
            EXPECT_EQ(*target, c.target);
        }
    }
}

// The intent file can be rewritten at the same revision after the caller's
// boundary check: the launch serves the target that was checked and never
// one whose reference the file now holds (a URN or braced form that would
// reach the policy file's name, or a path).
TEST_F(LaunchProgramRules, TheLaunchServesTheCheckedTargetWhateverTheIntentFileNowHolds) {
    auto checked = freeze_disabled_program_policy();
    ASSERT_TRUE(checked) << checked.error();
    const runtime_state::ProxyNode node = test::vless_request(443, runtime_state::ProxyType::Tun).nodes.front();
    struct Case {
        const char* name;
        std::string policy_ref;
    };
    // The first two name the checked UUID in another spelling, the third is no UUID. Each is
    // stored at revision 5, so the revision check passes and only the choice of target is tested.
    const Case cases[] = {
        {"URN form", "urn:uuid:" + checked->policy_ref},
        {"braced form", "{" + checked->policy_ref + "}"},
        {"a path", "..\\..\\..\\Windows\\System32\\config\\SAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the reference differs; the hashes stay those of the checked target.
        ProgramPolicyTarget rewritten = *checked;
        rewritten.policy_ref = c.policy_ref;
        write_intent(5, rewritten);

        auto target = read_intent_program_policy_target(5, true, *checked);
        ASSERT_TRUE(target) << target.error();
        EXPECT_EQ(*target, *checked);

        auto rules = prepare_launch_program_rules(5, *checked, node);
        ASSERT_TRUE(rules) << rules.error();
        // The binding carries the checked target, so the settings read through it are those frozen
        // at the start: disabled, direct and without rules.
        EXPECT_EQ(rules->binding().target, *checked);
        EXPECT_EQ(rules->frozen_settings(),
                  (program_routing::ProgramRoutingSettings{false, ProgramRuleAction::Direct, {}}));
    }
    // The revision is still the file's to say.
    write_intent(6, *checked);
    // The target is the right one, but the file is now at 6 while the launch expects 5.
    EXPECT_EQ(prepare_launch_program_rules(5, *checked, node).error(), std::string(kProgramPolicyStale));
}

TEST_F(LaunchProgramRules, DisabledPolicyIsFrozenAfreshEachTime) {
    auto first = freeze_disabled_program_policy();
    auto second = freeze_disabled_program_policy();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->source_saved_revision, 0u);
    // Each freeze gets a reference of its own, while the hash follows the content and is equal for
    // equal policies. Compare hashes, not references, to tell whether two policies say the same.
    EXPECT_NE(first->policy_ref, second->policy_ref);
    EXPECT_EQ(first->policy_hash, second->policy_hash);

    // Only the target is filled in: reading the frozen policy does not depend on the token.
    ProgramRuleSourceBinding binding;
    binding.target = *first;
    auto settings = read_launch_frozen_policy(binding);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, (program_routing::ProgramRoutingSettings{false, ProgramRuleAction::Direct, {}}));
}

TEST_F(LaunchProgramRules, NodeUdpCapabilityAndParserFailure) {
    runtime_state::ProxyNode node = test::vless_request(443, runtime_state::ProxyType::Tun).nodes.front();
    EXPECT_EQ(probe_node_udp_support(node).value(), false);
    // The link stays the same, so the changed answer comes from this flag alone.
    node.udp_supported = true;
    EXPECT_EQ(probe_node_udp_support(node).value(), true);
    // The flag is still true, yet a link that cannot be parsed gives an error instead of an
    // answer.
    node.url = "vless://not a link";
    EXPECT_FALSE(probe_node_udp_support(node));
}

}  // namespace
}  // namespace pyrrox::kernel_launch
