// The hand-over of a new saved revision to a running connection, on a staged
// runtime intent and the journal a TUN launch's rule source writes: nothing
// without a "tun" connection wanted; a control created from the intent's
// target; a save with no target in force observed and written into the
// journal's content error; a disabled policy switching the wanted mode off;
// two hand-overs in either order and at once ending on the higher revision.
#include "commands/program_routing/program_routing_hand_over.h"

#include <thread>

#include "commands/program_routing/program_routing_freeze.h"
#include "program_routing_save_fixture.h"
#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"

namespace pyrrox::commands::program_routing::test {
namespace {

namespace store = pyrrox::program_routing;
using runtime_state::ProxyType;

// The revision of each staged intent. `launch()` passes the same number, so the intent and the
// launched rule source belong together.
constexpr std::uint64_t kIntent = 7;

// Every test starts from one saved and frozen policy, `launched_`, which plays the policy a
// running connection was started with. Tests then stage an intent, save a newer revision and hand
// it over.
class HandOver : public SaveMachine {
protected:
    void SetUp() override {
        // The first save expects saved revision 0. `freeze_for_apply` makes the outcome carry a
        // frozen target, which the tests need as the launch target.
        SaveRequest first = request(settings_with(true, {"a.exe"}), 0);
        first.freeze_for_apply = true;
        auto outcome = commit(first);
        ASSERT_TRUE(outcome && outcome->frozen_target) << outcome.error();
        launched_ = *outcome->frozen_target;
    }
    void TearDown() override {
        // Only tests that called `launch()` have a source to stop. The token names the very source
        // this test started.
        if (source_) kernel_launch::stop_rule_source_if_current(source_->token);
    }

    // Saves without handing over, unlike `save`, so a test can call `hand_over_saved_revision`
    // itself and see its result.
    Result<SaveOutcome> commit(const SaveRequest& r) {
        return commit_program_routing_save(r, ProxyType::Tun, time_, time_);
    }
    // Reads the current revision for each save, so consecutive saves are never stale. It throws
    // because fatal assertions work only in functions returning void; the test framework reports
    // the exception as a failure.
    SaveOutcome committed(const ProgramRoutingSettings& settings) {
        auto outcome = commit(request(settings, current_revision()));
        if (!outcome) throw std::runtime_error(outcome.error());
        return std::move(outcome).value();
    }
    // Writes the intent that the hand-over reads. The folder must exist before the write. A null
    // `target` stands for a connection with no policy target in force. A failed assertion leaves
    // only this helper, not the calling test.
    void stage_intent(bool running, ProxyType type, std::optional<ProgramPolicyTarget> target) {
        auto paths = runtime_state_store::runtime_state_paths();
        ASSERT_TRUE(paths) << paths.error();
        ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(*paths));
        runtime_state::RuntimeIntentV2 intent;
        intent.revision = kIntent;
        intent.desired_running = running;
        intent.proxy_type = type;
        intent.program_policy_target = std::move(target);
        intent.updated_at = "2025-03-04T05:06:07+00:00";
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, intent));
    }
    // The journal and control a TUN launch of `launched_` writes.
    void launch() {
        // Starts the rule source for `launched_`; the binding is kept for `TearDown` to stop.
        auto source = kernel_launch::start_program_rule_source(launched_, kIntent, false, time_);
        ASSERT_TRUE(source) << source.error();
        source_ = std::move(source).value();
    }
    // Element 0 of the joined paths is the control file, element 1 the journal.
    fs::path control_path() const { return store::join_program_routing_control_paths(dir())[0]; }
    fs::path journal_path() const { return store::join_program_routing_control_paths(dir())[1]; }
    // The first star unwraps the read's result, the second the record in it, so this may be called
    // only once the file has been written. The same holds for `journal()`.
    store::Control control() { return **store::read_acceptance_control(dir()); }
    store::Journal journal() { return **store::read_hot_publication(dir()); }
    // Builds the target a hand-over should produce from the save's outcome alone. The policy's
    // reference is derived from the operation id, so whole targets can be compared without reading
    // the hand-over's files.
    ProgramPolicyTarget frozen_for(const SaveOutcome& outcome) {
        ProgramPolicyTarget target;
        target.policy_ref = store::policy_ref_for_operation(outcome.receipt.operation_id);
        target.policy_hash = outcome.snapshot.policy_hash;
        target.payload_hash = outcome.receipt.payload_hash;
        target.source_saved_revision = outcome.snapshot.revision;
        target.operation_id = outcome.receipt.operation_id;
        return target;
    }

    ProgramPolicyTarget launched_;
    std::optional<kernel_launch::ProgramRuleSourceBinding> source_;
};

TEST_F(HandOver, WithoutATunConnectionWantedNothingIsFrozenOrWritten) {
    // Each pair fails one half of the condition: TUN but not running, then running but not TUN.
    // Either half is enough to stop the hand-over.
    for (auto [running, type] : {std::pair{false, ProxyType::Tun}, std::pair{true, ProxyType::Proxy}}) {
        stage_intent(running, type, launched_);
        // The revision in the program's name gives the second pass rules that differ from the
        // first.
        const SaveOutcome outcome = committed(settings_with(true, {"b" + std::to_string(current_revision()) + ".exe"}));
        // Having nothing to do counts as success, not as an error.
        ASSERT_TRUE(hand_over_saved_revision(outcome, time_, time_));
        EXPECT_FALSE(fs::exists(
            store::frozen_policy_path(dir(), store::policy_ref_for_operation(outcome.receipt.operation_id))));
        EXPECT_FALSE(fs::exists(control_path()));
    }
}

TEST_F(HandOver, AControlIsCreatedFromTheIntentsTarget) {
    stage_intent(true, ProxyType::Tun, launched_);
    const SaveOutcome outcome = committed(settings_with(true, {"a.exe", "b.exe"}));
    ASSERT_TRUE(hand_over_saved_revision(outcome, time_, time_));
    const store::Control written = control();
    // The anchor stays on the launched policy while the target moves to the new save.
    EXPECT_EQ(written.anchor, launched_);
    EXPECT_EQ(written.anchor_ref, launched_.policy_ref);
    EXPECT_EQ(written.target, frozen_for(outcome));
    EXPECT_EQ(written.context_revision, kIntent);
    EXPECT_TRUE(written.desired_enabled);
    // `commit` alone leaves no frozen policy, as the test above shows, so this file was written by
    // the hand-over.
    EXPECT_TRUE(store::read_frozen_policy(dir(), written.target));
}

TEST_F(HandOver, ASaveReachesTheRunningJournalAndADisabledPolicyTurnsTheModeOff) {
    stage_intent(true, ProxyType::Tun, launched_);
    launch();
    const store::Control before = control();
    ASSERT_TRUE(before.desired_enabled);

    const SaveOutcome edit = committed(settings_with(true, {"a.exe", "b.exe"}));
    ASSERT_TRUE(hand_over_saved_revision(edit, time_, time_));
    EXPECT_EQ(control().target, frozen_for(edit));
    // A change of rules alone leaves the mode revision as it was; only switching the mode raises
    // it. From a start of m, this test sees m after the edit, m + 1 after switching off, and still
    // m + 1 after the enabled save.
    EXPECT_EQ(control().mode_revision, before.mode_revision);
    EXPECT_EQ(journal().accepted, frozen_for(edit)) << "the publisher's next target";

    const SaveOutcome off = committed(settings_with(false, {"a.exe", "b.exe"}));
    ASSERT_TRUE(hand_over_saved_revision(off, time_, time_));
    const store::Control after = control();
    EXPECT_EQ(after.target, frozen_for(off));
    EXPECT_FALSE(after.desired_enabled);
    EXPECT_EQ(after.mode_revision, before.mode_revision + 1);
    EXPECT_EQ(journal().accepted, frozen_for(off));
    EXPECT_FALSE(journal().desired_enabled);

    // Never switched back on by accepting an enabled policy.
    const SaveOutcome on = committed(settings_with(true, {"a.exe"}));
    // The hand-over succeeds and the enabled policy is accepted, yet the wanted mode stays off.
    ASSERT_TRUE(hand_over_saved_revision(on, time_, time_));
    EXPECT_FALSE(control().desired_enabled);
    EXPECT_EQ(control().mode_revision, before.mode_revision + 1);
}

TEST_F(HandOver, NoTargetInForceIsObservedAndBecomesTheJournalsContentError) {
    stage_intent(true, ProxyType::Tun, launched_);
    launch();
    // Opened before the error is recorded. `try_receive` does not wait, so the observation must
    // already be queued when the recording call returns.
    auto observations = store::open_routing_observation_queue();
    ASSERT_TRUE(observations);
    // Removes both places a target could come from: the control file and, with the next line, the
    // intent's own target. The journal stays, so there is somewhere to write the error.
    fs::remove(control_path());
    stage_intent(true, ProxyType::Tun, std::nullopt);
    const std::uint64_t journal_revision = journal().revision;

    const SaveOutcome outcome = committed(settings_with(true, {"a.exe", "c.exe"}));
    EXPECT_EQ(hand_over_saved_revision(outcome, time_, time_).error(), "program_rules_hot_not_preloaded");
    // The hand-over only returned its error; this separate call sends the observation and writes
    // the code into the journal.
    record_hand_over_error("program_rules_hot_not_preloaded", outcome.snapshot.revision, time_, time_);
    auto observed = observations->try_receive();
    ASSERT_TRUE(observed);
    EXPECT_EQ(observed->phase, "hot-error");
    EXPECT_EQ(observed->code, "hot-operation-limited");
    EXPECT_EQ(journal().content_error, "program_rules_hot_not_preloaded");
    // Exactly one step up: the error was written once.
    EXPECT_EQ(journal().revision, journal_revision + 1);
    EXPECT_FALSE(fs::exists(control_path()));

    // A journal that accepted this revision already is left alone.
    const std::string bytes = read_bytes(journal_path());
    // Uses the revision the journal was launched with and a different error code, so a write would
    // show. Comparing bytes catches any rewrite, not just a changed error.
    record_hand_over_error("program_rules_policy_missing", launched_.source_saved_revision, time_, time_);
    EXPECT_EQ(read_bytes(journal_path()), bytes);
}

TEST_F(HandOver, TheSaveItselfHandsOverAndKeepsItsAnswerWhenTheHandOverFails) {
    // With neither a control nor a target in the intent, the hand-over inside `save` has to fail.
    stage_intent(true, ProxyType::Tun, std::nullopt);
    auto outcome = save(request(settings_with(true, {"a.exe", "d.exe"}), current_revision()));
    ASSERT_TRUE(outcome) << "a failed hand-over never fails the save: " << outcome.error();
    EXPECT_FALSE(fs::exists(control_path()));

    // The same call with a target in the intent: now the save creates the control on its own.
    stage_intent(true, ProxyType::Tun, launched_);
    outcome = save(request(settings_with(true, {"a.exe", "e.exe"}), current_revision()));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(control().target, frozen_for(*outcome));
}

TEST_F(HandOver, TwoHandOversEndOnTheHigherSavedRevision) {
    stage_intent(true, ProxyType::Tun, launched_);
    launch();
    const SaveOutcome lower = committed(settings_with(true, {"a.exe", "f.exe"}));
    const SaveOutcome higher = committed(settings_with(true, {"a.exe", "g.exe"}));

    // The higher revision goes first on purpose. The late, lower one still returns success but
    // changes nothing.
    ASSERT_TRUE(hand_over_saved_revision(higher, time_, time_));
    ASSERT_TRUE(hand_over_saved_revision(lower, time_, time_));
    EXPECT_EQ(control().target, frozen_for(higher)) << "the control never goes back";
    EXPECT_EQ(journal().accepted, frozen_for(higher));

    // Both saves are finished before the threads start, so `fourth` is surely the higher revision
    // and only the hand-overs race.
    const SaveOutcome third = committed(settings_with(true, {"a.exe", "h.exe"}));
    const SaveOutcome fourth = committed(settings_with(true, {"a.exe", "i.exe"}));
    // The time arguments are left at their defaults here, so the threads do not share `time_`. The
    // checks are non-fatal because a fatal one would only leave the lambda.
    std::thread one([&] { EXPECT_TRUE(hand_over_saved_revision(fourth)); });
    std::thread two([&] { EXPECT_TRUE(hand_over_saved_revision(third)); });
    // Both threads must be done before the files are read. The result has to be the same whichever
    // hand-over came first.
    one.join();
    two.join();
    EXPECT_EQ(control().target, frozen_for(fourth));
    EXPECT_EQ(journal().accepted, frozen_for(fourth));
}

}  // namespace
}  // namespace pyrrox::commands::program_routing::test
