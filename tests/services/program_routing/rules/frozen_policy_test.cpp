// Frozen policies: the file one save operation owns, the checks every read
// makes, and the pruning of old files with its age limit and protected names.
#include "services/program_routing/rules/frozen_policy.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/policy_files.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {
namespace {

using test::slurp;
using test::spill;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Follows a frozen policy file through its life: save_program_rule_policies writes it under a name
// derived from the operation id, read_frozen_policy checks it against the target that saving
// returned, and prune_frozen_policies removes old ones. The target links these steps, since it
// carries the reference, the hashes and the revision that a later read must match. Tests that
// touch files use a PolicyFolder, whose fake clock also dates the files in the pruning tests.
constexpr std::string_view kOperation = "5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90";

SavedSnapshot snapshot_with(std::string match_value, bool with_primary = true) {
    ProgramRule rule;
    rule.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    rule.enabled = true;
    rule.display_name = "tool.exe";
    if (with_primary) rule.primary_exe_path = R"(C:\Tools\tool.exe)";
    rule.match_kind = ProgramMatchKind::ExecutablePath;
    rule.match_value = std::move(match_value);
    rule.action = ProgramRuleAction::Proxy;
    SavedSnapshot snapshot;
    snapshot.revision = 4;
    snapshot.settings = {true, ProgramRuleAction::Direct, {rule}};
    // Computed last, over the finished settings; saving a snapshot whose hash does not fit its
    // settings is refused.
    snapshot.policy_hash = compute_policy_hash(snapshot.settings);
    return snapshot;
}

struct PolicyFolder {
    testing::TempMachine machine;
    testing::FakeTime time;
    Path dir = machine.root() / "program-routing";
};

TEST(FrozenPolicy, ReferenceIsTheNameBasedUuidOfTheOperationAsGiven) {
    // SHA-1 name-based UUIDs in the ISO OID name space (checked with Python's uuid.uuid5).
    EXPECT_EQ(policy_ref_for_operation(kOperation), "e9cbbb52-484e-5e76-98d4-405abe944101");
    // The operation text is hashed without trimming: one space in front names another file, so a
    // retry must pass the id in the same spelling to find its policy.
    EXPECT_NE(policy_ref_for_operation(kOperation), policy_ref_for_operation(" 5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90"));
}

TEST(FrozenPolicy, SavesOnceAndReusesTheFileForTheSameOperation) {
    PolicyFolder f;
    auto snapshot = snapshot_with(R"(C:\Tools\tool.exe)", false);
    auto target = save_program_rule_policies(f.dir, snapshot, kOperation, f.time, f.time);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->policy_ref, policy_ref_for_operation(kOperation));
    EXPECT_EQ(target->policy_hash, snapshot.policy_hash);
    EXPECT_EQ(target->source_saved_revision, 4u);
    EXPECT_EQ(target->operation_id, kOperation);

    const Path file = frozen_policy_path(f.dir, target->policy_ref);
    const std::string bytes = slurp(file);
    const std::string payload = snapshot.settings.serialize();
    EXPECT_NE(payload.find(R"("primaryExePath":null)"), std::string::npos) << payload;
    // Compares the whole file byte by byte: schema, target and settings in this order with no
    // white space between them, so a change of order or layout shows here.
    EXPECT_EQ(bytes, R"({"schemaVersion":1,"target":)" + target->serialize() + R"(,"settings":)" + payload + "}");

    auto settings = read_frozen_policy(f.dir, *target);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, snapshot.settings);

    // Again: the same target, and the file is not rewritten.
    fs::permissions(file, fs::perms::owner_read);
    auto again = save_program_rule_policies(f.dir, snapshot, kOperation, f.time, f.time);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *target);

    // The same operation with other rules is refused by the verification.
    auto other = save_program_rule_policies(f.dir, snapshot_with(R"(C:\Tools\other.exe)"), kOperation, f.time, f.time);
    // Both snapshots map to one file because its name comes from the operation alone. The stored
    // target belongs to the first rules, so the second call finds a mismatch and must not
    // overwrite the file.
    EXPECT_EQ(other.error(), "program_rules_policy_corrupt");
    EXPECT_EQ(slurp(file), bytes);
}

TEST(FrozenPolicy, AFreezeForTheIntentTakesWhatSavedJsonHoldsUnderANewOperationEachTime) {
    PolicyFolder f;
    // freeze_program_policy_for_intent takes no folder and finds the store itself, so the store
    // has to lie here and not in f.dir.
    const Path dir = f.machine.roaming_app_data() / "pyrrox-desktop" / "program-routing";
    StoreFile store = default_program_routing_store();
    store.snapshot = snapshot_with(R"(C:\Tools\tool.exe)");
    ASSERT_TRUE(write_program_routing_store(dir / "saved.json", store));

    auto first = freeze_program_policy_for_intent(f.time, f.time);
    ASSERT_TRUE(first) << first.error();
    auto second = freeze_program_policy_for_intent(f.time, f.time);
    ASSERT_TRUE(second) << second.error();
    for (const auto* target : {&*first, &*second}) {
        EXPECT_EQ(target->source_saved_revision, 4u);
        EXPECT_EQ(target->policy_hash, store.snapshot.policy_hash);
        // A random version-4 id in its lower-case hyphenated form names the file.
        auto id = uuid::parse_uuid(target->operation_id);
        ASSERT_TRUE(id.has_value()) << target->operation_id;
        EXPECT_EQ(uuid::to_canonical_text(*id), target->operation_id);
        // Position 14 comes after eight digits, a hyphen, four digits and another hyphen: it is
        // the version digit of a hyphenated UUID.
        EXPECT_EQ(target->operation_id[14], '4');
        EXPECT_EQ(target->policy_ref, policy_ref_for_operation(target->operation_id));
        auto settings = read_frozen_policy(dir, *target);
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(*settings, store.snapshot.settings);
    }
    EXPECT_NE(first->operation_id, second->operation_id);
    // Both locks were given back: the store can be locked again at once.
    EXPECT_TRUE(lock_program_routing_dir(dir, f.time, f.time));

    // A store that does not verify fails with its own code, freezes nothing and
    // leaves the locks free.
    spill(dir / "saved.json", "{\"snapshot\": ");
    auto corrupt = freeze_program_policy_for_intent(f.time, f.time);
    EXPECT_EQ(corrupt.error(), "program_rules_store_corrupt");
    // The two files are those of the successful freezes; a third would mean that the failed call
    // wrote a policy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "policies"), fs::directory_iterator{}), 2);
    EXPECT_TRUE(lock_program_routing_dir(dir, f.time, f.time));
}

TEST(FrozenPolicy, RefusesWhatDoesNotVerify) {
    PolicyFolder f;
    auto snapshot = snapshot_with(R"(C:\Tools\tool.exe)");
    EXPECT_EQ(save_program_rule_policies(f.dir, snapshot, "not-a-uuid", f.time, f.time).error(),
              "program_rules_invalid_operation");

    // A snapshot whose stored hash does not match its rules: written, then refused, and left.
    auto wrong = snapshot;
    wrong.policy_hash = std::string(64, 'a');
    // An operation of its own, because the refused file stays behind and would otherwise hold the
    // name that kOperation needs below.
    const std::string wrong_operation = "6f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90";
    EXPECT_EQ(save_program_rule_policies(f.dir, wrong, wrong_operation, f.time, f.time).error(),
              "program_rules_policy_corrupt");
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, policy_ref_for_operation(wrong_operation))));

    auto target = save_program_rule_policies(f.dir, snapshot, kOperation, f.time, f.time);
    ASSERT_TRUE(target) << target.error();
    const Path file = frozen_policy_path(f.dir, target->policy_ref);
    const std::string good = slurp(file);

    struct Case {
        const char* name;
        std::function<void(ProgramPolicyTarget&, std::string&)> change;
        const char* code;
    };
    // The codes tell the stages apart. A reference in braces still parses as a UUID but names no
    // existing file, so it is missing rather than invalid. A repeated key or trailing text fails
    // while the JSON is read and gives the store code; a file that parses but disagrees with the
    // target, its hashes or schema 1 gives the policy code. Changing tool to toon keeps length and
    // syntax, so it takes a check of the contents to notice it. The last row adds nothing but
    // spaces, which JSON allows after a value, so its size alone refuses it.
    const std::vector<Case> cases = {
        {"reference not a uuid", [](auto& t, auto&) { t.policy_ref = "policy"; }, "program_rules_invalid_reference"},
        {"reference in braces", [](auto& t, auto&) { t.policy_ref = "{" + t.policy_ref + "}"; },
         "program_rules_policy_missing"},
        {"other revision", [](auto& t, auto&) { t.source_saved_revision = 5; }, "program_rules_policy_corrupt"},
        {"other payload hash", [](auto& t, auto&) { t.payload_hash[0] ^= 1; }, "program_rules_policy_corrupt"},
        {"edited rule",
         [](auto&, auto& b) { b.replace(b.find("tool.exe\",\"matchKind"), 4, "toon"); },
         "program_rules_policy_corrupt"},
        {"settings not normalised", [](auto&, auto& b) { b.replace(b.find(R"(C:\\Tools)") + 2, 2, "/"); },
         "program_rules_policy_corrupt"},
        {"duplicated key", [](auto&, auto& b) { b.insert(1, R"("schemaVersion":1,)"); }, "program_rules_store_corrupt"},
        {"trailing text", [](auto&, auto& b) { b += "x"; }, "program_rules_store_corrupt"},
        {"schema 2", [](auto&, auto& b) { b.replace(b.find(":1,"), 3, ":2,"); }, "program_rules_policy_corrupt"},
        {"over 1 MiB", [](auto&, auto& b) { b += std::string(kMaxPolicyFileBytes, ' '); },
         "program_rules_file_too_large"},
    };
    for (const auto& c : cases) {
        ProgramPolicyTarget t = *target;
        std::string bytes = good;
        c.change(t, bytes);
        // Written for each row, even where just the target changes, which puts the good bytes back
        // after an earlier row's damage.
        spill(file, bytes);
        auto read = read_frozen_policy(f.dir, t);
        // A row that verifies by mistake has no error to read, so it gets the word verified and
        // shows up as an ordinary mismatch.
        EXPECT_EQ(read ? std::string("verified") : read.error(), c.code) << c.name;
    }
    spill(file, good.substr(0, good.size() - 1) + R"(,"note":"kept"})");
    EXPECT_TRUE(read_frozen_policy(f.dir, *target)) << "an unknown key is ignored";
}

TEST(FrozenPolicy, PayloadOfAtMostHalfAMebibyte) {
    auto snapshot = snapshot_with(R"(C:\Tools\tool.exe)");
    const std::size_t base = snapshot.settings.serialize().size();
    // base already includes the current name, and each added x is one byte of JSON text, so the
    // payload lands exactly on the limit; the single x below takes it one byte over.
    snapshot.settings.rules[0].display_name += std::string(kMaxPayloadBytes - base, 'x');
    EXPECT_TRUE(compute_settings_payload_hash(snapshot.settings));
    snapshot.settings.rules[0].display_name += "x";
    EXPECT_EQ(compute_settings_payload_hash(snapshot.settings).error(), "program_rules_file_too_large");
}

// `count` policy files named after fresh operations, the first written
// `oldest_age` before the fake clock's now and each next one a second later.
std::vector<std::string> fill_policies(const PolicyFolder& f, int count, std::chrono::seconds oldest_age) {
    std::vector<std::string> refs;
    const auto now = f.time.wall_now();
    for (int i = 0; i < count; ++i) {
        // The name depends on i alone, so a second call in the same folder rewrites the first
        // files instead of adding new ones.
        std::string ref = policy_ref_for_operation("filler-" + std::to_string(i));
        Path path = frozen_policy_path(f.dir, ref);
        spill(path, "{}");
        // Set after the write, which would otherwise leave the real time on the file. With 128
        // files and an age of 899 s, file 0 is 899 s old and file 127 is 772 s old.
        fs::last_write_time(path, std::chrono::file_clock::from_sys(now - oldest_age + i * 1s));
        refs.push_back(ref);
    }
    return refs;
}

TEST(FrozenPolicyPruning, RemovesOnlyOldUnprotectedFilesBeyondTheLimit) {
    PolicyFolder f;
    // 128 candidates: the oldest 899 s old (kept: too young), the next 900 s old...
    auto refs = fill_policies(f, 128, 899s);
    // ...so nothing at all is old enough; nothing goes.
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[0])));

    // A minute later the first 61 are 900 s or older; the quota is one.
    f.time.advance(61s);
    // Entries that are not candidates are never counted nor touched.
    spill(f.dir / "policies" / (refs[1] + ".txt"), "x");
    // A name that is no UUID, an empty name, another extension and a directory are all put beside
    // the real files. If one of them counted, the total would pass 128, the quota would grow, and
    // refs[1], old enough at 959 s, would go as well.
    spill(f.dir / "policies" / "notes.json", "x");
    spill(f.dir / "policies" / ".json", "x");
    fs::create_directories(f.dir / "policies" / (policy_ref_for_operation("dir") + ".json"));
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    EXPECT_FALSE(fs::exists(frozen_policy_path(f.dir, refs[0])));
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[1])));
    EXPECT_TRUE(fs::exists(f.dir / "policies" / (refs[1] + ".txt")));
    EXPECT_TRUE(fs::exists(f.dir / "policies" / "notes.json"));

    // 127 left: nothing is pruned.
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[1])));
}

TEST(FrozenPolicyPruning, KeepsWhatTheAcceptanceControlNamesAndStopsWhenASourceCannotBeRead) {
    PolicyFolder f;
    auto target = save_program_rule_policies(f.dir, snapshot_with(R"(C:\Tools\tool.exe)"), kOperation, f.time, f.time);
    ASSERT_TRUE(target) << target.error();
    auto control = prepare_acceptance_control(f.dir, *target, 1, f.time);
    ASSERT_TRUE(control) << control.error();
    ASSERT_TRUE(write_acceptance_control(f.dir, *control));
    const Path anchor = frozen_policy_path(f.dir, target->policy_ref);
    // Older than the fillers, so without protection it would be the first to go.
    fs::last_write_time(anchor, std::chrono::file_clock::from_sys(f.time.wall_now() - 2h));
    auto refs = fill_policies(f, 128, 1h);

    // The protected file is the oldest, the quota two: the two oldest others go.
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    EXPECT_TRUE(fs::exists(anchor));
    EXPECT_FALSE(fs::exists(frozen_policy_path(f.dir, refs[0])));
    EXPECT_FALSE(fs::exists(frozen_policy_path(f.dir, refs[1])));
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[2])));

    // More files again, but a publication journal that cannot be read, or a
    // damaged control, cancels the pass.
    fill_policies(f, 4, 1h);
    // The call above rewrote fillers 0 to 3 and so brought back the two that were removed. There
    // are 129 files and a quota of two again, so a pass that was not cancelled would remove
    // something.
    const auto paths = join_program_routing_control_paths(f.dir);
    spill(paths[1], "{");
    // A cancelled pass still reports success, so the result alone does not tell whether files were
    // removed.
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[0])));
    // Cleared so that the next pass is stopped by the damaged control alone.
    fs::remove(paths[1]);
    spill(paths[0], "{}");
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[0])));
    fs::remove(paths[0]);
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    // With no control naming it, the anchor has lost its protection. At two hours it is the oldest
    // file and refs[0] comes next, so the quota of two reaches refs[0].
    EXPECT_FALSE(fs::exists(frozen_policy_path(f.dir, refs[0])));
}

}  // namespace
}  // namespace pyrrox::program_routing
