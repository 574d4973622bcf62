// The condensed status of the hot application over journals written to a
// temporary machine: its phase and code rows, the clean-up and rebuild words,
// the load receipt, the acceptance control laid over the journal (or
// ignored), the outcomes without a journal of the state's intent, and the
// readers' failures passed on.
#include "services/program_routing/rules/hot_status.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "services/program_routing/rules/hot_status_fixture.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing {
namespace {

using namespace std::chrono_literals;
using test::HotStatusMachine;
namespace code = program_rules_code;

// The tests change journal_, state_ and time_ in memory and then ask status() for the outcome, so
// a row needs no write of its own. The result has two layers, an error text or an optional status,
// and this class adds the unwrapping of both for tests that expect a status to be there.
class HotStatus : public HotStatusMachine {
protected:
    // Returns by value, so it cannot use the ASSERT macros, which need a void function. A failure
    // is recorded without stopping the test and a default status is returned, so the caller's
    // later expectations run on plain defaults instead of dereferencing nothing.
    ProgramRulesStatus expect_status() {
        auto s = status();
        if (!s) {
            ADD_FAILURE() << s.error();
            return {};
        }
        // A result without an error may still be empty, which means that there is no journal to
        // tell about. That is a valid answer elsewhere, but a failure for callers of this helper.
        if (!*s) {
            ADD_FAILURE() << "no status";
            return {};
        }
        return **s;
    }
};

TEST_F(HotStatus, AJournalWhoseRulesReachedTheKernelIsAppliedWithItsReceipt) {
    const ProgramRulesStatus s = expect_status();
    EXPECT_TRUE(s.available) << "a live helper process as the kernel is current";
    EXPECT_EQ(s.phase, "applied");
    EXPECT_EQ(s.instance, test::kStatusInstance);
    EXPECT_EQ(s.state_revision, 12u);
    // No acceptance control was written in this test, and zero is how the status says that none
    // was laid over the journal.
    EXPECT_EQ(s.control_revision, 0u);
    EXPECT_TRUE(s.content_ready);
    EXPECT_EQ(s.content_hash, journal_.applied->content_hash);
    EXPECT_EQ(s.last_whole_saved_revision, 4u);
    EXPECT_EQ(s.stage, std::nullopt);
    EXPECT_FALSE(s.partial);
    EXPECT_EQ(s.queued_revision, std::nullopt);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_EQ(s.cleanup_state, "complete");
    EXPECT_FALSE(s.cleanup_pending);
    EXPECT_EQ(s.accepted, applied_);
    EXPECT_EQ(s.rule_rebuild, std::nullopt);

    // Asserted and not merely expected, because the comparison at the end dereferences it.
    ASSERT_TRUE(s.receipt);
    // The expected receipt starts as a copy of the kernel's own receipt in the journal, so each
    // field not overwritten below must come through unchanged. The overwritten ones are taken from
    // the applied target and the policy.
    runtime_state::ProgramPolicyReceipt expected = *journal_.core;
    expected.target = applied_;
    expected.loaded_at = std::string(test::kStatusAppliedAt);
    expected.enabled = true;
    expected.enabled_rule_count = 1;  // the disabled rule is not counted
    expected.unmatched_action = ProgramRuleAction::Proxy;
    expected.evidence_kind = "official-conditional-etag+mode-readback";
    EXPECT_EQ(*s.receipt, expected);
}

// Each row makes one change to a journal that would read as applied and names the phase, the error
// code and the availability that follow. Rows that combine two causes fix their precedence: a core
// that is not current gives unavailable even when an error or an overdue delivery would otherwise
// give limited, and the error is still reported.
TEST_F(HotStatus, PhaseAndCodeRows) {
    const std::string pending_load(code::load_confirmation_pending.name());
    const std::string pending_delivery(code::acceptance_delivery_pending.name());
    using runtime_state::ProxyType;
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* phase;
        std::optional<std::string> error;
        // Defaults to true, so only the rows in which the core is not current spell it out.
        bool available = true;
    };
    const std::vector<Case> cases = {
        {"an error text with the core current",
         [this] { journal_.content_error = "program_rules_compile_failed"; }, "limited",
         "program_rules_compile_failed"},
        {"an error text with the core not current",
         [this] {
             journal_.mode_error = "program_rules_mode_unknown";
             // Same kind of error as in the row before, but the inactive session turns the phase
             // from limited to unavailable while the error text stays.
             state_.session_active = false;
         },
         "unavailable", "program_rules_mode_unknown", false},
        {"a slot unacknowledged for 15.9 s",
         [this] {
             // One unacknowledged slot is enough to leave the applied phase. At 15.9 s the wait
             // still counts as normal and carries no code.
             journal_.proxy.acknowledged = false;
             time_.advance(15900ms);
         },
         "updating", std::nullopt},
        {"a slot unacknowledged for 16 s",
         [this] {
             journal_.proxy.acknowledged = false;
             // The limit is inclusive: an age of exactly 16 s already turns updating into limited
             // and adds the pending load code.
             time_.advance(16s);
         },
         "limited", pending_load},
        {"an unacknowledged slot published at a time that does not parse",
         [this] {
             journal_.blocked.acknowledged = false;
             // Without a readable time the slot has no age, so even an hour on the clock does not
             // make it overdue. The row uses the blocked slot, which shows that both slots are
             // looked at.
             journal_.blocked.published_at = "yesterday";
             time_.advance(1h);
         },
         "updating", std::nullopt},
        {"a changed acceptance written 15 s ago",
         [this] { accept(control_for(next_, 15s)); }, "updating", std::nullopt},
        {"a changed acceptance written 16 s ago",
         [this] { accept(control_for(next_, 16s)); }, "limited", pending_delivery},
        {"a changed acceptance undelivered with the core not current",
         [this] {
             // At 30 s the delivery is past the 16 s limit, so its code is set, yet the inactive
             // session decides the phase.
             accept(control_for(next_, 30s));
             state_.session_active = false;
         },
         "unavailable", pending_delivery, false},
        {"an acceptance of the applied target, however old",
         [this] { accept(control_for(applied_, 1h)); }, "applied", std::nullopt},
        {"the connection type proxy", [this] { state_.proxy_type = ProxyType::Proxy; }, "unavailable",
         std::nullopt, false},
        {"a kernel process started since it loaded the rules",
         [this] {
             // The helper process cannot be given another start time, so the recorded one is moved
             // by one unit instead. The pid still matches, and the difference in creation time
             // alone makes the kernel count as another process. The value is kept as decimal text,
             // hence the conversion both ways.
             journal_.core->core_creation_time =
                 std::to_string(std::stoull(journal_.core->core_creation_time) + 1);
         },
         "unavailable", std::nullopt, false},
        {"no kernel receipt", [this] { journal_.core.reset(); }, "unavailable", std::nullopt, false},
        {"disabling", [this] { journal_.desired_enabled = false; }, "disabling", std::nullopt},
        {"updating", [this] { journal_.queued = next_; }, "updating", std::nullopt},
        {"preloading",
         [this] {
             // With the mode both wanted and confirmed off, a queued target is preloading; the row
             // above queues the same target with the mode on and gets updating.
             journal_.desired_enabled = false;
             journal_.confirmed_enabled = false;
             journal_.queued = next_;
         },
         "preloading", std::nullopt},
        {"enabling", [this] { journal_.confirmed_mode_revision = 0; }, "enabling", std::nullopt},
        {"enabling without a confirmed mode", [this] { journal_.confirmed_enabled.reset(); }, "enabling",
         std::nullopt},
        {"readyOff",
         [this] {
             // The same two switches as for preloading but with nothing queued, which leaves the
             // rules loaded and switched off.
             journal_.desired_enabled = false;
             journal_.confirmed_enabled = false;
         },
         "readyOff", std::nullopt},
    };
    // Taken before the first row, since the rows write straight into the fixture's members and
    // would otherwise add up.
    const Journal baseline = journal_;
    const runtime_state::PersistedRuntimeState baseline_state = state_;
    const Path control_path = join_program_routing_control_paths(dir_)[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal_ = baseline;
        state_ = baseline_state;
        // An accepted control lives in a file, so restoring the two members does not undo it. Left
        // in place, the control of one row would be laid over the journal of the next. Removing a
        // file that is not there is no error.
        std::filesystem::remove(control_path);
        // The clock only moves forward, so both slots are stamped anew and their age starts at
        // zero in each row. Without this the 16 s row would also count the 15.9 s of the row
        // before it and say nothing about the limit.
        journal_.blocked.published_at = journal_.proxy.published_at = timestamp::format_rfc3339_utc(time_.wall_now());
        // Runs after the stamping, because a row may replace published_at itself, as the one with
        // the unreadable time does.
        c.change();
        const ProgramRulesStatus s = expect_status();
        EXPECT_EQ(s.phase, c.phase);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.available, c.available);
    }
}

TEST_F(HotStatus, AKernelIdentityThatCannotBeReadIsNotCurrentAndNoFailure) {
    // The fault is given the helper's pid, so it is the lookup of the kernel process that fails.
    // The process itself keeps running and the journal is untouched.
    testing::inject_fault(
        testing::fault("OpenProcess", platform::sim::FaultKind::Fail, 5, std::to_string(kernel_->pid())));
    const ProgramRulesStatus s = expect_status();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.phase, "unavailable");
    EXPECT_EQ(s.error, std::nullopt) << "the identity read's message is dropped";
    EXPECT_TRUE(s.receipt) << "the receipt still stands; only the kernel's currency is unknown";
}

// With all three texts set, the source error comes first and also fills content_error, while the
// mode error keeps a field of its own.
TEST_F(HotStatus, ErrorTextsAndTheirOrder) {
    journal_.source_error = "program_rules_source_bind_failed";
    journal_.content_error = "program_rules_compile_failed";
    journal_.mode_error = "program_rules_mode_unknown";
    ProgramRulesStatus s = expect_status();
    EXPECT_EQ(s.error, "program_rules_source_bind_failed");
    EXPECT_EQ(s.content_error, "program_rules_source_bind_failed");
    EXPECT_EQ(s.mode_error, "program_rules_mode_unknown");

    // The content and mode errors are both still set here, so this step shows that content comes
    // before mode in the single error field.
    journal_.source_error.reset();
    s = expect_status();
    EXPECT_EQ(s.error, "program_rules_compile_failed");
    EXPECT_EQ(s.content_error, "program_rules_compile_failed");
}

// The rows differ in the clean-up record and in whether the mode is confirmed. A record made for
// another mode revision is not about the present mode, so it gives notRequired and nothing
// pending, whatever else it holds.
TEST_F(HotStatus, CleanupRows) {
    struct Case {
        const char* what;
        std::function<void(Journal&)> change;
        const char* word;
        bool pending;
    };
    const std::vector<Case> cases = {
        {"the mode not confirmed", [](Journal& j) { j.confirmed_mode_revision = 0; }, "pending", true},
        {"a clean-up of another mode revision", [](Journal& j) { j.cleanup.mode_revision = 0; }, "notRequired", false},
        {"the capture limited", [](Journal& j) { j.cleanup.capture_limited = true; }, "limited", true},
        {"attempted with flows left",
         [](Journal& j) {
             // The attempted flag decides between two words for remaining flows: one id left after
             // an attempt is limited, while two ids before any attempt are still working. Both
             // count as pending.
             j.cleanup.attempted = true;
             j.cleanup.ids = {"c1"};
         },
         "limited", true},
        {"no flow left", [](Journal& j) { j.cleanup.attempted = true; }, "complete", false},
        {"flows left, not attempted yet", [](Journal& j) { j.cleanup.ids = {"c1", "c2"}; }, "working", true},
    };
    const Journal baseline = journal_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A full copy, because some rows change the confirmed mode revision and others the
        // clean-up record.
        journal_ = baseline;
        c.change(journal_);
        const ProgramRulesStatus s = expect_status();
        EXPECT_EQ(s.cleanup_state, c.word);
        EXPECT_EQ(s.cleanup_pending, c.pending);
    }
}

// Shows how a rebuild record becomes the progress that is reported: the phase word, the number of
// flows remaining and one error chosen from two.
TEST_F(HotStatus, RebuildRows) {
    const RuleRebuild base = rebuild_to_applied();
    const FlowIdentity flow = pending_flow();
    struct Case {
        const char* what;
        std::function<void(RuleRebuild&)> change;
        const char* phase;
        std::uint64_t remaining;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"an error after an attempt",
         [&](RuleRebuild& r) {
             // Both error fields are filled, and the expected text shows that the general error
             // wins over the capture error.
             r.error = "program_rules_api_request_limited";
             r.capture_error = "program_rules_capture_limited";
             r.attempted = true;
             r.pending = {flow};
         },
         "limited", 1, "program_rules_api_request_limited"},
        {"not selected yet",
         [&](RuleRebuild& r) {
             // Until the flows are selected the phase is pending even with an error present. The
             // error is passed along all the same.
             r.selected = false;
             r.error = "program_rules_api_request_limited";
         },
         "pending", 0, "program_rules_api_request_limited"},
        {"flows pending, not attempted", [&](RuleRebuild& r) { r.pending = {flow}; }, "rebuilding", 1, std::nullopt},
        {"flows pending after an attempt",
         [&](RuleRebuild& r) {
             // The same flow is listed twice and two are reported as remaining, so the number is
             // the length of the list and not a count of distinct flows.
             r.pending = {flow, flow};
             r.attempted = true;
         },
         "limited", 2, std::nullopt},
        {"the capture limited, its error shown",
         [&](RuleRebuild& r) {
             // With no general error, the capture error takes its place in the progress.
             r.capture_limited = true;
             r.capture_error = "program_rules_capture_limited";
         },
         "limited", 0, "program_rules_capture_limited"},
        {"done", nullptr, "complete", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RuleRebuild r = base;
        // The last row has no change, and calling an empty std::function would throw.
        if (c.change) c.change(r);
        journal_.rebuild = r;
        const ProgramRulesStatus s = expect_status();
        ASSERT_TRUE(s.rule_rebuild);
        // The phase, the remaining count and the error vary by row. The numbers 4, 5, 3 and 1 come
        // from the base record and must stay the same in every row.
        EXPECT_EQ(*s.rule_rebuild, (RuleRebuildProgress{c.phase, 4, 5, c.remaining, 3, 1, c.error}));
    }
}

TEST_F(HotStatus, TheReceiptOnlyWithAConfirmedMode) {
    // Zero stands for a mode that was never confirmed, so the receipt is withheld although the
    // kernel's own receipt is still in the journal.
    journal_.confirmed_mode_revision = 0;
    ProgramRulesStatus s = expect_status();
    EXPECT_EQ(s.receipt, std::nullopt);

    // The mode is confirmed again before the applied record is dropped, so the missing receipt can
    // only come from the latter.
    journal_.confirmed_mode_revision = 1;
    journal_.applied.reset();
    s = expect_status();
    EXPECT_EQ(s.receipt, std::nullopt) << "nothing applied, no receipt";
    EXPECT_EQ(s.phase, "updating");
}

TEST_F(HotStatus, AnActivePublicationGivesItsStageAndPartialFlag) {
    const Content next = compile_program_predicate(*read_frozen_policy(dir_, next_), false);
    Publication p;
    p.target = next_;
    p.content = next;
    // The stages are worked out from what the two slots hold now and from the new content, so the
    // stored publication is a consistent one. The journal's reader refuses a publication with only
    // two stages.
    const auto stages = combine_content_predicates(journal_.blocked.predicate, journal_.proxy.predicate, next);
    p.stages.assign(stages.begin(), stages.end());
    // The phase of the publication is reported as the stage, and offered_any as the partial flag.
    // Content is not ready while a publication is active, even though the earlier applied record
    // is still there.
    p.phase = 2;
    p.offered_any = true;
    journal_.active = p;
    const ProgramRulesStatus s = expect_status();
    EXPECT_EQ(s.stage, 2u);
    EXPECT_TRUE(s.partial);
    EXPECT_FALSE(s.content_ready);
    EXPECT_EQ(s.phase, "updating");
}

TEST_F(HotStatus, TheAcceptanceControlOfTheJournalsContextIsLaidOverItInMemoryOnly) {
    // One second old, so well under the delivery limit: the phase below is updating and not
    // limited.
    accept(control_for(next_, 1s));
    const Path control_path = join_program_routing_control_paths(dir_)[0];
    const Path journal_path = join_program_routing_control_paths(dir_)[1];
    const std::string control_bytes = test::slurp(control_path);
    // Stored explicitly and read back before the status is built, so there are bytes to compare
    // with afterwards. The builder is then called directly to keep any other write out of the
    // comparison.
    store(journal_);
    const std::string journal_bytes = test::slurp(journal_path);

    auto s = build_program_rules_status(state_, time_, time_);
    ASSERT_TRUE(s && *s) << (s ? "no status" : s.error());
    EXPECT_EQ((*s)->accepted, next_);
    // The changed target also shows up as queued, although the stored journal has nothing queued.
    EXPECT_EQ((*s)->queued_revision, 5u);
    EXPECT_EQ((*s)->control_revision, (*read_acceptance_control(dir_))->revision);
    EXPECT_NE((*s)->control_revision, 0u);
    EXPECT_EQ((*s)->phase, "updating");
    // The merge exists only in the returned status. Both files must keep their exact bytes, as a
    // status query is a reader.
    EXPECT_EQ(test::slurp(control_path), control_bytes);
    EXPECT_EQ(test::slurp(journal_path), journal_bytes);
}

TEST_F(HotStatus, AControlOfAnotherAnchorOrContextIsIgnored) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "another anchor" : "another context revision");
        // An hour is far beyond the 16 s limit, so a control wrongly taken into account would show
        // up as limited with a pending delivery, not just as another accepted target.
        Control other = control_for(next_, 1h);
        if (which == 0) {
            // The reference and the anchor target move together, so the control agrees with itself
            // and differs only from the journal.
            other.anchor_ref = next_.policy_ref;
            other.anchor = next_;
        } else {
            // The journal belongs to context revision 7, so one step further is enough to be
            // ignored.
            other.context_revision = 8;
        }
        accept(other);
        const ProgramRulesStatus s = expect_status();
        EXPECT_EQ(s.accepted, applied_);
        EXPECT_EQ(s.control_revision, 0u);
        EXPECT_EQ(s.error, std::nullopt) << "no delivery pending";
        EXPECT_EQ(s.phase, "applied");
    }
}

TEST_F(HotStatus, UnavailableWithoutAJournalOfTheStatesIntent) {
    // The first two steps call the builder directly, since they need the folder and then the
    // journal file to be absent. Both give an empty result and not an error.
    auto none = build_program_rules_status(state_, time_, time_);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << "no program-routing folder";

    std::filesystem::create_directories(dir_);
    auto empty = build_program_rules_status(state_, time_, time_);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(*empty) << "no hot-publication.json";

    // The host took revision 8 without carrying the journal: an earlier connection's.
    state_.intent_revision = 8;
    // Both revisions have to move. With the applied one left at 7, this would be a revision still
    // waiting for the host, which keeps its status in the next test.
    state_.applied_intent_revision = 8;
    auto other = status();
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(*other) << "a journal of intent revision 7 with the state at 8";
}

// A setting committed while connected moves the intent to 8; the host carries
// the journal's context to 8, then takes 8 as applied to the connection that
// runs. On the way, the rules of the kernel that runs are still told as
// applied; a journal beyond the waiting revision, or a connection no longer
// wanted, tells nothing.
TEST_F(HotStatus, ANewerRevisionWaitingForTheHostKeepsTheRunningKernelsStatus) {
    // The rows fit one range: with the connection wanted, the journal's context must lie from the
    // applied revision up to the intent. Context 7 with applied 7 and intent 9 is told, context 9
    // with intent 8 is too new, and context 6 with applied 7 is too old. The last row repeats the
    // numbers of the first and differs only in desired_running.
    struct Case {
        const char* what;
        std::uint64_t context, intent, applied;
        bool desired_running;
        const char* phase;  // nullptr: no status
    };
    const std::vector<Case> cases = {
        {"committed, not carried yet", 7, 8, 7, true, "applied"},
        {"carried, not taken yet", 8, 8, 7, true, "applied"},
        {"taken", 8, 8, 8, true, "applied"},
        {"two commits waiting", 7, 9, 7, true, "applied"},
        {"a journal newer than the waiting revision", 9, 8, 7, true, nullptr},
        {"a journal older than the applied revision", 6, 8, 7, true, nullptr},
        {"the connection no longer wanted", 7, 8, 7, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row sets all four values, so no baseline has to be restored between rows.
        journal_.context_revision = c.context;
        state_.intent_revision = c.intent;
        state_.applied_intent_revision = c.applied;
        state_.desired_running = c.desired_running;
        auto read = status();
        ASSERT_TRUE(read) << read.error();
        // An empty result is a success here and not an error, hence the assertion on the outer
        // layer before this branch.
        if (!c.phase) {
            EXPECT_FALSE(*read);
            continue;
        }
        ASSERT_TRUE(*read);
        EXPECT_EQ((*read)->phase, c.phase);
        EXPECT_TRUE((*read)->available);
        EXPECT_EQ((*read)->error, std::nullopt);
    }
}

TEST_F(HotStatus, ReaderFailuresArePassedOnUnchanged) {
    // The frozen policy of the applied target is gone.
    std::filesystem::remove(frozen_policy_path(dir_, applied_.policy_ref));
    auto missing = status();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), code::policy_missing.name());

    // Also when the mode is not confirmed and the receipt would be left out.
    journal_.confirmed_mode_revision = 0;
    // The policy is needed for the receipt's rule count and unmatched action. Its absence is
    // reported even when no receipt would be given, so the failure does not depend on the mode.
    auto unconfirmed = status();
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error(), code::policy_missing.name());

    // A journal that does not verify.
    test::spill(join_program_routing_control_paths(dir_)[1], "{}");
    // Called directly so that the damaged file on disk is what gets read, and not the journal held
    // in memory.
    auto invalid = build_program_rules_status(state_, time_, time_);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), code::journal_invalid.name());
}

TEST_F(HotStatus, AStoreLockHeldElsewhereIsAFailureAfterTheLoadersTimeOut) {
    // Written before the lock is taken by the other process, so the only thing that has to wait is
    // the status itself.
    store(journal_);
    testing::PipedProcess holder(testing::helper_executable("lock_holder"), {(dir_ / ".saved.lock").string()});
    // Waiting for this line makes sure that the other process has the lock before the status is
    // built; otherwise the two would race.
    ASSERT_EQ(holder.read_line(), "held");
    auto s = build_program_rules_status(state_, time_, time_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "program_rules_lock_timeout");
    // The wait runs on the test's clock, so the two seconds are exact and cost no real time.
    EXPECT_EQ(time_.elapsed(), 2s);
    EXPECT_EQ(holder.finish(), 0);
}

}  // namespace
}  // namespace pyrrox::program_routing
