// Carrying the acceptance control into the stored hot journal (a new target,
// content already applied, controls of another context or older than the
// journal, a control rewritten meanwhile, a second pass that writes nothing,
// the refusals), both carried to a revision the running connection is taken
// for, and whether the journal's kernel still serves the runtime.
#include "services/program_routing/rules/acceptance_sync.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_files.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing {
namespace {

// Evaluates the call once and prints its error on failure. ASSERT_TRUE returns from the enclosing
// function, so the macro fits only functions returning void; the do-while makes it a single
// statement.
#define ASSERT_OK(call)                      \
    do {                                     \
        auto r_ = (call);                    \
        ASSERT_TRUE(r_) << r_.error();       \
    } while (false)

using test::slurp;

namespace fs = std::filesystem;
namespace code = program_rules_code;
using platform::sim::FaultKind;

// The three operation ids name three separate saves. Two of them save the same rules, which is how
// the tests separate a new target from new content.
constexpr std::string_view kInstance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
constexpr std::string_view kFirstOperation = "5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90";
constexpr std::string_view kSameRulesOperation = "a1b2c3d4-0000-4000-8000-000000000001";
constexpr std::string_view kOtherRulesOperation = "a1b2c3d4-0000-4000-8000-000000000002";

// Two calls with the same path give equal settings, so policies frozen from them differ in
// operation and saved revision but compile to the same content.
ProgramRoutingSettings settings_for(std::string path) {
    ProgramRule rule;
    rule.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    rule.enabled = true;
    rule.display_name = "tool.exe";
    rule.match_kind = ProgramMatchKind::ExecutablePath;
    rule.match_value = std::move(path);
    rule.action = ProgramRuleAction::Proxy;
    // Frozen policies hold settings in their normalised form (the title follows the path).
    return *validate_program_routing_settings({true, ProgramRuleAction::Direct, {rule}});
}

// Holds a journal and an acceptance control that agree with each other: same anchor and target,
// context 7, mode revision 1. Tests copy one or both, change what the case is about and store the
// copy, so the members remain the common starting point.
class AcceptanceSync : public ::testing::Test {
protected:
    void SetUp() override {
        // The saved revisions 4, 5 and 6 put the three targets in order. The second has the rules
        // of the first under another operation; the third has different rules.
        first_ = freeze(settings_for(R"(C:\Tools\tool.exe)"), kFirstOperation, 4);
        same_rules_ = freeze(settings_for(R"(C:\Tools\tool.exe)"), kSameRulesOperation, 5);
        other_rules_ = freeze(settings_for(R"(C:\Other\other.exe)"), kOtherRulesOperation, 6);

        journal_.instance = std::string(kInstance);
        journal_.port = 40123;
        journal_.anchor_ref = first_.policy_ref;
        journal_.context_revision = 7;
        journal_.blocked = *build_publication_slot(journal_.instance, SlotName::Blocked, Predicate::never(), time_);
        journal_.proxy = *build_publication_slot(journal_.instance, SlotName::Proxy, Predicate::never(), time_);
        journal_.accepted = journal_.launch_target = first_;
        // The applied record names the first policy together with the hash of its compiled
        // content. That hash is what lets a later target with equal content be recognised as
        // already applied.
        journal_.applied = Applied{{}, first_, content_of(first_).hash, "2025-03-04T05:00:00+00:00"};
        journal_.desired_enabled = true;
        journal_.mode_revision = 1;
        // The journal is on disk when a test begins, the control is not: a test that needs one
        // calls accept.
        store(journal_);

        control_.anchor_ref = first_.policy_ref;
        control_.anchor = first_;
        control_.target = first_;
        control_.context_revision = 7;
        control_.desired_enabled = true;
        control_.mode_revision = 1;
        control_.updated_at = "2025-03-04T05:06:07+00:00";
    }

    ProgramPolicyTarget freeze(const ProgramRoutingSettings& settings, std::string_view operation,
                               std::uint64_t revision) {
        return test::freeze_saved_settings(dir_, settings, operation, revision, time_, time_);
    }
    // Compiles the frozen policy as stored, with the journal's own UDP support, because that
    // setting can change the predicates and with them the hash.
    Content content_of(const ProgramPolicyTarget& target) {
        return compile_program_predicate(*read_frozen_policy(dir_, target), journal_.udp_supported);
    }
    void store(const Journal& journal) { ASSERT_TRUE(write_hot_publication(dir_, journal)); }
    void accept(Control control) { ASSERT_TRUE(write_acceptance_control(dir_, control)); }
    // The first dereference takes the value out of the result, the second out of the optional, so
    // the journal file must exist when this is called.
    Journal stored() { return **read_hot_publication(dir_); }
    // Of the control paths, index 0 is the acceptance control and index 1 the journal. Comparing
    // the bytes shows that nothing was written, where comparing parsed journals would miss a
    // rewrite with equal content.
    std::string journal_bytes() { return slurp(join_program_routing_control_paths(dir_)[1]); }
    Result<void> sync(const Journal& caller) { return sync_journal_with_acceptance(dir_, caller, time_, time_); }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    // Initialised from machine_, so it has to stay declared after it.
    Path dir_ = machine_.root() / "program-routing";
    ProgramPolicyTarget first_, same_rules_, other_rules_;
    Journal journal_;
    Control control_;
};

TEST_F(AcceptanceSync, ANewTargetIsAcceptedAndQueuedAndASecondPassWritesNothing) {
    auto before = stored();
    // A content error is planted in the stored journal so that its clearing by the new target can
    // be seen.
    before.content_error = "program_rules_policy_corrupt";
    store(before);
    Control control = control_;
    // Target, wanted mode and mode revision all change at once, and the journal must take them
    // over in one write: its revision rises by exactly 1.
    control.target = other_rules_;
    control.desired_enabled = false;
    control.mode_revision = 2;
    accept(control);

    ASSERT_OK(sync(journal_));
    Journal after = stored();
    EXPECT_EQ(after.accepted, other_rules_);
    EXPECT_EQ(after.queued, other_rules_);
    EXPECT_EQ(after.applied->target, first_) << "the new content still has to be published";
    EXPECT_FALSE(after.content_error) << "a new target clears the last content error";
    EXPECT_FALSE(after.desired_enabled);
    EXPECT_EQ(after.mode_revision, 2u);
    EXPECT_EQ(after.revision, journal_.revision + 1);

    const std::string bytes = journal_bytes();
    // The journal now matches the control, so this pass has nothing to carry over and must leave
    // the file as it is, revision included.
    ASSERT_OK(sync(after));
    EXPECT_EQ(journal_bytes(), bytes);
}

TEST_F(AcceptanceSync, ContentAlreadyAppliedIsTakenAsAppliedAtOnce) {
    Control control = control_;
    // A new policy reference and saved revision, but the same compiled content as the policy
    // already applied.
    control.target = same_rules_;
    accept(control);
    // Moves the clock on so that the confirmation time can be checked against the moment of the
    // sync and not the time the fixture put into the journal.
    time_.advance(std::chrono::seconds(30));

    ASSERT_OK(sync(journal_));
    Journal after = stored();
    EXPECT_EQ(after.accepted, same_rules_);
    EXPECT_FALSE(after.queued) << "nothing is left to publish";
    ASSERT_TRUE(after.applied);
    EXPECT_EQ(after.applied->target, same_rules_);
    EXPECT_EQ(after.applied->content_hash, content_of(first_).hash);
    EXPECT_EQ(after.applied->confirmed_at, timestamp::format_rfc3339_utc(time_.wall_now()));

    // While a publication is under way the target waits its turn.
    Journal publishing = journal_;
    const Content content = content_of(first_);
    // An active publication of the first policy, with its stages going from blocked to proxy and
    // back to blocked. While it is in the journal, the target with equal content is queued, and
    // the applied record keeps naming the first policy.
    publishing.active = Publication{{}, first_, content, {}, 1, true};
    publishing.active->stages = {
        {SlotName::Blocked, content.blocked}, {SlotName::Proxy, content.proxy}, {SlotName::Blocked, content.blocked}};
    store(publishing);
    ASSERT_OK(sync(journal_));
    after = stored();
    EXPECT_EQ(after.queued, same_rules_);
    EXPECT_EQ(after.applied->target, first_);
}

TEST_F(AcceptanceSync, ControlsThatDoNotApplyLeaveTheJournalAlone) {
    struct Case {
        const char* what;
        std::function<void(Control&, Journal&)> shape;
    };
    // A case without a shape stores no control. The others lag behind or belong elsewhere: context
    // 6 against 7, a different anchor, mode revision 2 against 3, or a target of saved revision 4
    // where the journal has accepted 6.
    const std::vector<Case> cases = {
        {"no control", nullptr},
        {"an older context", [](Control& c, Journal&) { c.context_revision = 6; }},
        {"another anchor",
         [&](Control& c, Journal&) {
             c.anchor_ref = other_rules_.policy_ref;
             c.anchor = other_rules_;
         }},
        {"an older mode revision",
         [](Control& c, Journal& j) {
             c.mode_revision = 2;
             j.mode_revision = 3;
         }},
        {"an older saved revision",
         [&](Control& c, Journal& j) {
             c.target = first_;
             j.accepted = other_rules_;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the control left by the previous case, which matters most for a case that stores
        // none.
        fs::remove(join_program_routing_control_paths(dir_)[0]);
        Control control = control_;
        // Before it is shaped, the control differs from the journal in target and wanted mode. It
        // would be carried over if the case's own condition did not prevent that, so unchanged
        // bytes mean something.
        control.target = other_rules_;
        control.desired_enabled = false;
        Journal journal = journal_;
        if (c.shape) c.shape(control, journal);
        store(journal);
        if (c.shape) accept(control);
        const std::string bytes = journal_bytes();
        // A control that does not apply is no error for the caller: the sync succeeds and leaves
        // the journal alone.
        ASSERT_OK(sync(journal));
        EXPECT_EQ(journal_bytes(), bytes);
    }
}

TEST_F(AcceptanceSync, AControlRewrittenWhileThePolicyIsCompiledWaitsForTheNextPass) {
    Control control = control_;
    control.target = other_rules_;
    accept(control);
    // The policy is read between the first look at the control and the locked one.
    auto hook = platform::sim::add_change_hook(
        testing::fault("CreateFileW", FaultKind::ChangeBefore, 0, frozen_policy_path(dir_, other_rules_.policy_ref).string())
            .nth(1),
        [&] {
            // The rewrite keeps the target and changes the wanted mode alone. Even so, the pass
            // must not go on with the control it looked at first, or it would record a wish that
            // has since been withdrawn.
            Control meanwhile = control;
            meanwhile.desired_enabled = false;
            ASSERT_TRUE(write_acceptance_control(dir_, meanwhile));
        });
    ASSERT_TRUE(hook) << hook.error();
    const std::string bytes = journal_bytes();
    ASSERT_OK(sync(journal_));
    // The first pass succeeds without writing. The next one reads a control that stays put and
    // carries over both the target and the rewritten wish.
    EXPECT_EQ(journal_bytes(), bytes);

    ASSERT_OK(sync(journal_));
    EXPECT_EQ(stored().accepted, other_rules_);
    EXPECT_FALSE(stored().desired_enabled);
}

TEST_F(AcceptanceSync, Refusals) {
    Control control = control_;
    control.target = other_rules_;
    accept(control);

    Journal stale = journal_;
    // The caller's journal names another instance than the stored one, so the caller is working
    // from a context that no longer holds.
    stale.instance = "00000000-0000-4000-8000-000000000000";
    auto other_instance = sync(stale);
    ASSERT_FALSE(other_instance);
    EXPECT_EQ(other_instance.code(), code::context_changed);

    // With the new target's frozen policy gone, its content cannot be compiled and the sync stops
    // with an error instead of queueing a target it cannot read.
    fs::remove(frozen_policy_path(dir_, other_rules_.policy_ref));
    auto missing_policy = sync(journal_);
    ASSERT_FALSE(missing_policy);
    EXPECT_EQ(missing_policy.code(), code::policy_missing);

    // The target goes back to a policy whose file still exists, so that the missing journal is the
    // only thing left to fail.
    control.target = first_;
    accept(control);
    fs::remove(join_program_routing_control_paths(dir_)[1]);
    auto no_journal = sync(journal_);
    ASSERT_FALSE(no_journal);
    EXPECT_EQ(no_journal.code(), code::hot_not_preloaded);
}

TEST_F(AcceptanceSync, ContextAcceptanceKeepsOnlyTheJournalsOwnControl) {
    auto none = load_context_acceptance(dir_, journal_, time_, time_);
    // Having no control is a success with an empty value, distinct from a failed read; both levels
    // are checked.
    ASSERT_TRUE(none && !*none);
    accept(control_);
    auto own = load_context_acceptance(dir_, journal_, time_, time_);
    ASSERT_TRUE(own && *own);
    EXPECT_EQ((*own)->target, first_);
    Journal next_connection = journal_;
    // The control still belongs to context 7. For a journal of context 8 it is left out as if
    // there were none, not reported as an error.
    next_connection.context_revision = 8;
    auto foreign = load_context_acceptance(dir_, next_connection, time_, time_);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(*foreign);
}

// The mode-switch records: the two journal writers and the confirmation in
// the acceptance control, each as a table of what the stored files hold.
TEST_F(AcceptanceSync, ModeSwitchJournalRecords) {
    // The stored journal starts with a mode error and a leftover cleanup id, so clearing the one
    // and replacing the other both show in the result.
    Journal stored_before = journal_;
    stored_before.mode_error = "program_rules_mode_unknown";
    stored_before.cleanup.mode_revision = 0;
    stored_before.cleanup.ids = {"stale"};
    store(stored_before);

    // One id is bare and the other in braces; both are expected back exactly as given, with no
    // normalising on the way.
    const std::vector<std::string> ids = {"5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f",
                                          "{6a1d3b5f-9c2e-4d4b-8f80-1b2c3d4e5f60}"};
    // The caller's journal and the stored one are shaped separately, because the writers take the
    // context from the first and apply the change to the second. The defaulted members let a case
    // name only what it needs.
    struct Case {
        const char* what;
        std::function<Result<void>(const Journal&)> write;
        std::function<void(Journal&)> caller = nullptr;  // the caller's journal, from the fixture's
        std::function<void(Journal&)> stored = nullptr;  // the stored journal before the call
        std::optional<ErrorCode> error = std::nullopt;
        std::function<void(Journal&)> expect = nullptr;  // none: the file is unchanged
    };
    // Returns a writer to be called later, so the flag is captured by value: the parameter is gone
    // by then. The ids and the fixture outlive the cases and are captured by reference.
    const auto candidates = [&](bool limited) {
        return [&, limited](const Journal& j) {
            return record_old_flow_candidates(dir_, j, 1, {limited, ids}, time_, time_);
        };
    };
    const auto confirmed = [&](std::uint64_t mode_revision) {
        return [&, mode_revision](const Journal& j) {
            return record_mode_confirmed(dir_, j, mode_revision, true, time_, time_);
        };
    };
    // A superseded mode revision, 1 against a stored 2 or 0 against a stored 1, is a success that
    // writes nothing, whereas another instance or context is an error. A revision at its largest
    // is refused only if a write is needed; when the confirmation is already recorded the call
    // still succeeds.
    const std::vector<Case> cases = {
        {"candidates", candidates(false), nullptr, nullptr, std::nullopt,
         [&](Journal& j) { j.cleanup = Cleanup{1, ids, false, false, false, 0, {}}; }},
        {"a limited capture keeps no ids", candidates(true), nullptr, nullptr, std::nullopt,
         [](Journal& j) { j.cleanup = Cleanup{1, {}, false, true, true, 0, {}}; }},
        {"candidates replace a round in progress", candidates(false), nullptr,
         [](Journal& j) { j.cleanup = Cleanup{1, {"x"}, false, false, false, 2, {"x"}}; }, std::nullopt,
         [&](Journal& j) { j.cleanup = Cleanup{1, ids, false, false, false, 0, {}}; }},
        {"candidates of a superseded mode revision", candidates(false), nullptr,
         [](Journal& j) { j.mode_revision = 2; }},
        {"mode confirmed", confirmed(1), nullptr, nullptr, std::nullopt,
         [](Journal& j) {
             j.confirmed_enabled = true;
             j.confirmed_mode_revision = 1;
             j.mode_error.reset();
         }},
        {"mode confirmed for a superseded mode revision", confirmed(0)},
        {"another instance", confirmed(1),
         [](Journal& j) { j.instance = "00000000-0000-4000-8000-000000000000"; }, nullptr, code::context_changed},
        {"another context", candidates(false), [](Journal& j) { j.context_revision = 8; }, nullptr,
         code::context_changed},
        {"revision at its largest", confirmed(1), nullptr, [](Journal& j) { j.revision = UINT64_MAX; },
         code::revision_overflow},
        {"at its largest but nothing to change", confirmed(1), nullptr,
         [](Journal& j) {
             j.revision = UINT64_MAX;
             j.confirmed_enabled = true;
             j.confirmed_mode_revision = 1;
             j.mode_error.reset();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Journal before = stored_before;
        if (c.stored) c.stored(before);
        store(before);
        const std::string bytes = journal_bytes();
        // The caller's journal comes from the fixture, not from the stored copy, so its mode error
        // and cleanup differ from the file's. These differences must not count as another context.
        Journal caller = journal_;
        if (c.caller) c.caller(caller);

        auto r = c.write(caller);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.code(), *c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
        if (!c.expect) {
            EXPECT_EQ(journal_bytes(), bytes);
            continue;
        }
        Journal expected = before;
        c.expect(expected);
        // A write raises the revision by one and changes nothing beyond what the case lists, as
        // the whole journal is compared.
        ++expected.revision;
        EXPECT_EQ(stored(), expected);
    }

    fs::remove(join_program_routing_control_paths(dir_)[1]);
    auto none = record_mode_confirmed(dir_, journal_, 1, true, time_, time_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.code(), code::hot_not_preloaded);
}

TEST_F(AcceptanceSync, ModeConfirmationInTheAcceptanceControl) {
    const Path control_path = join_program_routing_control_paths(dir_)[0];
    const auto confirm = [&](const Control& held, bool pending) {
        return write_mode_confirmation(dir_, held, kInstance, pending, time_, time_);
    };
    // Nothing has been accepted yet, so there is no control file to put the confirmation into.
    auto missing = confirm(control_, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.code(), code::acceptance_missing);

    Control wanted_off = control_;
    wanted_off.desired_enabled = false;
    wanted_off.mode_revision = 3;
    accept(wanted_off);
    // The control is read back so that the test holds what the file really contains, its revision
    // included; the later check for one more revision is counted from here.
    const Control on_disk = **read_acceptance_control(dir_);

    struct Refusal {
        const char* what;
        std::function<void(Control&)> held;
    };
    // Each case makes the held control differ from the stored one in one identifying field, and
    // the refusal must leave the file's bytes as they were.
    const std::vector<Refusal> refusals = {
        {"another context", [](Control& c) { c.context_revision = 6; }},
        {"another anchor", [](Control& c) { c.anchor_ref = "6a1d3b5f-9c2e-4d4b-8f80-1b2c3d4e5f60"; }},
        {"another mode revision", [](Control& c) { c.mode_revision = 2; }},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        Control held = on_disk;
        c.held(held);
        const std::string bytes = slurp(control_path);
        auto r = confirm(held, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.code(), code::context_changed);
        EXPECT_EQ(slurp(control_path), bytes);
    }

    // The held control's other fields may lag: only the context and mode revision count.
    Control held = on_disk;
    // The held control claims mode on and revision 1, while the stored one wants mode off. The
    // confirmation written must say off with mode revision 3, so the wish comes from the file and
    // not from the caller.
    held.desired_enabled = true;
    held.revision = 1;
    ASSERT_OK(confirm(held, true));
    Control written = **read_acceptance_control(dir_);
    ASSERT_TRUE(written.confirmed);
    EXPECT_EQ(*written.confirmed, (ModeConfirmation{{}, std::string(kInstance), 3, false, true}))
        << "the stored control's mode revision and wanted mode";
    EXPECT_EQ(written.revision, on_disk.revision + 1);

    const std::string bytes = slurp(control_path);
    ASSERT_OK(confirm(held, true));
    EXPECT_EQ(slurp(control_path), bytes) << "an equal confirmation writes nothing";
    EXPECT_EQ((*read_acceptance_control(dir_))->revision, written.revision);

    Control at_largest = written;
    at_largest.revision = UINT64_MAX;
    // The envelope is sealed and put in place directly, so the file holds exactly this revision
    // along with a valid seal.
    std::string text = seal_envelope(at_largest).serialize_pretty() + "\n";
    test::spill(control_path, text);
    // The stored confirmation is pending and this one is not, so a write is needed, and there is
    // no higher revision left for it.
    auto overflow = confirm(held, false);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.code(), code::revision_overflow);
    EXPECT_EQ(slurp(control_path), text);
}

// A revision the runtime host takes for the connection that runs (from 7 to
// 9): the running kernel's journal and its anchor's control become that
// revision's, each other record stays as it was, byte for byte.
TEST_F(AcceptanceSync, TheRunningKernelsRulesAreCarriedToTheRevisionItIsTakenFor) {
    const Path control_path = join_program_routing_control_paths(dir_)[0];
    const auto carry = [&] { return carry_program_rules_context(dir_, 7, 9, time_, time_); };
    // Valid in itself and of the same context, but anchored to a different policy than the
    // journal.
    Control other_anchor = control_;
    other_anchor.anchor_ref = same_rules_.policy_ref;
    other_anchor.anchor = same_rules_;
    struct Case {
        const char* what;
        std::uint64_t journal_context;
        std::optional<Control> control;
        std::optional<std::uint64_t> journal_after;  // none: the journal is left as it was
        bool control_carried;
    };
    // Puts a copy of the control at the given context and wraps it for the table, where an empty
    // optional stands for no control file.
    const auto at = [&](Control control, std::uint64_t context) {
        control.context_revision = context;
        return std::optional<Control>(control);
    };
    // Carrying from 7 to 9 moves records whose context is at least 7 and below 9. A journal at 7
    // or 8 becomes 9, while one at 6 or 10 stays and its control with it. Once the journal is at
    // 9, a control of the same anchor at 7 or 8 follows; one at 6, 9 or 10 is left. The journal at
    // 9 with a control at 8 is an interrupted carry that the next call completes.
    const Case cases[] = {
        {"the journal and its control", 7, at(control_, 7), 9, true},
        {"the journal without a control", 7, std::nullopt, 9, false},
        {"a journal carried part of the way, its control already at 9", 8, at(control_, 9), 9, false},
        {"a journal carried before, its control left behind", 9, at(control_, 8), std::nullopt, true},
        {"the control of an earlier connection", 7, at(control_, 6), 9, false},
        {"a control of a later revision", 7, at(control_, 10), 9, false},
        {"a control of another anchor", 7, at(other_anchor, 7), 9, false},
        {"the journal of an earlier connection", 6, at(control_, 6), std::nullopt, false},
        {"the journal of a later start", 10, at(control_, 10), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(control_path);
        Journal before = journal_;
        before.context_revision = c.journal_context;
        store(before);
        if (c.control) accept(*c.control);
        const std::string journal_before = journal_bytes();
        const std::string control_before = c.control ? slurp(control_path) : std::string();
        // Read from the file after it was stored, since that revision is the base for the expected
        // step of one.
        const std::uint64_t control_revision = c.control ? (*read_acceptance_control(dir_))->revision : 0;

        ASSERT_OK(carry());
        if (c.journal_after) {
            Journal expected = before;
            expected.context_revision = *c.journal_after;
            ++expected.revision;
            EXPECT_EQ(stored(), expected) << "only the context revision moved";
        } else {
            EXPECT_EQ(journal_bytes(), journal_before);
        }
        if (!c.control) {
            EXPECT_FALSE(fs::exists(control_path));
        } else if (c.control_carried) {
            Control expected = *c.control;
            expected.context_revision = 9;
            Control written = **read_acceptance_control(dir_);
            // The revision is taken over so that the remaining fields can be compared as a whole;
            // its own value is checked separately just below.
            expected.revision = written.revision;
            EXPECT_EQ(written, expected);
            EXPECT_EQ(written.revision, control_revision + 1);
        } else {
            EXPECT_EQ(slurp(control_path), control_before);
        }
        const std::string journal_once = journal_bytes();
        const std::string control_once = c.control ? slurp(control_path) : std::string();
        // Covers every case, including those where the first carry changed nothing: repeating it
        // must be harmless, as a carry may be run again after being cut short.
        ASSERT_OK(carry());
        EXPECT_EQ(journal_bytes(), journal_once) << "a second carry writes nothing";
        if (c.control) {
            EXPECT_EQ(slurp(control_path), control_once);
        }
    }

    // Carried, the journal takes its control's wishes again.
    fs::remove(control_path);
    store(journal_);
    accept(control_);
    ASSERT_OK(carry());
    // Read after the carry, so this control is at context 9 like the journal. The sync below
    // accepts it for that reason; had only one of the two moved, their contexts would differ and
    // the wish would be ignored.
    Control wanted_off = **read_acceptance_control(dir_);
    wanted_off.desired_enabled = false;
    wanted_off.mode_revision = 2;
    accept(wanted_off);
    const Journal carried = stored();
    ASSERT_OK(sync(carried));
    EXPECT_FALSE(stored().desired_enabled);
    EXPECT_EQ(stored().mode_revision, 2u);

    Journal at_largest = journal_;
    // At context 7 the journal needs a write, but its revision cannot rise, so the carry is
    // refused and the file stays as it was.
    at_largest.revision = UINT64_MAX;
    store(at_largest);
    const std::string bytes = journal_bytes();
    auto overflow = carry();
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.code(), code::revision_overflow);
    EXPECT_EQ(journal_bytes(), bytes);

    // Without a journal there is nothing to carry, which is a success and, unlike in the sync, not
    // an error.
    fs::remove(join_program_routing_control_paths(dir_)[1]);
    ASSERT_OK(carry());
    EXPECT_FALSE(fs::exists(join_program_routing_control_paths(dir_)[1])) << "no journal, nothing written";
    const Path never_used = machine_.root() / "never-used";
    ASSERT_OK(carry_program_rules_context(never_used, 7, 9, time_, time_));
    EXPECT_FALSE(fs::exists(never_used)) << "a folder that is not there is not made";
}

// Sets up a running process as the kernel and a journal whose receipt describes it, with state
// files for the same context revision 7. Tests then break one link at a time between process,
// receipt, intent and snapshot.
class CoreCurrency : public runtime_state_store::testing_support::StateMachine {
protected:
    void SetUp() override {
        // The copy is placed where the temporary machine keeps its drive C, so the Windows path
        // hashed below refers to the same file.
        kernel_ = std::make_unique<testing::RunningCopy>(machine_.root() / "drive_c" / "Pyrrox" / "sing-box.exe");
        runtime_state::ProgramPolicyReceipt receipt;
        // The receipt ties the kernel down by process id, creation time and image hash together. A
        // process id may be reused after a process ends, so it would not be enough alone. The
        // creation time is kept as decimal text.
        receipt.core_pid = kernel_->pid();
        receipt.core_creation_time = std::to_string(kernel_->creation_time());
        receipt.core_image_hash = *kernel_process::hash_executable_path(R"(C:\Pyrrox\sing-box.exe)");
        journal_.context_revision = 7;
        journal_.core = receipt;
    }
    void write_state(const std::function<void(runtime_state_store::RuntimeIntentV2&,
                                              runtime_state_store::RuntimeSnapshotV2&)>& change) {
        auto intent = runtime_state_store::testing_support::sample_intent(7);
        // The check holds for TUN connections, so the sample intent is set to that type before a
        // case's change is applied, and a case can still override it.
        intent.proxy_type = runtime_state::ProxyType::Tun;
        auto snapshot = runtime_state_store::testing_support::sample_snapshot(7);
        if (change) change(intent, snapshot);
        // Both files are written anew on each call, so a case never sees the change made by the
        // one before.
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
    }

    testing::FakeTime time_;
    std::unique_ptr<testing::RunningCopy> kernel_;
    Journal journal_;
};

TEST_F(CoreCurrency, CurrentOnlyForTheSameKernelServingTheJournalsTunSession) {
    write_state(nullptr);
    // The unchanged setup has to pass first; without that, the refusals below could come from
    // something other than the change in each case.
    auto current = check_core_still_current(journal_, time_, time_);
    EXPECT_TRUE(current) << current.error();

    using Intent = runtime_state_store::RuntimeIntentV2;
    using Snapshot = runtime_state_store::RuntimeSnapshotV2;
    struct Case {
        const char* what;
        std::function<void(Intent&, Snapshot&)> state;
        std::function<void(Journal&)> journal;
    };
    // The journal, the intent and the applied revision must all be at 7: an intent of 8 or a
    // snapshot that has applied only 6 is refused. The last case keeps the process id and moves
    // the creation time by one, as if another process had taken over the id.
    const std::vector<Case> cases = {
        {"the connection type proxy", [](Intent& i, Snapshot&) { i.proxy_type = runtime_state::ProxyType::Proxy; }, nullptr},
        {"a newer intent", [](Intent& i, Snapshot&) { i.revision = 8; }, nullptr},
        {"not yet applied", [](Intent&, Snapshot& s) { s.applied_intent_revision = 6; }, nullptr},
        {"no active session", [](Intent&, Snapshot& s) { s.session_active = false; }, nullptr},
        {"not wanted running", [](Intent& i, Snapshot&) { i.desired_running = false; }, nullptr},
        {"no kernel receipt", nullptr, [](Journal& j) { j.core.reset(); }},
        {"a kernel started later", nullptr,
         [](Journal& j) { j.core->core_creation_time = std::to_string(std::stoull(j.core->core_creation_time) + 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_state(c.state);
        Journal journal = journal_;
        if (c.journal) c.journal(journal);
        auto r = check_core_still_current(journal, time_, time_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.code(), code::core_observation_limited);
    }

    // The state files are put back to good values, so the ended process is the only reason left
    // for the refusal.
    write_state(nullptr);
    kernel_->stop();
    auto ended = check_core_still_current(journal_, time_, time_);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.code(), code::core_observation_limited);
}

TEST_F(CoreCurrency, AnUnreadableKernelIdentityIsPassedOn) {
    write_state(nullptr);
    // The fault is limited to opening the kernel's own process id, so the state files can still be
    // read and the failure arises when the process is identified.
    testing::inject_fault(testing::fault("OpenProcess", FaultKind::Fail, 5, std::to_string(kernel_->pid())));
    auto r = check_core_still_current(journal_, time_, time_);
    ASSERT_FALSE(r);
    // Failing to learn the identity is not the same as finding a different kernel, so the
    // underlying message has to reach the caller.
    EXPECT_NE(r.error().find("running process identity unavailable"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace pyrrox::program_routing
