// Switching program routing on and off on a staged TUN intent: the guard of
// the intent revision, the switch-on checks against the accepted target, the
// mode revision raised once per change, the gates only for switching on, the
// observation of the wish, and the journal brought along only for this intent.
#include "commands/program_routing/program_routing_mode.h"

#include <limits>

#include "program_routing_state_fixture.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/program_routing/rules/routing_observation.h"

namespace pyrrox::commands::program_routing::test {
namespace {

class ModeSwitch : public RoutingMachine {
protected:
    Result<void> wish(bool enabled, std::optional<std::uint64_t> required, std::uint64_t expected = kRoutingIntent) {
        return set_program_routing_mode_intent(enabled, expected, required, time_, time_);
    }
    // A saved revision of enabled or disabled rules, frozen and made the
    // control's target (the control only moves forward).
    ProgramPolicyTarget accept_revision(std::uint64_t revision, bool enabled) {
        advance_to(revision - 1);
        const SaveOutcome outcome = committed(settings_with(enabled, {"r" + std::to_string(revision) + ".exe"}), true);
        EXPECT_EQ(outcome.snapshot.revision, revision);
        auto accepted =
            accept_program_target(dir(), launched_, kRoutingIntent, *outcome.frozen_target, time_, time_);
        EXPECT_TRUE(accepted) << accepted.error();
        return *outcome.frozen_target;
    }
};

TEST_F(ModeSwitch, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        std::function<void()> stage;
        bool enabled;
        std::optional<std::uint64_t> required;
        std::uint64_t expected;
        std::string answer;  // empty: success
    };
    const std::vector<Case> cases = {
        {"an intent revision one behind", [this] { stage_tun(); }, false, std::nullopt,
         kRoutingIntent - 1, "program_rules_context_changed"},
        {"an intent revision one ahead", [this] { stage_tun(); }, true, 1, kRoutingIntent + 1,
         "program_rules_context_changed"},
        {"not wanted running", [this] { stage(false, ProxyType::Tun, launched_); }, true, 1,
         kRoutingIntent, ""},
        {"a proxy connection", [this] { stage(true, ProxyType::Proxy, launched_); }, false,
         std::nullopt, kRoutingIntent, "program_rules_requires_tun"},
        {"no target in force", [this] { stage(true, ProxyType::Tun, std::nullopt); }, false,
         std::nullopt, kRoutingIntent, "program_rules_hot_not_preloaded"},
        {"switching on without a required saved revision", [this] { stage_tun(); }, true, std::nullopt,
         kRoutingIntent, "program_rules_saved_target_not_accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.stage();
        auto r = wish(c.enabled, c.required, c.expected);
        if (c.answer.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.answer);
        }
        EXPECT_FALSE(fs::exists(control_path()));
    }
}

TEST_F(ModeSwitch, SwitchingOnNeedsTheRequiredRevisionAcceptedWithRoutingEnabled) {
    stage_tun();
    accept_revision(6, true);
    const std::string six = control_bytes();
    EXPECT_EQ(wish(true, 7).error(), "program_rules_saved_target_not_accepted");
    EXPECT_EQ(control_bytes(), six);
    ASSERT_TRUE(wish(false, std::nullopt));
    ASSERT_FALSE(control().desired_enabled);

    accept_revision(7, true);
    ASSERT_TRUE(wish(true, 7));
    EXPECT_TRUE(control().desired_enabled);
    accept_revision(8, true);
    EXPECT_TRUE(wish(true, 7)) << "a newer accepted revision passes too";

    const ProgramPolicyTarget disabled = accept_revision(9, false);
    EXPECT_FALSE(control().desired_enabled) << "accepting a disabled policy turns the mode off";
    const std::string off = control_bytes();
    EXPECT_EQ(wish(true, 9).error(), "program_rules_saved_target_not_accepted");
    EXPECT_EQ(control_bytes(), off);

    fs::remove(store::frozen_policy_path(dir(), disabled.policy_ref));
    EXPECT_EQ(wish(true, 9).error(), "program_rules_policy_missing");
    EXPECT_EQ(control_bytes(), off);
}

TEST_F(ModeSwitch, EachChangeRaisesTheModeRevisionOnceAndIsObserved) {
    stage_tun();
    auto observations = store::open_routing_observation_queue();
    ASSERT_TRUE(observations);
    ASSERT_TRUE(wish(true, 1));
    const store::Control on = control();
    ASSERT_TRUE(on.desired_enabled);
    const auto first = observations->try_receive();
    ASSERT_TRUE(first);

    ASSERT_TRUE(wish(false, std::nullopt));
    const store::Control off = control();
    EXPECT_FALSE(off.desired_enabled);
    EXPECT_EQ(off.mode_revision, on.mode_revision + 1);
    EXPECT_EQ(off.revision, on.revision + 1);
    auto observed = observations->try_receive();
    ASSERT_TRUE(observed);
    store::RoutingObservation expected;
    expected.phase = "mode-intent";
    expected.code = "accepted";
    expected.intent_revision = kRoutingIntent;
    expected.saved_revision = launched_.source_saved_revision;
    expected.mode_revision = off.mode_revision;
    expected.desired_enabled = false;
    expected.sequence = observed->sequence;
    expected.producer_pid = observed->producer_pid;
    expected.observed_at = observed->observed_at;
    expected.report_scope_generation = observed->report_scope_generation;
    EXPECT_EQ(*observed, expected) << "exactly its four values";

    const std::string bytes = control_bytes();
    ASSERT_TRUE(wish(false, std::nullopt));
    EXPECT_EQ(control_bytes(), bytes) << "the same wish again leaves the control as it is";
    EXPECT_EQ(control().mode_revision, off.mode_revision);
}

TEST_F(ModeSwitch, ModeRevisionAtItsLastValueIsRefused) {
    stage_tun();
    ASSERT_TRUE(wish(true, 1));
    store::Control at_end = control();
    at_end.mode_revision = std::numeric_limits<std::uint64_t>::max();
    {
        auto locked = store::lock_program_routing_dir(dir(), time_, time_);
        ASSERT_TRUE(locked);
        ASSERT_TRUE(store::write_acceptance_control(dir(), at_end));
    }
    const std::string bytes = control_bytes();
    EXPECT_EQ(wish(false, std::nullopt).error(), "program_rules_revision_overflow");
    EXPECT_EQ(control_bytes(), bytes);
}

TEST_F(ModeSwitch, OnlySwitchingOnWaitsForStartUpAndTheDiagnosticsGate) {
    stage_tun();
    ASSERT_TRUE(wish(true, 1));
    hold_diagnostics_gate();
    // A stale revision would be refused too: the gate answers before anything is read.
    EXPECT_EQ(run_program_routing_enable(kRoutingIntent - 1, 1, time_, time_).error(),
              "diagnostics_program_rules_locked");
    auto off = run_program_routing_disable(kRoutingIntent, time_, time_);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(control().desired_enabled);

    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;
    local_startup::engage_local_startup_gate();
    EXPECT_EQ(run_program_routing_enable(kRoutingIntent, 1, time_, time_).error(), "local_startup_not_ready");
    EXPECT_FALSE(control().desired_enabled);
    ASSERT_TRUE(run_program_routing_disable(kRoutingIntent, time_, time_));
}

TEST_F(ModeSwitch, TheJournalFollowsOnlyForTheIntentThePageSaw) {
    stage_tun();
    launch();
    ASSERT_TRUE(journal().desired_enabled);
    ASSERT_TRUE(wish(false, std::nullopt));
    EXPECT_FALSE(journal().desired_enabled);
    EXPECT_EQ(journal().mode_revision, control().mode_revision);

    // A newer intent with the same target in force: the control moves on, the
    // journal of the previous intent stays as the launch left it.
    stage(true, ProxyType::Tun, launched_, {}, kRoutingIntent + 1);
    const std::string previous = journal_bytes();
    ASSERT_TRUE(wish(true, 1, kRoutingIntent + 1));
    EXPECT_EQ(control().context_revision, kRoutingIntent + 1);
    EXPECT_TRUE(control().desired_enabled);
    EXPECT_EQ(journal_bytes(), previous);
}

TEST_F(ModeSwitch, AFailingJournalStepIsObservedAndTheViewStillAnswers) {
    stage_tun();
    launch();
    change_journal([](store::Journal& j) { j.revision = std::numeric_limits<std::uint64_t>::max() - 1; });
    auto observations = store::open_routing_observation_queue();
    ASSERT_TRUE(observations);
    auto view = run_program_routing_disable(kRoutingIntent, time_, time_);
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(control().desired_enabled);
    EXPECT_TRUE(journal().desired_enabled) << "the journal could not take the wish";
    ASSERT_TRUE(observations->try_receive());  // the wish
    auto failed = observations->try_receive();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->phase, "hot-error");
}

}  // namespace
}  // namespace pyrrox::commands::program_routing::test
