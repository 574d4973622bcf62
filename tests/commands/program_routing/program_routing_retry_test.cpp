// The retry on a staged TUN intent and the journal a launch's rule source
// writes: nothing without a "tun" connection wanted; the control's own target
// accepted again or the saved revision frozen under the id derived from the
// rules; a lost control recreated from the journal of the running kernel,
// refused when the journal moved on, and a failure of either of its writes
// leaving no control beside the journal; the journal's errors cleared and its
// clean-up and rebuild armed again, an already clean journal left unwritten.
#include "commands/program_routing/program_routing_retry.h"

#include <limits>

#include "foundation/sha256.h"
#include "program_routing_state_fixture.h"
#include "platform/sim/faults.h"
#include "support/sim_network.h"

namespace pyrrox::commands::program_routing::test {
namespace {

std::size_t policy_count(const fs::path& dir) {
    std::size_t n = 0;
    if (!fs::exists(dir / "policies")) return 0;
    for (const auto& entry : fs::directory_iterator(dir / "policies")) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

store::FlowIdentity flow(const std::string& id) {
    store::FlowIdentity f;
    f.id = id;
    f.process_path = R"(C:\Apps\a.exe)";
    f.started_at = "2025-03-04T05:06:10+00:00";
    f.network = "tcp";
    return f;
}

class Retry : public RoutingMachine {
protected:
    Result<void> retry() { return retry_program_routing_chain(time_, time_); }
    // The journal of the running kernel with its mode confirmed, and no control.
    void lose_control_of_running_kernel() {
        stage_tun();
        launch();
        run_kernel();
        change_journal([](store::Journal& j) {
            j.confirmed_enabled = j.desired_enabled;
            j.confirmed_mode_revision = j.mode_revision;
        });
        fs::remove(control_path());
    }
    ProgramPolicyTarget retry_target_for_saved() {
        const SavedSnapshot saved = *read_saved_snapshot();
        ProgramPolicyTarget target;
        target.operation_id = retry_operation_id(saved);
        target.policy_ref = store::policy_ref_for_operation(target.operation_id);
        target.policy_hash = saved.policy_hash;
        target.payload_hash = *store::compute_settings_payload_hash(saved.settings);
        target.source_saved_revision = saved.revision;
        return target;
    }
};

TEST(RetryOperationId, IsTheVersionFiveIdOfTheRevisionAndTheSettingsDigest) {
    SavedSnapshot saved;
    saved.revision = 3;
    // uuid5(NAMESPACE_OID, "program-rule-retry:3:" + sha256 of
    // {"enabled":false,"unmatchedAction":"direct","rules":[]}).
    EXPECT_EQ(retry_operation_id(saved), "8701e355-3ac7-5593-ad8e-dddb40565725");
    saved.revision = 4;
    EXPECT_NE(retry_operation_id(saved), "8701e355-3ac7-5593-ad8e-dddb40565725");
}

TEST_F(Retry, WithoutATunConnectionWantedNothingIsWritten) {
    launch();
    committed(settings_with(true, {"a.exe", "b.exe"}));
    const std::string control = control_bytes(), journal = journal_bytes();
    const std::size_t policies = policy_count(dir());
    for (auto [running, type] : {std::pair{false, ProxyType::Tun}, std::pair{true, ProxyType::Proxy}}) {
        stage(running, type, launched_);
        auto r = retry();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(control_bytes(), control);
        EXPECT_EQ(journal_bytes(), journal);
        EXPECT_EQ(policy_count(dir()), policies);
    }
}

TEST_F(Retry, TheControlsTargetOnTheSavedRulesIsAcceptedAgain) {
    stage_tun();
    launch();
    const std::size_t policies = policy_count(dir());
    auto r = retry();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(policy_count(dir()), policies) << "no new freeze";
    EXPECT_EQ(control().target, launched_);
    EXPECT_EQ(journal().accepted, launched_);
}

TEST_F(Retry, AnOlderTargetGivesAFreezeUnderTheRetryIdTheSameEachTime) {
    stage_tun();
    launch();
    committed(settings_with(true, {"a.exe", "b.exe"}));
    ASSERT_TRUE(retry());
    const ProgramPolicyTarget expected = retry_target_for_saved();
    EXPECT_EQ(control().target, expected);
    EXPECT_EQ(journal().accepted, expected);
    const std::size_t policies = policy_count(dir());

    ASSERT_TRUE(retry());
    EXPECT_EQ(control().target, expected);
    EXPECT_EQ(policy_count(dir()), policies) << "the second retry reuses the same policy";

    fs::remove(store::frozen_policy_path(dir(), expected.policy_ref));
    auto again = retry();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(store::read_frozen_policy(dir(), expected)) << "frozen again";
    EXPECT_EQ(control().target, expected);
}

TEST_F(Retry, AnIntentThatMovesDuringTheRetryStopsItBeforeTheAcceptance) {
    stage_tun();
    launch();
    committed(settings_with(true, {"a.exe", "m.exe"}));
    const ProgramPolicyTarget frozen = retry_target_for_saved();
    // The next connect takes over while the saved revision is being frozen.
    auto hook = platform::sim::add_change_hook(
        pyrrox::testing::fault("CreateFileW", platform::sim::FaultKind::ChangeBefore, 0,
                               store::frozen_policy_path(dir(), frozen.policy_ref).string()),
        [&] { stage(true, ProxyType::Tun, launched_, {}, kRoutingIntent + 1); });
    ASSERT_TRUE(hook) << hook.error();
    const std::string control = control_bytes(), journal_before = journal_bytes();
    EXPECT_EQ(retry().error(), "program_rules_context_changed");
    EXPECT_TRUE(store::read_frozen_policy(dir(), frozen)) << "the freeze stays";
    EXPECT_EQ(control_bytes(), control);
    EXPECT_EQ(journal_bytes(), journal_before);
}

TEST_F(Retry, ALostControlIsRecreatedFromTheJournalOfTheRunningKernel) {
    lose_control_of_running_kernel();
    const store::Journal before = journal();
    ASSERT_TRUE(before.confirmed_enabled);

    auto adopted = adopt_journal_acceptance(dir(), before, launched_, launched_, time_, time_);
    ASSERT_TRUE(adopted) << adopted.error();
    const store::Control written = control();
    EXPECT_EQ(*adopted, written);
    EXPECT_EQ(written.revision, 1u);
    EXPECT_EQ(written.schema_version, 1u);
    EXPECT_EQ(written.anchor, launched_);
    EXPECT_EQ(written.anchor_ref, launched_.policy_ref);
    EXPECT_EQ(written.target, launched_);
    EXPECT_EQ(written.context_revision, kRoutingIntent);
    EXPECT_EQ(written.desired_enabled, before.desired_enabled);
    EXPECT_EQ(written.mode_revision, before.mode_revision);
    EXPECT_FALSE(written.confirmed);
    const store::Journal after = journal();
    EXPECT_FALSE(after.confirmed_enabled);
    EXPECT_EQ(after.confirmed_mode_revision, 0u);
    EXPECT_EQ(after.revision, before.revision + 1);

    // A control found under the locks is answered as it is.
    const std::string control = control_bytes(), journal_now = journal_bytes();
    auto found = adopt_journal_acceptance(dir(), after, launched_, launched_, time_, time_);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, written);
    EXPECT_EQ(control_bytes(), control);
    EXPECT_EQ(journal_bytes(), journal_now);

    // A disabled retry target turns the journal's wish off, one mode later.
    const SaveOutcome off = committed(settings_with(false, {"a.exe"}), true);
    fs::remove(control_path());
    auto disabled = adopt_journal_acceptance(dir(), journal(), launched_, *off.frozen_target, time_, time_);
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_FALSE(disabled->desired_enabled);
    EXPECT_EQ(disabled->mode_revision, after.mode_revision + 1);
    EXPECT_EQ(disabled->target, *off.frozen_target);
}

TEST_F(Retry, TheRetryItselfRecreatesALostControlAndAcceptsTheSavedRevision) {
    lose_control_of_running_kernel();
    committed(settings_with(true, {"a.exe", "c.exe"}));
    auto r = retry();
    ASSERT_TRUE(r) << r.error();
    const store::Control written = control();
    EXPECT_EQ(written.anchor, launched_);
    EXPECT_EQ(written.context_revision, kRoutingIntent);
    EXPECT_EQ(written.target, retry_target_for_saved());
    EXPECT_EQ(journal().accepted, retry_target_for_saved());
}

TEST_F(Retry, AJournalThatMovedOnSinceItWasLoadedIsNotAdopted) {
    lose_control_of_running_kernel();
    const store::Journal loaded = journal();
    struct Case {
        const char* what;
        std::function<void(store::Journal&)> change;
    };
    const std::vector<Case> cases = {
        {"another instance", [](store::Journal& j) { j.instance = "0d2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c"; }},
        {"another accepted target", [](store::Journal& j) { j.accepted.operation_id = "changed"; }},
        {"another mode revision", [](store::Journal& j) { ++j.mode_revision; }},
        {"another wish", [](store::Journal& j) { j.desired_enabled = !j.desired_enabled; }},
        {"another context revision", [](store::Journal& j) { ++j.context_revision; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        change_journal(c.change);
        const std::string stored = journal_bytes();
        auto r = adopt_journal_acceptance(dir(), loaded, launched_, launched_, time_, time_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "program_rules_context_changed");
        EXPECT_FALSE(fs::exists(control_path()));
        EXPECT_EQ(journal_bytes(), stored);
        auto restored = loaded;
        change_journal([&](store::Journal& j) {
            const std::uint64_t revision = j.revision;
            j = restored;
            j.revision = revision;
        });
    }

    ProgramPolicyTarget other_anchor = launched_;
    other_anchor.policy_ref = "0f0e0d0c-0b0a-5908-8706-050403020100";
    EXPECT_EQ(adopt_journal_acceptance(dir(), journal(), other_anchor, launched_, time_, time_).error(),
              "program_rules_context_changed");
    kernel_->stop();
    EXPECT_EQ(adopt_journal_acceptance(dir(), journal(), launched_, launched_, time_, time_).error(),
              "program_rules_core_observation_limited");
    EXPECT_FALSE(fs::exists(control_path()));
}

TEST_F(Retry, AFailedWriteOfTheAdoptionLeavesNoControlBesideTheJournalAndTheNextRetryAdopts) {
    lose_control_of_running_kernel();
    const auto write_fault = [](const fs::path& path) {
        return pyrrox::testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 5, path.string());
    };
    struct Case {
        const char* what;
        std::vector<platform::sim::FaultSpec> faults;
        const char* error;
        bool journal_restored;
    };
    const std::vector<Case> cases = {
        {"the journal write", {write_fault(journal_path()).nth(1)}, "program_rules_journal_write_failed", true},
        {"the control write", {write_fault(control_path()).nth(1)}, "program_rules_acceptance_write_failed", true},
        {"the control write and the journal's restore",
         {write_fault(control_path()).nth(1), write_fault(journal_path()).nth(2)},
         "program_rules_acceptance_write_failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        change_journal([](store::Journal& j) {
            j.confirmed_enabled = j.desired_enabled;
            j.confirmed_mode_revision = j.mode_revision;
        });
        fs::remove(control_path());
        const store::Journal before = journal();
        for (const auto& f : c.faults) pyrrox::testing::inject_fault(f);

        auto failed = retry();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        auto stored = store::read_acceptance_control(dir());
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_FALSE(*stored) << "no control beside a journal that was not adopted";
        store::Journal expected = before;
        if (!c.journal_restored) {
            expected.confirmed_enabled.reset();
            expected.confirmed_mode_revision = 0;
            ++expected.revision;
        }
        EXPECT_EQ(journal().serialize(), expected.serialize());
        ASSERT_TRUE(platform::sim::clear_faults());

        auto adopted = retry();
        ASSERT_TRUE(adopted) << adopted.error();
        const store::Control written = control();
        EXPECT_EQ(written.anchor, launched_);
        EXPECT_EQ(written.context_revision, kRoutingIntent);
        EXPECT_EQ(written.target, retry_target_for_saved());
        const store::Journal after = journal();
        EXPECT_EQ(after.accepted, retry_target_for_saved());
        EXPECT_FALSE(after.confirmed_enabled) << "the lost control's confirmation is cleared";
        EXPECT_EQ(after.confirmed_mode_revision, 0u);
    }
}

TEST_F(Retry, TheResetClearsErrorsAndArmsTheCleanUpAndTheRebuildAgain) {
    stage_tun();
    launch();
    const std::string clean = journal_bytes();
    auto none = reset_journal_for_retry(kRoutingIntent, launched_, time_, time_);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(journal_bytes(), clean) << "an already clean journal is not written";

    EXPECT_EQ(reset_journal_for_retry(kRoutingIntent + 1, launched_, time_, time_).error(),
              "program_rules_context_changed");
    ProgramPolicyTarget other = launched_;
    other.source_saved_revision += 1;
    EXPECT_EQ(reset_journal_for_retry(kRoutingIntent, other, time_, time_).error(), "program_rules_context_changed");

    change_journal([](store::Journal& j) {
        j.content_error = "program_rules_policy_missing";
        j.mode_error = "program_rules_api_failed";
        j.source_error = "program_rules_read_failed";
        j.cleanup.ids = {"c1", "c2"};
        j.cleanup.attempted = true;
        j.cleanup.limited = true;
        j.cleanup.capture_limited = false;
        j.cleanup.rounds = 2;
        j.cleanup.round_ids = {"c1"};
    });
    const std::uint64_t revision = journal().revision;
    none = reset_journal_for_retry(kRoutingIntent, launched_, time_, time_);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << "no rebuild, no observation";
    store::Journal reset = journal();
    EXPECT_EQ(reset.revision, revision + 1);
    EXPECT_FALSE(reset.content_error || reset.mode_error || reset.source_error);
    EXPECT_FALSE(reset.cleanup.attempted);
    EXPECT_FALSE(reset.cleanup.limited);
    EXPECT_EQ(reset.cleanup.rounds, 0);
    EXPECT_TRUE(reset.cleanup.round_ids.empty());
    EXPECT_EQ(reset.cleanup.ids, (std::vector<std::string>{"c1", "c2"}));

    run_kernel();
    change_journal([&](store::Journal& j) {
        store::RuleRebuild rebuild;
        rebuild.batch_id = "batch-1";
        rebuild.baseline = launched_;
        rebuild.baseline.source_saved_revision = 0;
        rebuild.target = launched_;
        rebuild.mode_revision = j.mode_revision;
        rebuild.frozen = {flow("f1"), flow("f2"), flow("f3"), flow("f4")};
        rebuild.pending = {flow("f1"), flow("f3"), flow("f4")};
        rebuild.round_ids = {"f1"};
        rebuild.selected = true;
        rebuild.attempted = true;
        rebuild.capture_error = "program_rules_rebuild_snapshot_limited";
        rebuild.matched = 4;
        rebuild.closed = 1;
        rebuild.skipped = 0;
        j.rebuild = rebuild;
    });
    const store::Journal with_rebuild = journal();
    auto observed = reset_journal_for_retry(kRoutingIntent, launched_, time_, time_);
    ASSERT_TRUE(observed) << observed.error();
    ASSERT_TRUE(*observed);
    const store::Journal after_reset = journal();
    ASSERT_TRUE(after_reset.rebuild);
    const store::RuleRebuild& rebuilt = *after_reset.rebuild;
    EXPECT_EQ(rebuilt.round_ids, (std::vector<std::string>{"f1", "f3", "f4"}));
    EXPECT_EQ(rebuilt.error, "program_rules_rebuild_snapshot_limited");
    EXPECT_FALSE(rebuilt.attempted);

    store::RoutingObservation expected;
    expected.phase = "rebuild-retry";
    expected.code = "retry-accepted";
    expected.intent_revision = kRoutingIntent;
    expected.saved_revision = launched_.source_saved_revision;
    if (with_rebuild.applied) expected.applied_saved_revision = with_rebuild.applied->target.source_saved_revision;
    expected.mode_revision = with_rebuild.mode_revision;
    expected.confirmed_mode_revision = with_rebuild.confirmed_mode_revision;
    expected.baseline_saved_revision = 0;
    expected.batch_key = "sha256:" + sha256_hex("batch-1");
    expected.round_remaining = 3;
    expected.core_pid = with_rebuild.core->core_pid;
    expected.frozen_flows = 4;
    expected.selected_flows = 4;
    expected.closed_flows = 1;
    expected.skipped_flows = 0;
    expected.pending_flows = 3;
    expected.api_port = with_rebuild.api_port;
    expected.desired_enabled = with_rebuild.desired_enabled;
    expected.confirmed_enabled = with_rebuild.confirmed_enabled;
    expected.limited = true;
    EXPECT_EQ(**observed, expected);
}

}  // namespace
}  // namespace pyrrox::commands::program_routing::test
