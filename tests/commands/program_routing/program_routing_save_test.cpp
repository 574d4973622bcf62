// The save as a sequence on a temporary machine (first save without a folder,
// revisions and conflicts, repeats answered from their receipts, stale
// sessions, the window of 64 receipts, the TUN requirement also inside the
// transaction, the freeze on request, the diagnostics gate and the ids), the
// query by operation id, and the freeze of a revision the store vouches for.
#include "commands/program_routing/program_routing_save.h"

#include "app/dispatcher/dispatcher.h"
#include "commands/program_routing/program_routing_freeze.h"
#include "foundation/timestamp.h"
#include "program_routing_save_fixture.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"
#include "support/fake_desktop_shell.h"

namespace pyrrox::commands::program_routing::test {
namespace {

namespace store = pyrrox::program_routing;
using runtime_state::ProxyType;

// Switched off with no rules. The first test relies on the store treating these as its initial
// settings: saving them must leave revision 0 in place.
const ProgramRoutingSettings kInitial = settings_with(false, {});

// Two saves from an empty disk. The first changes nothing in the settings yet still creates the
// file and leaves a receipt; the second changes a rule and becomes revision 1.
TEST_F(SaveMachine, FirstSaveWithoutAFolderThenANewRevisionWithItsAnswer) {
    ASSERT_FALSE(fs::exists(dir()));
    const SaveOutcome unchanged = saved(request(kInitial, 0));
    EXPECT_TRUE(fs::exists(saved_path()));
    EXPECT_EQ(unchanged.snapshot.revision, 0u) << "the initial settings keep revision 0";
    EXPECT_FALSE(unchanged.snapshot.saved_at);
    EXPECT_EQ(unchanged.receipt.saved_revision, 0u);
    EXPECT_FALSE(unchanged.frozen_target);

    // The 250 ms step reappears as .250 in savedAt below, which ties the saved time to the
    // injected clock and not to the machine's own.
    time_.advance(std::chrono::milliseconds(250));
    const ProgramRoutingSettings next = settings_with(false, {"tool.exe"});
    // Still expects revision 0, because the unchanged save did not raise it.
    SaveRequest second = request(next, 0);
    const SaveOutcome first = saved(second);
    EXPECT_EQ(first.snapshot.revision, 1u);
    EXPECT_EQ(first.snapshot.settings, next);
    EXPECT_EQ(first.snapshot.saved_at, "2025-03-04T05:06:07.250+00:00");
    EXPECT_EQ(first.snapshot.policy_hash, store::compute_policy_hash(next));

    // Read back from disk, so the receipts are compared as they were stored. They are kept oldest
    // first, which puts the second save's receipt at index 1.
    auto stored = store::read_program_routing_store(dir());
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->records.size(), 2u) << "an unchanged save is recorded like any other";
    EXPECT_EQ(stored->records[1], first.receipt);

    // Computed here from the settings alone. The receipt carries this hash next to the policy
    // hash, and the text below expects both.
    const std::string payload = *store::compute_settings_payload_hash(next);
    // The whole text is compared, so a renamed, reordered or extra key fails here. A target that
    // was not asked for is written as null, not left out.
    EXPECT_EQ(first.serialize(), R"({"snapshot":{"schemaVersion":1,"revision":1,"settings":)" + next.serialize() +
                                     R"(,"policyHash":")" + first.snapshot.policy_hash +
                                     R"(","savedAt":"2025-03-04T05:06:07.250+00:00"},"receipt":{"operationId":")" +
                                     second.operation_id + R"(","editorSessionId":")" + second.editor_session_id +
                                     R"(","localRevision":2,"savedRevision":1,"payloadHash":")" + payload +
                                     R"(","policyHash":")" + first.snapshot.policy_hash + R"("},"frozenTarget":null})");
    EXPECT_TRUE(unchanged.serialize().find(R"("savedAt":null)") != std::string::npos) << unchanged.serialize();
}

// Each refusal is followed by further saves on the same store, so a refused save that moved the
// revision would also break the steps after it.
TEST_F(SaveMachine, ConflictsReusedIdsAndStaleSessionsWriteNothing) {
    advance_to(5);
    // Both requests build on revision 5. Saving the first makes revision 6, so the second must be
    // refused with exactly those two numbers, 5 expected and 6 actual.
    const SaveRequest first = request(settings_with(false, {"a.exe"}), 5);
    const SaveRequest second = request(settings_with(false, {"b.exe"}), 5);
    EXPECT_EQ(saved(first).snapshot.revision, 6u);
    const std::string bytes = saved_bytes();

    auto conflict = save(second);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error(), "program_rules_conflict:expected=5;actual=6");

    // The same operation id with other content, first the settings and then the local revision.
    // Expected revision 5 is out of date here too, yet the answer is the reuse error and not a
    // conflict, so the id has to be checked before the revision.
    SaveRequest reused = first;
    reused.settings = settings_with(false, {"c.exe"});
    EXPECT_EQ(save(reused).error(), "program_rules_operation_reused");
    reused = first;
    reused.local_revision += 1;
    EXPECT_EQ(save(reused).error(), "program_rules_operation_reused");

    // The session that saved local revision 8 cannot save 8 or 7 again.
    const SaveOutcome eight = saved(request(settings_with(false, {"d.exe"}), 6, 8, 7));
    const std::string after_eight = saved_bytes();
    // One local revision equal to the last saved and one below it. Both requests name the store's
    // current revision, so the session's own counter is the one thing that can refuse them.
    for (std::uint64_t local : {8u, 7u}) {
        auto stale = save(request(settings_with(false, {"e.exe"}), eight.snapshot.revision, local, 7));
        EXPECT_EQ(stale.error(), "program_rules_stale_editor_revision") << local;
    }
    EXPECT_EQ(saved_bytes(), after_eight);
    // Keeps the comparison above meaningful: the accepted save of local revision 8 did change the
    // file, so equal bytes really mean that nothing was written.
    EXPECT_NE(bytes, after_eight);
    // Local revisions are counted for each editor session separately. Session 8 may start at 1
    // although session 7 has already reached 8.
    EXPECT_TRUE(save(request(settings_with(false, {"e.exe"}), eight.snapshot.revision, 1, 8)))
        << "another session's first edit";
}

// A client that lost the answer may send the same request again. It must get its old receipt, even
// though its expected revision has been overtaken since.
TEST_F(SaveMachine, ARepeatIsAnsweredFromItsReceiptWithTheNewerSnapshot) {
    const SaveRequest once = request(settings_with(false, {"a.exe"}), 0);
    const SaveOutcome answer = saved(once);
    // The store moves from revision 1 to 3. Judged as a new save, the repeat would now fail with
    // expected 0 and actual 3.
    advance_to(3);
    const std::string bytes = saved_bytes();
    // Equal bytes would not reveal a file replaced by an identical one, so the inode is compared
    // as well.
    const auto inode = inode_of(saved_path());

    const SaveOutcome repeat = saved(once);
    EXPECT_EQ(repeat.receipt, answer.receipt);
    EXPECT_EQ(repeat.snapshot.revision, 3u) << "the store's current snapshot, not a conflict";
    EXPECT_FALSE(repeat.frozen_target);
    EXPECT_EQ(saved_bytes(), bytes);
    EXPECT_EQ(inode_of(saved_path()), inode) << "saved.json is not written again";

    // The freeze flag is not part of what makes a request the same. Turning it on keeps this a
    // repeat, and is not refused as a reused id.
    SaveRequest frozen = once;
    frozen.freeze_for_apply = true;
    const SaveOutcome with_target = saved(frozen);
    ASSERT_TRUE(with_target.frozen_target);
    // The target is the revision this operation saved, 1, and not the store's current revision 3.
    EXPECT_EQ(with_target.frozen_target->source_saved_revision, 1u);
    EXPECT_EQ(with_target.frozen_target->policy_hash, answer.receipt.policy_hash);
    EXPECT_EQ(with_target.frozen_target->operation_id, once.operation_id);
    // Freezing leaves saved.json alone, since the frozen policy is kept in a file of its own.
    EXPECT_EQ(saved_bytes(), bytes);
}

TEST_F(SaveMachine, TheWindowKeepsTheLast64Receipts) {
    const SaveRequest oldest = request(settings_with(false, {"first.exe"}), 0);
    saved(oldest);
    // The oldest request made revision 1 and each later save adds one receipt, so at revision 64
    // the window is exactly full and still holds the first.
    advance_to(64);
    auto stored = store::read_program_routing_store(dir());
    ASSERT_EQ(stored->records.size(), 64u);
    // The star unwraps the Result. What is tested is the optional inside it, which is empty when
    // no kept receipt has this id.
    EXPECT_TRUE(*find_save_outcome(oldest.operation_id));

    // One save more pushes out the receipt of revision 1. The count stays at 64 and the front of
    // the list is now revision 2.
    advance_to(65);
    stored = store::read_program_routing_store(dir());
    ASSERT_EQ(stored->records.size(), 64u);
    EXPECT_FALSE(records_contain_operation(stored->records, oldest.operation_id));
    EXPECT_EQ(stored->records.front().saved_revision, 2u);
    EXPECT_FALSE(*find_save_outcome(oldest.operation_id)) << "null after 64 further saves";

    // Its repeat is now a new save, checked like any other.
    EXPECT_EQ(save(oldest).error(), "program_rules_conflict:expected=0;actual=65");
}

// The TUN requirement is tied to the step from off to on. Saving while off, or editing while
// already on, must work under another proxy type.
TEST_F(SaveMachine, TurningOnNeedsTunAlsoInsideTheTransaction) {
    use_proxy_type(ProxyType::Proxy);
    const std::string before = saved_bytes();
    EXPECT_EQ(save(request(settings_with(true, {"a.exe"}), 0)).error(), "program_rules_requires_tun");
    EXPECT_EQ(saved_bytes(), before);
    EXPECT_TRUE(save(request(settings_with(false, {"a.exe"}), 0))) << "saving it off needs nothing";

    // A save that raced the unlocked check: the transaction checks again on
    // the store it holds.
    auto raced =
        commit_program_routing_save(request(settings_with(true, {"b.exe"}), 1), ProxyType::Proxy, time_, time_);
    EXPECT_EQ(raced.error(), "program_rules_requires_tun");
    // Revision 1 is the switched-off save above, so neither refused attempt to turn on left a
    // revision behind.
    EXPECT_EQ(current_revision(), 1u);

    // Turned on under TUN this becomes revision 2. The type then goes back to Proxy, and the edit
    // still passes as revision 3 because the stored settings were already on.
    use_proxy_type(ProxyType::Tun);
    saved(request(settings_with(true, {"a.exe"}), 1));
    use_proxy_type(ProxyType::Proxy);
    auto edited = save(request(settings_with(true, {"a.exe", "b.exe"}), 2));
    ASSERT_TRUE(edited) << "editing rules while it is already on: " << edited.error();
    EXPECT_EQ(edited->snapshot.revision, 3u);
}

TEST_F(SaveMachine, FreezeOnRequestTheGateAndTheIds) {
    SaveRequest frozen = request(settings_with(false, {"a.exe"}), 0);
    frozen.freeze_for_apply = true;
    const SaveOutcome outcome = saved(frozen);
    ASSERT_TRUE(outcome.frozen_target);
    EXPECT_EQ(outcome.frozen_target->source_saved_revision, outcome.receipt.saved_revision);
    EXPECT_EQ(outcome.frozen_target->operation_id, frozen.operation_id);
    // The target is followed to the policy on disk, so an answer naming a file that was never
    // written would fail.
    EXPECT_TRUE(store::read_frozen_policy(dir(), *outcome.frozen_target));
    EXPECT_FALSE(saved(request(settings_with(false, {"b.exe"}), 1)).frozen_target);

    // While a diagnostics run is marked active a save is refused with its own error, and the file
    // must stay as it was.
    hold_diagnostics_gate();
    const std::string bytes = saved_bytes();
    EXPECT_EQ(save(request(settings_with(false, {"c.exe"}), 2)).error(), "diagnostics_program_rules_locked");
    EXPECT_EQ(saved_bytes(), bytes);
    // Released by hand, because the rest of this test has to save again.
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;

    // Expects revision 2, made by the a.exe and b.exe saves; the refused c.exe save did not count.
    SaveRequest braced = request(settings_with(false, {"c.exe"}), 2);
    // Braces and capital letters are an accepted spelling of an id. It is stored as sent, so a
    // later query must use the same spelling.
    braced.operation_id = "{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}";
    auto accepted = save(braced);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->receipt.operation_id, braced.operation_id) << "kept as received";
    EXPECT_TRUE(*find_save_outcome(braced.operation_id));
    EXPECT_FALSE(*find_save_outcome("{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}")) << "compared byte for byte";
}

// Each case starts from a fresh request with one thing wrong, so the error names that fault and no
// other.
TEST_F(SaveMachine, BadIdsAndSettingsAreRefusedBeforeAnyLock) {
    SaveRequest bad = request(settings_with(false, {"a.exe"}), 0);
    bad.operation_id = "not-a-uuid";
    EXPECT_EQ(save(bad).error(), "program_rules_invalid_operation");
    bad = request(settings_with(false, {"a.exe"}), 0);
    // The last group has 11 digits where a UUID needs 12.
    bad.editor_session_id = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d";
    EXPECT_EQ(save(bad).error(), "program_rules_invalid_editor");
    bad = request(settings_with(false, {"a.exe"}), 0);
    bad.settings.rules[0].id = "rule-1";
    EXPECT_EQ(save(bad).error(), "program_rules_invalid_id");
    // Over 512 KiB of settings: 24 rules on paths of some 27,000 bytes each.
    bad = request(settings_with(false, {}), 0);
    std::string deep;
    // 3000 times 9 characters is 27,000 for each path. 24 such paths come to 648,000, over the
    // limit of 524,288 even before JSON doubles the backslashes.
    for (int i = 0; i < 3000; ++i) deep += "abcdefgh\\";
    for (unsigned i = 0; i < 24; ++i) {
        ProgramRule rule;
        rule.id = uuid_for(i + 1, 0xbeef);
        rule.enabled = true;
        rule.match_kind = ProgramMatchKind::ExecutablePath;
        // The index keeps the paths apart, as the ids are, so the rules are distinct and the size
        // is what gets them refused.
        rule.match_value = "C:\\d" + std::to_string(i) + "\\" + deep + "x.exe";
        rule.action = ProgramRuleAction::Direct;
        bad.settings.rules.push_back(std::move(rule));
    }
    EXPECT_EQ(save(bad).error(), "program_rules_file_too_large");
    EXPECT_FALSE(fs::exists(dir())) << "no lock was taken, so no folder was made";
}

TEST_F(SaveMachine, QueryAnswersTheReceiptWithTheCurrentSnapshot) {
    // A missing store is no error for the query: it answers empty, just as for an id it does not
    // know.
    EXPECT_FALSE(*find_save_outcome(uuid_for(999))) << "an unknown id, with no store at all";
    EXPECT_EQ(find_save_outcome("0a1b2c3d").error(), "program_rules_invalid_operation");

    SaveRequest once = request(settings_with(false, {"a.exe"}), 0);
    once.operation_id = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
    // The save asks for a freeze so that its answer has a target. The query's answer must still
    // come without one.
    once.freeze_for_apply = true;
    const SaveOutcome answer = saved(once);
    auto found = find_save_outcome(once.operation_id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->receipt, answer.receipt);
    EXPECT_FALSE((*found)->frozen_target) << "the query freezes nothing";
    // The same id in capitals finds nothing, since ids are not folded to one case.
    EXPECT_FALSE(*find_save_outcome("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"));

    advance_to(4);
    found = find_save_outcome(once.operation_id);
    // The receipt stays as it was given, while the snapshot beside it follows the store to
    // revision 4.
    EXPECT_EQ((*found)->receipt, answer.receipt);
    EXPECT_EQ((*found)->snapshot.revision, 4u);

    // The query takes no gate.
    hold_diagnostics_gate();
    EXPECT_TRUE(*find_save_outcome(once.operation_id));
}

// The caller passes both a revision number and its settings. The freeze goes ahead only if the
// store can confirm that they belong together, from the current snapshot or from a kept receipt.
TEST_F(SaveMachine, FreezeNeedsARevisionTheStoreVouchesFor) {
    advance_to(6);
    const ProgramRoutingSettings six = read_saved_snapshot()->settings;
    const std::string operation = uuid_for(1, 0xf2);

    auto target = freeze_saved_revision(6, six, operation, time_, time_);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->source_saved_revision, 6u);
    EXPECT_EQ(target->operation_id, operation);
    const fs::path policy = store::frozen_policy_path(dir(), target->policy_ref);
    const auto inode = inode_of(policy);
    const std::string policy_bytes = read_bytes(policy);
    // The same operation again must return an equal target and find the policy file already in
    // place, so a repeated freeze is harmless.
    auto again = freeze_saved_revision(6, six, operation, time_, time_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *target);
    EXPECT_EQ(inode_of(policy), inode) << "verified, not replaced";
    EXPECT_EQ(read_bytes(policy), policy_bytes);

    // Only the title differs from what was saved. The number 6 is right, but the settings are not
    // those of revision 6, so the freeze is refused.
    ProgramRoutingSettings renamed = six;
    renamed.rules[0].display_name = "Renamed";
    renamed.rules[0].title_source = pyrrox::program_routing::ProgramTitleSource::Custom;
    EXPECT_EQ(freeze_saved_revision(6, renamed, uuid_for(2, 0xf2)).error(), "program_rules_saved_version_unavailable");

    // Settings are normalised before they are compared, so a blank automatic title still counts as
    // the saved one.
    ProgramRoutingSettings spelled = six;
    spelled.rules[0].display_name = "  ";  // an automatic title: normalised back to the name
    EXPECT_TRUE(freeze_saved_revision(6, spelled, uuid_for(3, 0xf2)));

    // Revision 6 is no longer current, so from here on its receipt alone can vouch for it.
    advance_to(7);
    EXPECT_TRUE(freeze_saved_revision(6, six, uuid_for(4, 0xf2))) << "its receipt is still kept";
    // 64 further saves lead to revision 71 and leave the receipts of 8 to 71. Nothing vouches for
    // revision 6 any more.
    advance_to(7 + 64);
    EXPECT_EQ(freeze_saved_revision(6, six, uuid_for(5, 0xf2)).error(), "program_rules_saved_version_unavailable");

    // Revision and settings are the current ones, which leaves the malformed id as the only reason
    // to refuse.
    EXPECT_EQ(freeze_saved_revision(71, read_saved_snapshot()->settings, "nope").error(),
              "program_rules_invalid_operation");
    hold_diagnostics_gate();
    EXPECT_EQ(run_program_routing_freeze(71, read_saved_snapshot()->settings, uuid_for(6, 0xf2)).error(),
              "diagnostics_program_rules_locked");
    // The policy's path follows from the operation id, so the test can look for the file although
    // the refused call returned no target.
    EXPECT_FALSE(fs::exists(store::frozen_policy_path(dir(), store::policy_ref_for_operation(uuid_for(6, 0xf2)))));
}

using SaveCommands = CommandsOn<SaveMachine>;

// The same save, query and freeze as above, now with JSON arguments and answers. The start-up gate
// is engaged last, because the earlier calls need it open.
TEST_F(SaveCommands, TheThreeRowsRunTheirBodiesBehindTheStartUpGate) {
    const std::string operation = uuid_for(1);
    nlohmann::json request = {
        {"operationId", operation},
        {"editorSessionId", uuid_for(1, 0xed)},
        {"localRevision", 1},
        {"expectedSavedRevision", 0},
        {"settings", {{"enabled", false}, {"unmatchedAction", "proxy"}, {"rules", nlohmann::json::array()}}},
        {"freezeForApply", true}};
    // The answer is text: "ok: " followed by JSON, or "failed: " followed by the error. Dropping
    // the first four characters leaves the JSON to parse.
    const std::string answer = call("save_program_routing", {{"request", request}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    auto outcome = nlohmann::json::parse(answer.substr(4));
    // Off and without rules, yet revision 1: the unmatched action "proxy" differs from the initial
    // settings, so this is a real change.
    EXPECT_EQ(outcome["snapshot"]["revision"], 1);
    EXPECT_EQ(outcome["frozenTarget"]["operationId"], operation);
    EXPECT_EQ(outcome["frozenTarget"]["sourceSavedRevision"], 1);

    const std::string queried = call("query_program_routing_save", {{"operationId", operation}});
    ASSERT_TRUE(queried.starts_with("ok: ")) << queried;
    EXPECT_TRUE(nlohmann::json::parse(queried.substr(4))["frozenTarget"].is_null());
    // A well-formed but unknown id answers null as a success, while a malformed one on the next
    // line is a failure.
    EXPECT_EQ(call("query_program_routing_save", {{"operationId", uuid_for(2)}}), "ok: null");
    EXPECT_EQ(call("query_program_routing_save", {{"operationId", "x"}}), "failed: program_rules_invalid_operation");

    const std::string frozen =
        call("freeze_program_routing_target",
             {{"savedRevision", 1}, {"settings", request["settings"]}, {"operationId", uuid_for(3)}});
    ASSERT_TRUE(frozen.starts_with("ok: ")) << frozen;
    EXPECT_TRUE(frozen.substr(4).starts_with(R"({"policyRef":")")) << frozen;
    // A negative revision fails while the arguments are read, so the error names the argument and
    // the command and is not one of the program_rules errors.
    EXPECT_EQ(call("freeze_program_routing_target",
                   {{"savedRevision", -1}, {"settings", request["settings"]}, {"operationId", uuid_for(3)}}),
              "failed: invalid args `savedRevision` for command `freeze_program_routing_target`: "
              "invalid value: integer `-1`, expected u64");

    // The calls below repeat a request and an id that were answered before, so the gate alone
    // accounts for the refusals.
    local_startup::engage_local_startup_gate();
    EXPECT_EQ(call("save_program_routing", {{"request", request}}), "failed: local_startup_not_ready");
    EXPECT_EQ(call("query_program_routing_save", {{"operationId", operation}}), "failed: local_startup_not_ready");
}

}  // namespace
}  // namespace pyrrox::commands::program_routing::test
