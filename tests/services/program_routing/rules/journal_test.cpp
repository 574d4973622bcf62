// The hot publication journal: its exact compact file with the digest over
// the re-encoded journal, the checks of a read (the file sits in the user's
// roaming folder), the update rule, and copying the acceptance control in.
#include "services/program_routing/rules/journal.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/sha256.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_files.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::program_routing {
namespace {

using test::slurp;
using test::spill;
using test::target_named;

namespace fs = std::filesystem;

// Must have the form of a uuid, since the reader refuses other instance names. It is also used for
// mode confirmations, which count only when they name the journal's instance.
constexpr std::string_view kJournalInstance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";

// Builds the smallest journal the tests need that passes the checks of a read. Nothing is queued,
// applied, active or confirmed, so each test adds just what it is about.
Journal sample_journal(testing::FakeTime& time) {
    Journal j;
    j.instance = std::string(kJournalInstance);
    j.port = 40123;
    j.credential = "c2VhbGVk";
    j.anchor_ref = "e9cbbb52-484e-5e76-98d4-405abe944101";
    // Several tests compare against this number: 7 is taken as the same context and 8 as a changed
    // one.
    j.context_revision = 7;
    // The slots are built by the real function and not filled in by hand, because a slot carries a
    // hash of its body and the reader refuses one whose predicate does not fit it. Failures are
    // not checked here; the dereference relies on valid input.
    j.blocked = *build_publication_slot(j.instance, SlotName::Blocked, Predicate::never(), time);
    j.proxy = *build_publication_slot(j.instance, SlotName::Proxy, Predicate::network("tcp"), time);
    j.accepted = j.launch_target = target_named(j.anchor_ref);
    j.desired_enabled = true;
    j.mode_revision = 1;
    return j;
}

// The members are initialised in the order they are declared, and each path uses the one before
// it, so the order must stay. The folder is only named and not created, which the test of loading
// without a folder relies on.
struct JournalFolder {
    testing::TempMachine machine;
    testing::FakeTime time;
    Path dir = machine.root() / "program-routing";
    Path file = join_program_routing_control_paths(dir)[1];
};

TEST(HotPublication, WritesTheCompactEnvelopeAndReadsTheSameJournal) {
    JournalFolder f;
    Journal journal = sample_journal(f.time);
    // The round fields are given values other than their defaults, so that they are written at all
    // and the round trip covers them.
    journal.cleanup.round_ids = {"a"};
    journal.cleanup.ids = {"a"};
    journal.cleanup.rounds = 1;
    journal.active = Publication{{}, journal.accepted, {}, {}, 3, true};
    // Three stages are filled in before writing, as the writer would refuse a publication with
    // fewer. Two of them are for the blocked slot, so the order has to survive the round trip as
    // well.
    journal.active->stages = {{SlotName::Blocked, Predicate::never()},
                              {SlotName::Proxy, Predicate::always()},
                              {SlotName::Blocked, Predicate::network("udp")}};
    ASSERT_TRUE(write_hot_publication(f.dir, journal));
    const std::string text = slurp(f.file);
    const std::string data = journal.serialize();
    // The whole file is spelled out: the digest covers exactly the bytes of the data value that
    // follows it, with nothing added between the parts.
    EXPECT_EQ(text, R"({"hash":")" + sha256_hex(data) + R"(","data":)" + data + "}");
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    EXPECT_EQ(data.find("\"rebuild\""), std::string::npos) << "an absent rebuild is left out";
    // A stage is stored as an array whose first value tells the slot, true for the blocked one
    // that comes first here.
    EXPECT_NE(data.find(R"("stages":[[true,)"), std::string::npos) << data;

    auto read = read_hot_publication(f.dir);
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
    EXPECT_EQ(**read, journal);
    // Writes what was read and not the original, so a field lost or altered in reading would
    // change the file.
    ASSERT_TRUE(write_hot_publication(f.dir, **read));
    EXPECT_EQ(slurp(f.file), text) << "the same journal gives the same bytes";

    // Default clean-up keys are left out and read back as defaults.
    journal.cleanup = {};
    EXPECT_NE(journal.serialize().find(R"("cleanup":{"modeRevision":0,"ids":[],"attempted":false,"limited":false,"captureLimited":false})"),
              std::string::npos);
}

TEST(HotPublication, RefusesWhatDoesNotVerify) {
    JournalFolder f;
    const Journal journal = sample_journal(f.time);
    // Gives edited data a digest that fits it. A refusal then comes from the check the row is
    // about and not from a digest that no longer matches.
    auto sealed = [](const std::string& data) { return R"({"hash":")" + sha256_hex(data) + R"(","data":)" + data + "}"; };
    auto edit = [&](std::function<void(Journal&)> change) {
        Journal j = journal;
        change(j);
        return sealed(j.serialize());
    };
    const std::string data = journal.serialize();
    // Replaces the first match only. If the text is not found, std::string::replace throws for the
    // position, so a row cannot pass quietly on unedited data.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string d = data;
        d.replace(d.find(from), from.size(), to);
        return d;
    };
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    std::string upper = sealed(data);
    // The opening text before the digest is 9 characters long and a SHA-256 digest has 64 hex
    // digits, so positions 9 to 72 are the digest. The row built from this expects a refusal
    // unless the digest happens to have no letters, in which case upper case changes nothing.
    for (std::size_t i = 9; i < 73; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // The reader checks the digest against the journal it encodes again, not against the stored
    // text. An extra key is dropped and a missing core comes back as null, so both still fit the
    // digest of the untouched data. A null rebuild cannot fit, because an absent rebuild is left
    // out when encoding. The stage and phase rows set the bounds: two stages are refused, and with
    // three stages phase 3 loads but phase 4 does not.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"empty object", "{}", false},
        {"upper-case digest", upper, sealed(data) == upper},
        {"extra key, digest unchanged",
         R"({"hash":")" + sha256_hex(data) + R"(","data":)" + data.substr(0, data.size() - 1) + R"(,"x":[1]})" + "}",
         true},
        {"rebuild as null", sealed(data.substr(0, data.size() - 1) + R"(,"rebuild":null})"), false},
        {"core missing", R"({"hash":")" + sha256_hex(data) + R"(","data":)" + replaced(R"("core":null,)", "") + "}", true},
        {"schema 2", edit([](Journal& j) { j.schema_version = 2; }), false},
        {"port 0", edit([](Journal& j) { j.port = 0; }), false},
        {"instance not a uuid", edit([](Journal& j) { j.instance = "kernel"; }), false},
        {"instance in braces", edit([](Journal& j) { j.instance = "{" + j.instance + "}"; }), true},
        {"two stages", edit([](Journal& j) { j.active = Publication{{}, j.accepted, {}, {{}, {}}, 0, false}; }), false},
        {"phase 4", edit([](Journal& j) { j.active = Publication{{}, j.accepted, {}, {{}, {}, {}}, 4, false}; }), false},
        {"phase 3", edit([](Journal& j) { j.active = Publication{{}, j.accepted, {}, {{}, {}, {}}, 3, false}; }), true},
        {"predicate edited, body hash kept",
         edit([](Journal& j) { j.blocked.predicate = Predicate::always(); }), false},
        {"apiPort beyond 16 bits", sealed(replaced(R"("apiPort":22110)", R"("apiPort":70000)")), false},
    };
    for (const auto& c : cases) {
        spill(f.file, c.text);
        auto read = read_hot_publication(f.dir);
        // Every refusal has the same error text, whatever check failed, so callers cannot tell the
        // reasons apart.
        if (c.loads) EXPECT_TRUE(read && *read) << c.name << ": " << (read ? "none" : read.error());
        else EXPECT_EQ(read ? std::string("loaded") : read.error(), "program_rules_journal_invalid") << c.name;
    }

}

// A clean-up may be stored as the array of its values: its first five are
// required and the last two (`rounds`, `roundIds`) take their defaults.
TEST(HotPublication, CleanupInArrayFormTakesFiveToSevenValues) {
    JournalFolder f;
    // One value more than the record has, so that the loop can also try an array that is too long.
    const std::vector<std::string> values = {"3", R"(["a","b"])", "false", "true", "false", "2", R"(["b"])", "0"};
    const Cleanup full{3, {"a", "b"}, false, true, false, 2, {"b"}};
    // Runs from 4 to 8 values, which puts one unreadable length on each side of the accepted 5 to
    // 7.
    for (std::size_t count = 4; count <= values.size(); ++count) {
        SCOPED_TRACE(std::to_string(count) + " values");
        std::string array = "[";
        for (std::size_t i = 0; i < count; ++i) array += (i ? "," : "") + values[i];
        array += "]";
        Cleanup expected = full;
        // Fewer than 7 values lack the last one and fewer than 6 lack the last two. With 6 values,
        // for example, rounds is still 2 and the round ids are empty.
        if (count < 7) expected.round_ids.clear();
        if (count < 6) expected.rounds = 0;
        const bool readable = count >= 5 && count <= 7;

        // First the record alone, so that a failure in the stored journal below can be told apart
        // from one in reading the array.
        auto value = json::parse(array);
        ASSERT_TRUE(value);
        auto from_value = json::record_from_value<Cleanup>(*value);
        EXPECT_EQ(static_cast<bool>(from_value), readable);
        if (from_value && readable) {
            EXPECT_EQ(*from_value, expected);
        }

        // The same inside a stored journal, whose digest covers the object form.
        Journal journal = sample_journal(f.time);
        journal.cleanup = expected;
        std::string data = journal.serialize();
        // Taken before the text is changed. The reader encodes the clean-up as an object again, so
        // a digest of the array text would never match.
        const std::string hash = sha256_hex(data);
        // The key with its quotes and colon is 10 characters long, so this is the position of the
        // opening brace.
        const std::size_t at = data.find(R"("cleanup":)") + 10;
        // The clean-up holds no nested object, so the first closing brace after its start is its
        // own. The length includes that brace.
        data.replace(at, data.find('}', at) + 1 - at, array);
        spill(f.file, R"({"hash":")" + hash + R"(","data":)" + data + "}");
        auto read = read_hot_publication(f.dir);
        if (readable) {
            ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
            EXPECT_EQ((*read)->cleanup, expected);
        } else {
            // The digest is right in these rows too, so the refusal comes from the number of
            // values.
            EXPECT_EQ(read ? std::string("loaded") : read.error(), "program_rules_journal_invalid");
        }
    }
}

// The writer never leaves a file its reader would refuse: a candidate that
// fails the read's checks is not written and the stored journal stays.
TEST(HotPublication, WriterRefusesWhatTheReaderWouldRefuse) {
    JournalFolder f;
    const Journal journal = sample_journal(f.time);
    // A good journal is stored first, so there is something that a refused write could damage.
    ASSERT_TRUE(write_hot_publication(f.dir, journal));
    const std::string stored = slurp(f.file);
    struct Case {
        const char* name;
        std::function<void(Journal&)> change;
        bool written;
    };
    // The refused rows repeat edits that the reader's test refuses. The last two are the nearest
    // accepted values, port 1 and phase 3, and show that the writer is no stricter than the reader
    // at those bounds.
    const Case cases[] = {
        {"port 0", [](Journal& j) { j.port = 0; }, false},
        {"schema 2", [](Journal& j) { j.schema_version = 2; }, false},
        {"instance not a uuid", [](Journal& j) { j.instance = "kernel"; }, false},
        {"two stages", [](Journal& j) { j.active = Publication{{}, j.accepted, {}, {{}, {}}, 0, false}; }, false},
        {"phase 4", [](Journal& j) { j.active = Publication{{}, j.accepted, {}, {{}, {}, {}}, 4, false}; }, false},
        {"predicate edited, body hash kept", [](Journal& j) { j.blocked.predicate = Predicate::always(); }, false},
        {"port 1", [](Journal& j) { j.port = 1; }, true},
        {"phase 3", [](Journal& j) { j.active = Publication{{}, j.accepted, {}, {{}, {}, {}}, 3, false}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for each row, because an accepted candidate replaces the file and a later
        // refusal must be compared with the same bytes.
        spill(f.file, stored);
        Journal candidate = journal;
        c.change(candidate);
        auto written = write_hot_publication(f.dir, candidate);
        if (c.written) {
            ASSERT_TRUE(written) << written.error();
            auto read = read_hot_publication(f.dir);
            ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
            EXPECT_EQ(**read, candidate);
        } else {
            // The writer has an error of its own, so a candidate that was turned down is not
            // mistaken for a damaged file on disk.
            EXPECT_EQ(written ? std::string("written") : written.error(), "program_rules_journal_candidate_unreadable");
            EXPECT_EQ(slurp(f.file), stored);
        }
    }
}

TEST(HotPublication, LongerThanSixtyFourMebibytesIsRefusedUnread) {
    JournalFolder f;
    // The content is a valid journal, which leaves the size as the only ground for refusing it.
    ASSERT_TRUE(write_hot_publication(f.dir, sample_journal(f.time)));
    // Padding after the envelope would be accepted; one byte past the bound
    // is refused by its size (the file is sparse, so this costs nothing).
    fs::resize_file(f.file, kMaxJournalFileBytes + 1);
    EXPECT_EQ(read_hot_publication(f.dir).error(), "program_rules_journal_invalid");
}

TEST(HotPublication, LoadWithoutAFolderCreatesNothing) {
    JournalFolder f;
    auto none = load_program_rules_journal(f.dir, f.time, f.time);
    // A missing folder is an empty result and not an error: the feature has simply not been used
    // yet.
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(f.dir));
    fs::create_directories(f.dir);
    EXPECT_FALSE(*load_program_rules_journal(f.dir, f.time, f.time));
    // The load takes the store's lock even when there is no journal, and that creates the lock
    // file. It does so only in an existing folder, as the step before shows.
    EXPECT_TRUE(fs::exists(f.dir / ".saved.lock"));
}

TEST(HotPublication, OnlyTheJournalOfThisIntentAndAnchorIsTaken) {
    JournalFolder f;
    const Journal journal = sample_journal(f.time);
    std::string upper = journal.anchor_ref;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    // The reference contains hex letters, so the result does differ from the original.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::optional<Journal> journal;
        std::uint64_t revision;
        std::string policy_ref;
        bool taken;
    };
    // Both the revision and the reference must match exactly. The references are compared as text,
    // so the same uuid in upper case counts as another anchor.
    const Case cases[] = {
        {"the same intent and anchor", journal, 7, journal.anchor_ref, true},
        {"another intent revision", journal, 8, journal.anchor_ref, false},
        {"another anchor", journal, 7, "0f0e0d0c-0b0a-5908-8706-050403020100", false},
        {"the anchor in another letter case", journal, 7, upper, false},
        {"no journal", std::nullopt, 7, journal.anchor_ref, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A journal that does not match gives an empty result, just like having none, so the
        // caller has a single case to handle.
        auto taken = take_matching_program_rules(c.journal, c.revision, c.policy_ref);
        ASSERT_EQ(taken.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*taken, journal);
        }
    }
}

TEST(HotPublication, TheLaunchLoadReadsThisUsersFolder) {
    JournalFolder f;
    // The launch load is given no folder and finds it under the user's roaming data, so the test
    // writes to that place and not to the folder named by the fixture.
    const Path dir = f.machine.roaming_app_data() / "pyrrox-desktop" / "program-routing";
    // Before the folder exists the launch load is also a success with nothing in it.
    auto none = load_program_rules_for_launch(f.time, f.time);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    fs::create_directories(dir);
    Journal journal = sample_journal(f.time);
    ASSERT_TRUE(write_hot_publication(dir, journal));
    auto loaded = load_program_rules_for_launch(f.time, f.time);
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "none" : loaded.error());
    EXPECT_EQ(**loaded, journal);
}

TEST(HotPublication, ContentErrorFollowsTheUpdateRule) {
    JournalFolder f;
    const Journal journal = sample_journal(f.time);
    // An update needs a stored journal to change. The journal passed in only says which one is
    // meant and is not written in its place.
    EXPECT_EQ(record_journal_content_error(f.dir, journal, "program_rules_compile_failed", f.time, f.time).error(),
              "program_rules_hot_not_preloaded");
    ASSERT_TRUE(write_hot_publication(f.dir, journal));

    ASSERT_TRUE(record_journal_content_error(f.dir, journal, "program_rules_compile_failed", f.time, f.time));
    auto read = read_hot_publication(f.dir);
    ASSERT_TRUE(read && *read);
    // One update raises the revision by one, here from 1 to 2.
    EXPECT_EQ((*read)->revision, 2u);
    EXPECT_EQ((*read)->content_error, "program_rules_compile_failed");

    const std::string before = slurp(f.file);
    // The journal passed in is still at revision 1 while the stored one is at 2, and the update is
    // accepted. The match is on the context and the instance, not on the journal's own revision.
    ASSERT_TRUE(record_journal_content_error(f.dir, journal, "program_rules_compile_failed", f.time, f.time));
    EXPECT_EQ(slurp(f.file), before) << "no change, no write";

    Journal other = journal;
    // The context revision and the instance are each changed alone, so either one is enough to
    // refuse the update.
    other.context_revision = 8;
    EXPECT_EQ(record_journal_content_error(f.dir, other, "x", f.time, f.time).error(), "program_rules_context_changed");
    other = journal;
    other.instance = "4b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
    EXPECT_EQ(record_journal_content_error(f.dir, other, "x", f.time, f.time).error(), "program_rules_context_changed");

    Journal last = **read;
    // The largest value of the 64-bit counter; one more would wrap to zero and make the newest
    // journal look like the oldest.
    last.revision = UINT64_MAX;
    ASSERT_TRUE(write_hot_publication(f.dir, last));
    const std::string at_max = slurp(f.file);
    // The text must differ from the stored one. Repeating it would be no change, which succeeds
    // without a write and never reaches the revision.
    EXPECT_EQ(record_journal_content_error(f.dir, journal, "y", f.time, f.time).error(),
              "program_rules_revision_overflow");
    EXPECT_EQ(slurp(f.file), at_max);
}

// Works in memory only and applies the control several times to the same journal, so each step
// builds on the result of the one before.
TEST(HotPublication, ControlIsCopiedIntoTheJournal) {
    testing::FakeTime time;
    Journal journal = sample_journal(time);
    Control control;
    control.anchor_ref = journal.anchor_ref;
    control.anchor = journal.accepted;
    control.target = journal.accepted;
    control.desired_enabled = false;
    control.mode_revision = 3;
    // Confirms mode revision 2 while the control is at 3, so it says nothing about the mode now
    // wanted.
    control.confirmed = ModeConfirmation{{}, std::string(kJournalInstance), 2, true, true};

    // Same target, a confirmation of an older mode revision: only the mode follows.
    Journal expected = journal;
    expected.desired_enabled = false;
    expected.mode_revision = 3;
    apply_control_to_journal(journal, control);
    EXPECT_EQ(journal, expected);

    // The revision fits this time, which leaves the instance as the only reason to ignore the
    // confirmation.
    control.confirmed = ModeConfirmation{{}, "another", 3, true, true};
    apply_control_to_journal(journal, control);
    EXPECT_EQ(journal, expected) << "another instance's confirmation is ignored";

    // Now the target changes and the confirmation fits both the instance and mode revision 3, so
    // this step takes over both. The new target is accepted and also queued for publication.
    control.target = target_named("f9cbbb52-484e-5e76-98d4-405abe944101");
    control.confirmed = ModeConfirmation{{}, std::string(kJournalInstance), 3, false, true};
    apply_control_to_journal(journal, control);
    EXPECT_EQ(journal.accepted, control.target);
    EXPECT_EQ(journal.queued, control.target);
    EXPECT_EQ(journal.confirmed_enabled, false);
    EXPECT_EQ(journal.confirmed_mode_revision, 3u);
    EXPECT_TRUE(journal.cleanup.limited) << "clean-up pending while the record belongs to another mode revision";

    // Marks the clean-up as belonging to mode revision 3 and as not limited. Applying the same
    // control again must then leave it alone, although the confirmation still carries its flag.
    journal.cleanup.limited = false;
    journal.cleanup.mode_revision = 3;
    // Cleared to show that queueing follows a change of the accepted target and not the mere
    // presence of a control.
    journal.queued.reset();
    apply_control_to_journal(journal, control);
    EXPECT_FALSE(journal.cleanup.limited);
    EXPECT_FALSE(journal.queued) << "an unchanged target is not queued again";
}

TEST(HotPublication, PruningKeepsThePoliciesTheJournalNames) {
    using namespace std::chrono_literals;
    JournalFolder f;
    std::vector<std::string> refs;
    for (int i = 0; i < 129; ++i) {
        refs.push_back(policy_ref_for_operation("journal-" + std::to_string(i)));
        const Path path = frozen_policy_path(f.dir, refs.back());
        spill(path, "{}");
        // Gives the files distinct ages one second apart, with index 0 the oldest, so the order of
        // removal is fixed and does not depend on how fast the files were written.
        fs::last_write_time(path, std::chrono::file_clock::from_sys(f.time.wall_now() - 2h + i * 1s));
    }
    Journal journal = sample_journal(f.time);
    // The two oldest files would be the first to go by age. Naming one as queued and the other as
    // applied shows that either use keeps a policy.
    journal.queued = target_named(refs[0]);
    journal.applied = Applied{{}, target_named(refs[1]), "hash", "2025-03-04T05:06:07+00:00"};
    // Pruning is given only the folder, so it learns the names from the stored journal; names held
    // in memory would not count.
    ASSERT_TRUE(write_hot_publication(f.dir, journal));

    // 129 candidates, a quota of two: the two oldest are named, the next two go.
    ASSERT_TRUE(prune_frozen_policies(f.dir, f.time, f.time));
    // Index 4 is the oldest file left that the journal does not name. It stays because the quota
    // of two was spent on 2 and 3, and the named files did not use any of it up.
    for (int i : {0, 1, 4}) EXPECT_TRUE(fs::exists(frozen_policy_path(f.dir, refs[i]))) << i;
    for (int i : {2, 3}) EXPECT_FALSE(fs::exists(frozen_policy_path(f.dir, refs[i]))) << i;
}

}  // namespace
}  // namespace pyrrox::program_routing
