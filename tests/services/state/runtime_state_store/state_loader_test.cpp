// Loading the runtime state: what each combination of files on disk gives, and
// which files the load leaves behind.
#include "services/state/runtime_state_store/state_loader.h"

#include <filesystem>
#include <limits>
#include <optional>

#include "foundation/app_paths.h"
#include "foundation/perf/counters.h"
#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "services/state/runtime_state_store/proven_state.h"
#include "state_fixture.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;
using runtime_state::RuntimeStatus;

// Used for the row where recovery has no higher revision to move to and must keep this one.
constexpr std::uint64_t kMaxRevision = std::numeric_limits<std::uint64_t>::max();

// Gone describes the end result, so it also covers files that were not there to begin with.
enum class After { Unchanged, Rewritten, Gone };

// One row drives two tests: the load, which may repair and migrate, and the unchanged read, which
// must leave every file as laid out. A new row therefore has to hold for both.
struct LoadCase {
    const char* name;
    std::optional<std::string> intent;
    std::optional<std::string> snapshot;
    std::optional<std::string> legacy;
    std::uint64_t intent_revision;
    std::uint64_t applied_revision;
    // True means the load replaces the files with a stopped state marked corrupt; for the same row
    // the unchanged read returns an error instead.
    bool recovered;
    After state_files;  // intent and snapshot (Gone: neither exists)
    // Only Gone and Unchanged are used here. A migrated legacy file disappears, while one that was
    // refused or ignored stays in place with its bytes intact.
    After legacy_after;
};

// Carries intentRevision 40, yet the migrated state is expected at revision 1, so a migration
// starts its own count.
std::string legacy_running_with_node() {
    return R"({"desiredRunning": true, "activeNodeId": "node-7", "proxyType": "proxy", "runtimeStatus": "connected",
               "sessionActive": true, "intentRevision": 40})";
}

std::vector<LoadCase> load_cases() {
    std::string intent5 = sample_intent(5).to_file_text();
    RuntimeIntentV2 schema3 = sample_intent(5);
    // A well-formed record whose only fault is the schema number. Its revision 5 is not used: the
    // row expects 1, not 6.
    schema3.schema_version = 3;
    // Recovered revisions are one past the highest usable one: intent 5 with snapshot 6 gives 7,
    // and a lone snapshot at 9 gives 10. An intent at revision 0 beside a snapshot at 4 counts as
    // no intent and gives 5. Where neither file can be used the count starts again at 1.
    return {
        {"no files", {}, {}, {}, 0, 0, false, After::Gone, After::Gone},
        {"intent alone", intent5, {}, {}, 5, 0, false, After::Unchanged, After::Gone},
        {"consistent pair", intent5, sample_snapshot(5).to_file_text(), {}, 5, 5, false, After::Unchanged, After::Gone},
        {"snapshot ahead of intent", intent5, sample_snapshot(6).to_file_text(), {}, 7, 7, true, After::Rewritten,
         After::Gone},
        {"snapshot alone", {}, sample_snapshot(9).to_file_text(), {}, 10, 10, true, After::Rewritten, After::Gone},
        {"intent revision 0 does not count", sample_intent(0).to_file_text(), sample_snapshot(4).to_file_text(), {}, 5,
         5, true, After::Rewritten, After::Gone},
        {"intent of another schema", schema3.to_file_text(), {}, {}, 1, 1, true, After::Rewritten, After::Gone},
        {"both unparsable", "{", "not json", {}, 1, 1, true, After::Rewritten, After::Gone},
        {"largest revision saturates", sample_intent(kMaxRevision).to_file_text(), "not json", {}, kMaxRevision, kMaxRevision, true,
         After::Rewritten, After::Gone},
        {"legacy migrated", {}, {}, legacy_running_with_node(), 1, 1, false, After::Rewritten, After::Gone},
        {"legacy JSON array", {}, {}, "[true]", 1, 1, true, After::Rewritten, After::Unchanged},
        {"legacy without desiredRunning", {}, {}, R"({"DesiredRunning": true})", 1, 1, true, After::Rewritten,
         After::Unchanged},
        {"legacy with a refused value",
         {},
         {},
         R"({"desiredRunning": null})",
         1,
         1,
         true,
         After::Rewritten,
         After::Unchanged},
        {"legacy ignored once the state files exist",
         intent5,
         {},
         legacy_running_with_node(),
         5,
         0,
         false,
         After::Unchanged,
         After::Unchanged},
    };
}

class StateLoad : public StateMachine {};

// The case's files written in the machine's runtime state folder.
RuntimeStatePaths lay_out(const LoadCase& c, const testing::TempMachine& machine) {
    // The same folder that StateMachine::dir() names, spelled out because the table tests make a
    // machine per row and do not use the fixture.
    RuntimeStatePaths paths = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
    // A row without any file leaves the folder itself missing too, since write_text is what
    // creates it.
    if (c.intent) write_text(paths.intent, *c.intent);
    if (c.snapshot) write_text(paths.snapshot, *c.snapshot);
    if (c.legacy) write_text(paths.legacy, *c.legacy);
    return paths;
}

TEST(StateLoadTable, EachCombinationOfFiles) {
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.name);
        // A new machine for each row keeps the files of one row away from the next.
        testing::TempMachine machine;
        const RuntimeStatePaths paths = lay_out(c, machine);

        auto state = load_runtime_state();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->intent_revision, c.intent_revision);
        EXPECT_EQ(state->applied_intent_revision, c.applied_revision);
        // Recovery does not try to save the old wishes: the node is dropped and running is turned
        // off, even where the intent on disk was readable.
        if (c.recovered) {
            EXPECT_FALSE(state->desired_running);
            EXPECT_EQ(state->failure_reason, "state_corrupt");
            EXPECT_EQ(state->runtime_status, RuntimeStatus::Error);
            EXPECT_EQ(state->last_transition_reason, "state_corrupt");
            EXPECT_FALSE(state->active_node_id);
        } else {
            EXPECT_NE(state->failure_reason, "state_corrupt");
        }

        auto intent_after = read_if_present(paths.intent);
        auto snapshot_after = read_if_present(paths.snapshot);
        switch (c.state_files) {
            case After::Gone:
                EXPECT_FALSE(intent_after);
                EXPECT_FALSE(snapshot_after);
                break;
            case After::Unchanged:
                // Both sides are optionals, so this also checks that a missing file was not
                // created: an intent alone must not gain a snapshot.
                EXPECT_EQ(intent_after, c.intent);
                EXPECT_EQ(snapshot_after, c.snapshot);
                break;
            case After::Rewritten: {
                // Recovery and migration both write the full pair, even when only one file, or
                // only the legacy one, was there before.
                ASSERT_TRUE(intent_after && snapshot_after);
                auto intent = RuntimeIntentV2::deserialize(*intent_after);
                auto snapshot = RuntimeSnapshotV2::deserialize(*snapshot_after);
                ASSERT_TRUE(intent && snapshot);
                // What the load returned is what now stands on disk.
                EXPECT_EQ(compose_runtime_state(*intent, *snapshot), *state);
                break;
            }
        }
        // For anything but Gone the original bytes are expected, so a refused legacy file is still
        // there to be looked at.
        EXPECT_EQ(read_if_present(paths.legacy), c.legacy_after == After::Gone ? std::nullopt : c.legacy);
    }
}

// The read that changes nothing, over the same files: what would be recovered
// is refused with the loader's reason, the rest reads as the load reads it
// (the legacy state as its migration would write it), and every file stays
// as it was; no folder and no lock file is made.
TEST(StateLoadTable, TheUnchangedReadOfEachCombination) {
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        const RuntimeStatePaths paths = lay_out(c, machine);
        // Taken before the read, because the row without files has no folder and must still have
        // none afterwards.
        const bool folder_before = std::filesystem::exists(paths.dir);

        auto state = read_runtime_state_unchanged();
        // Where the load would repair, this read has to fail and say so with the agreed prefix;
        // handing out a made-up default would hide the damage from the caller.
        if (c.recovered) {
            ASSERT_FALSE(state);
            EXPECT_TRUE(state.error().starts_with(kStateLeftUnrecovered)) << state.error();
        } else {
            ASSERT_TRUE(state) << state.error();
            // The legacy row gives 1 and 1 here as well, although no state file is written: the
            // migration is worked out in memory only.
            EXPECT_EQ(state->intent_revision, c.intent_revision);
            EXPECT_EQ(state->applied_intent_revision, c.applied_revision);
        }
        EXPECT_EQ(read_if_present(paths.intent), c.intent);
        EXPECT_EQ(read_if_present(paths.snapshot), c.snapshot);
        EXPECT_EQ(read_if_present(paths.legacy), c.legacy);
        EXPECT_FALSE(std::filesystem::exists(paths.lock));
        EXPECT_EQ(std::filesystem::exists(paths.dir), folder_before);
    }
}

TEST_F(StateLoad, TheUnchangedReadWaitsForAWriterHoldingTheLock) {
    write_text(paths().intent, sample_intent(5).to_file_text());
    // The unchanged read makes no lock file of its own, so a load has to create it before there is
    // anything to hold.
    ASSERT_TRUE(load_runtime_state());  // a writer has used the folder: the lock file is there
    // The lock stays in this variable until the test ends, so the read below cannot get it at any
    // point of its wait.
    auto held = platform::try_lock_file(paths().lock);
    ASSERT_TRUE(held && *held);
    pyrrox::testing::FakeTime time;
    // The same fake time is passed for both arguments, so the timeout can run out without the test
    // really waiting.
    auto state = read_runtime_state_unchanged(time, time);
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().starts_with("runtime state lock timeout (")) << state.error();
}

TEST_F(StateLoad, NoFilesGiveTheDefaultIntentAndCreateOnlyTheLockFile) {
    auto state = load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->desired_running);
    EXPECT_EQ(state->proxy_type, runtime_state::ProxyType::Tun);
    EXPECT_EQ(state->proxy_mode, runtime_state::ProxyMode::Global);
    EXPECT_FALSE(state->kill_switch_enabled);
    EXPECT_EQ(state->requested_ip_strategy, runtime_state::IpStrategy::Ipv4);
    EXPECT_EQ(state->runtime_status, RuntimeStatus::Off);
    EXPECT_FALSE(state->failure_reason);
    // A load takes the lock even when there is nothing to read, which is why this one file
    // appears. The defaults are returned but not saved.
    EXPECT_EQ(names_in(dir()), std::set<std::string>{".runtime-state.lock"});
}

TEST_F(StateLoad, MigratedLegacyStateKeepsTheIntentAndTheSnapshotFields) {
    write_text(paths().legacy, legacy_running_with_node());
    auto state = load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->desired_running);
    EXPECT_EQ(state->active_node_id, "node-7");
    EXPECT_EQ(state->proxy_type, runtime_state::ProxyType::Proxy);
    EXPECT_EQ(state->runtime_status, RuntimeStatus::Connected);
    EXPECT_TRUE(state->session_active);
    // The legacy document's own revision keys are not read.
    EXPECT_EQ(state->settings_revision, 0u);
}

TEST_F(StateLoad, StateErrorOutranksTheSnapshotsFailureReason) {
    write_text(paths().intent, sample_intent(5).to_file_text());
    RuntimeSnapshotV2 snapshot = sample_snapshot(5);
    snapshot.failure_reason = "kernel exited";
    // Both fields are set to different texts, so the result shows which one wins. With state_error
    // removed, the ordinary failure reason comes through again.
    snapshot.state_error = "state_corrupt";
    write_text(paths().snapshot, snapshot.to_file_text());
    EXPECT_EQ(load_runtime_state()->failure_reason, "state_corrupt");

    snapshot.state_error.reset();
    write_text(paths().snapshot, snapshot.to_file_text());
    EXPECT_EQ(load_runtime_state()->failure_reason, "kernel exited");
}

// Texts the elevated host must survive: all refused, so recovered past the
// snapshot's revision, never a crash.
TEST(StateLoadBadInput, RefusedIntentTextsAreRecovered) {
    std::string intent = sample_intent(5).to_file_text();
    // 100000 nested arrays: a parser that recursed without a limit could run out of stack here
    // instead of returning an error.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Works on a copy of the good text, so each entry has one fault only. The searched text must
    // occur in it: otherwise find gives npos and replace throws.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = intent;
        return text.replace(text.find(from), from.size(), to);
    };
    std::string duplicate = intent;
    // Inserted right after the opening brace. Both keys say 5, so the repetition itself is the
    // only reason to refuse the text.
    duplicate.insert(1, "\n  \"revision\": 5,");
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"truncated", intent.substr(0, intent.size() / 2)},
        {"byte-order mark", "\xEF\xBB\xBF" + intent},
        {"duplicate key", duplicate},
        {"deep nesting", deep},
        {"huge number", replaced("\"revision\": 5", "\"revision\": 123456789012345678901234567890")},
        {"negative revision", replaced("\"revision\": 5", "\"revision\": -5")},
        {"invalid UTF-8", replaced("node-a", "node-\xFF")},
        {"empty", ""},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        testing::TempMachine machine;
        RuntimeStatePaths paths = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
        write_text(paths.intent, text);
        // The snapshot is good and applied at 3, which makes the expected revision 3 + 1 = 4. If
        // the 5 inside a refused intent were counted, the result would be 6.
        write_text(paths.snapshot, sample_snapshot(3).to_file_text());
        auto state = load_runtime_state();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->intent_revision, 4u);
        EXPECT_EQ(state->failure_reason, "state_corrupt");
    }
}

// A symbolic link planted at a state file, to a file that holds a good
// record elsewhere, is refused unread and the recovery replaces the link
// itself with a good file: nothing behind the link is read or written.
TEST(StateLoadBadInput, ALinkAtAStateFileIsReplacedNeverFollowed) {
    // Both places are tried because either file may be the linked one; the remaining good file
    // still supplies revision 5, so the recovery lands on 6 both times.
    for (bool at_intent : {true, false}) {
        SCOPED_TRACE(at_intent ? "at the intent" : "at the snapshot");
        testing::TempMachine machine;
        RuntimeStatePaths paths = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
        write_text(paths.intent, sample_intent(5).to_file_text());
        write_text(paths.snapshot, sample_snapshot(5).to_file_text());
        const Path linked = at_intent ? paths.intent : paths.snapshot;
        const Path outside = machine.root() / "outside.json";
        // The record is moved out and linked back, so following the link would give a consistent
        // pair at 5. Revision 6 and the corrupt mark can therefore come only from refusing the
        // link.
        std::filesystem::rename(linked, outside);
        const std::string outside_bytes = read_text(outside);
        std::filesystem::create_symlink(outside, linked);

        auto state = load_runtime_state();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->intent_revision, 6u);
        EXPECT_EQ(state->failure_reason, "state_corrupt");
        EXPECT_FALSE(std::filesystem::is_symlink(linked));
        EXPECT_EQ(RuntimeIntentV2::deserialize(read_text(paths.intent)).value().revision, 6u);
        EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths.snapshot)).value().applied_intent_revision, 6u);
        // Writing through the link would have changed this file. Its bytes are compared as well as
        // the link's disappearance, since either check alone would miss part of that.
        EXPECT_EQ(read_text(outside), outside_bytes);
    }
}

// The intent is a small record (1 MiB cap), the snapshot carries the host's
// records (64 MiB); a file past its cap is refused unread and the recovery's
// reason names the file and the cap.
TEST(StateLoadCaps, FileBeyondItsCapIsRefusedWithoutBeingRead) {
    // Trailing spaces are legal JSON whitespace, so the record stays valid at any length and only
    // its size can get it refused. The size must not be below the text's own length, or the
    // unsigned subtraction wraps.
    auto padded_intent = [](std::uint64_t size) {
        std::string text = sample_intent(5).to_file_text();
        return text + std::string(size - text.size(), ' ');
    };
    struct Case {
        const char* name;
        std::string intent;
        std::uint64_t snapshot_size;  // 0: a consistent snapshot
        std::optional<std::string> reason;
    };
    // 1 << 20 is 1048576 bytes, accepted exactly at the cap, and one byte more is refused. For the
    // snapshot 64 << 20 is 67108864, again passed by one byte.
    const Case cases[] = {
        {"intent at the cap", padded_intent(1u << 20), 0, std::nullopt},
        {"intent past the cap", padded_intent((1u << 20) + 1), 0,
         "is 1048577 bytes, more than the limit of 1048576 bytes"},
        {"snapshot past its cap", padded_intent(1000), (64ull << 20) + 1, "more than the limit of 67108864 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        RuntimeStatePaths paths = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
        write_text(paths.intent, c.intent);
        write_text(paths.snapshot, sample_snapshot(5).to_file_text());
        // Growing the file on disk avoids building a string of 64 MiB in memory. The good record
        // is still at its start, but the size alone decides.
        if (c.snapshot_size > 0) std::filesystem::resize_file(paths.snapshot, c.snapshot_size);

        // Opened directly instead of through load_runtime_state because the pair in files() also
        // carries the recovery reason checked below.
        auto locked = LockedRuntimeState::open();
        ASSERT_TRUE(locked) << locked.error();
        const RuntimeStatePair& pair = locked->files();
        if (!c.reason) {
            EXPECT_EQ(pair.intent.revision, 5u);
            EXPECT_FALSE(pair.recovery_reason);
            continue;
        }
        // Either refusal gives 6: the file that is still good holds 5, as the applied revision or
        // as the intent's, and recovery goes one past it.
        EXPECT_EQ(pair.intent.revision, 6u);
        EXPECT_FALSE(pair.intent.desired_running);
        EXPECT_EQ(pair.snapshot.failure_reason, "state_corrupt");
        const Path& refused = c.snapshot_size > 0 ? paths.snapshot : paths.intent;
        ASSERT_TRUE(pair.recovery_reason);
        // rfind with position 0 can match only at the start, so this is a prefix check. The path
        // is expected twice: once from the reason and once at the head of the size message behind
        // it.
        EXPECT_EQ(pair.recovery_reason->rfind(std::string(c.snapshot_size > 0 ? "runtime snapshot" : "runtime intent") +
                                                  " refused (" + refused.string() + "): " + refused.string(),
                                              0),
                  0u)
            << *pair.recovery_reason;
        EXPECT_NE(pair.recovery_reason->find(*c.reason), std::string::npos) << *pair.recovery_reason;
    }
}

TEST_F(StateLoad, FailedRecoveryWriteIsTheLoadsFailure) {
    // The unreadable snapshot must still hold this text after the failed load, so a failure does
    // not cost the one file that was left.
    write_text(paths().snapshot, "not json");
    // A folder where the intent file should be: the atomic writer cannot replace it.
    std::filesystem::create_directories(paths().intent / "blocker");
    auto state = load_runtime_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(read_text(paths().snapshot), "not json");
}

// Revisions never go back within a process: an intent another program wrote
// with a lower revision, or a fresh folder in place of the one this process
// used, is taken at the highest revision this process has known there, its
// fields as they are; a pair at rest stays at rest, a pending one pending; the
// next write passes it. An elevated process writes the pair forward, its copy
// following; one that is not leaves the files as they are (the elevated side
// would set aside what it wrote).
TEST_F(StateLoad, ARevisionBelowOneThisProcessKnewIsBroughtForwardToIt) {
    // The ways in which the files fall behind revision 5, which this process has already written
    // and loaded in that folder.
    enum class Back { LowerPairAtRest, LowerIntentPending, FolderReplaced, CorruptPairRecovered, CopiesGone };
    struct Case {
        const char* name;
        Back back;
        bool elevated;
        // A pair at rest at 3 comes back as 5 and 5. A pending one, intent 3 with applied 2, comes
        // back as 5 and 2: raising the applied number as well would make the change look done.
        std::uint64_t intent, applied;  // after the load
    };
    for (const Case& c : std::vector<Case>{{"a lower pair at rest", Back::LowerPairAtRest, false, 5, 5},
                                           {"a lower intent still pending", Back::LowerIntentPending, false, 5, 2},
                                           {"a fresh folder", Back::FolderReplaced, false, 5, 5},
                                           {"a lower pair that does not hold together", Back::CorruptPairRecovered,
                                            false, 6, 6},
                                           {"elevated, a lower pending intent", Back::LowerIntentPending, true, 5, 2},
                                           {"elevated, the copies gone and a lower pair", Back::CopiesGone, true, 5,
                                            5}}) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        // Declared after the machine it is built from, so it is destroyed first. Being optional,
        // it is in force only for the elevated rows and ends with the row.
        std::optional<testing::ElevatedHere> elevated;
        if (c.elevated) elevated.emplace(machine);
        const RuntimeStatePaths at = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
        std::filesystem::create_directories(at.dir);
        // Written through the store's own writers, not write_text, so that this process comes to
        // know revision 5 in the folder.
        ASSERT_TRUE(write_runtime_intent(at.intent, sample_intent(5)));
        ASSERT_TRUE(write_runtime_snapshot(at.snapshot, sample_snapshot(5)));
        ASSERT_EQ(load_runtime_state()->intent_revision, 5u);
        RuntimeIntentV2 lower = sample_intent(3);
        // Revision 5 wanted the proxy running and the lower one does not. The later check for
        // false thus shows that the fields come from the file found on disk and only the number
        // from memory.
        lower.desired_running = false;
        switch (c.back) {
            case Back::CopiesGone:
                // The private folder emptied (its copies gone), the files written back.
                std::filesystem::remove(app_paths::private_kernel_folder().value() / "runtime-intent.json");
                std::filesystem::remove(app_paths::private_kernel_folder().value() / "runtime-snapshot.json");
                // With the copies removed, the files themselves still have to be lowered, which
                // the next case does.
                [[fallthrough]];
            case Back::LowerPairAtRest:
                write_text(at.intent, lower.to_file_text());
                write_text(at.snapshot, sample_snapshot(3).to_file_text());
                break;
            case Back::LowerIntentPending:
                write_text(at.intent, lower.to_file_text());
                write_text(at.snapshot, sample_snapshot(2).to_file_text());
                if (c.elevated) {
                    // As the client's own would be: its copies written by an elevated writer.
                    ASSERT_TRUE(write_proven_copy(ProvenFile::Intent, lower.to_file_text()));
                    ASSERT_TRUE(write_proven_copy(ProvenFile::Snapshot, sample_snapshot(2).to_file_text()));
                }
                break;
            case Back::FolderReplaced:
                // The whole folder goes, lock file included, so only the process's memory still
                // knows about 5. The result is the default intent at revision 5.
                std::filesystem::rename(at.dir, machine.root() / "set-aside");
                break;
            case Back::CorruptPairRecovered:
                // On its own, the readable intent at 2 would be recovered as 3. The remembered 5
                // counts too, so the result is 6.
                write_text(at.intent, sample_intent(2).to_file_text());
                write_text(at.snapshot, "not json");
                break;
        }
        // Remembered because the replaced folder has no files to compare; that row checks instead
        // that the load did not create an intent.
        const bool folder = std::filesystem::exists(at.intent);
        const std::string intent_before = folder ? read_text(at.intent) : "";
        const std::string snapshot_before = folder ? read_text(at.snapshot) : "";
        auto state = load_runtime_state();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->intent_revision, c.intent);
        EXPECT_EQ(state->applied_intent_revision, c.applied);
        EXPECT_FALSE(state->desired_running);
        // Recovery writes the pair whether elevated or not; merely bringing a revision forward
        // reaches the disk only in the elevated rows.
        if (c.elevated || c.back == Back::CorruptPairRecovered) {
            const RuntimeIntentV2 on_disk = RuntimeIntentV2::deserialize(read_text(at.intent)).value();
            EXPECT_EQ(on_disk.revision, c.intent);
            EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(at.snapshot)).value().applied_intent_revision,
                      c.applied);
            if (c.back != Back::CorruptPairRecovered) {
                RuntimeIntentV2 forward = lower;
                forward.revision = c.intent;
                EXPECT_EQ(on_disk, forward) << "only the revision moves";
            }
        } else if (folder) {
            EXPECT_EQ(read_text(at.intent), intent_before);
            EXPECT_EQ(read_text(at.snapshot), snapshot_before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(at.intent));
        }
        if (elevated) {
            // Written by this elevated process, so its copies follow: believed as the client's own.
            const auto refusals = runtime_state_refusal_count();
            EXPECT_EQ(read_proven_copy(ProvenFile::Intent).value(), read_text(at.intent));
            EXPECT_EQ(read_proven_copy(ProvenFile::Snapshot).value(), read_text(at.snapshot));
            EXPECT_EQ(load_runtime_state()->intent_revision, c.intent);
            EXPECT_EQ(runtime_state_refusal_count(), refusals);
        }
        // Nothing this process takes goes back, and the next write passes it.
        auto written = update_runtime_state([](LockedRuntimeState& locked) -> Result<void> {
            auto next = next_intent_revision(locked.files().intent.revision);
            if (!next) return next.failure();
            RuntimeIntentV2 intent = locked.files().intent;
            intent.revision = *next;
            return write_runtime_intent(locked.paths().intent, intent);
        });
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(load_runtime_state()->intent_revision, c.intent + 1);
    }
}

// The read that changes nothing hands out what the repairing load would
// bring forward, and writes nothing.
TEST_F(StateLoad, TheUnchangedReadBringsALowerRevisionForwardInMemoryOnly) {
    std::filesystem::create_directories(dir());
    ASSERT_TRUE(write_runtime_intent(paths().intent, sample_intent(5)));
    ASSERT_TRUE(write_runtime_snapshot(paths().snapshot, sample_snapshot(5)));
    // write_text goes round the store's writers, so this stands for a change by another program
    // after the process has seen revision 5.
    write_text(paths().intent, sample_intent(3).to_file_text());
    write_text(paths().snapshot, sample_snapshot(3).to_file_text());
    auto state = read_runtime_state_unchanged();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->intent_revision, 5u);
    EXPECT_EQ(state->applied_intent_revision, 5u);
    EXPECT_EQ(read_text(paths().intent), sample_intent(3).to_file_text());
    EXPECT_EQ(read_text(paths().snapshot), sample_snapshot(3).to_file_text());
}

TEST_F(StateLoad, PrepareCreatesTheDirectoryAndGivesTheIntent) {
    ASSERT_FALSE(std::filesystem::exists(dir()));
    auto intent = prepare_runtime_state_dir();
    ASSERT_TRUE(intent) << intent.error();
    // Revision 0 is the default intent, which means that nothing has been stored yet.
    EXPECT_EQ(intent->revision, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir()));

    // The second call meets a folder that already exists and must return the stored intent without
    // resetting it.
    write_text(paths().intent, sample_intent(8).to_file_text());
    EXPECT_EQ(prepare_runtime_state_dir()->revision, 8u);
}

TEST_F(StateLoad, LoadsAreCountedAsRuntimeStateLoad) {
    auto& table = perf::performance_counter_table();
    // The counters belong to a shared table that other loads in the same run also raise, so the
    // differences are compared, not totals.
    auto before = table.slot_values(perf::CounterSlot::RuntimeStateLoad);
    ASSERT_TRUE(load_runtime_state());
    auto after = table.slot_values(perf::CounterSlot::RuntimeStateLoad);
    EXPECT_EQ(after.attempts, before.attempts + 1);
    EXPECT_EQ(after.successes, before.successes + 1);
}

// A read error that is not "not found" (another program holding the file, a
// refused access) is the load's failure: nothing is recovered, written or deleted.
TEST(StateLoadReadErrors, TransientReadErrorsChangeNothing) {
    struct Case {
        const char* name;
        const char* call;
        std::uint32_t status;
        // The legacy file is only consulted when there are no state files, so its faults need a
        // layout of their own.
        bool legacy;  // the fault is on the legacy file, with no state files
    };
    for (const Case& c : std::vector<Case>{{"intent shared elsewhere", "CreateFileW", platform::kErrorSharingViolation, false},
                                           {"snapshot unreadable", "ReadFile", platform::kErrorAccessDenied, false},
                                           {"legacy access denied", "CreateFileW", platform::kErrorAccessDenied, true},
                                           {"legacy read refused", "ReadFile", platform::kErrorAccessDenied, true}}) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        RuntimeStatePaths paths = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
        Path faulty;
        if (c.legacy) {
            write_text(paths.legacy, legacy_running_with_node());
            faulty = paths.legacy;
        } else {
            write_text(paths.intent, sample_intent(5).to_file_text());
            // The snapshot is ahead of the intent on purpose. A load that went on despite the read
            // error would have cause to rewrite the files, and the comparisons below would show
            // it.
            write_text(paths.snapshot, sample_snapshot(6).to_file_text());
            // Opening fails on the intent and reading fails on the snapshot, so the rows cover
            // both files as well as both calls.
            faulty = std::string(c.call) == "ReadFile" ? paths.snapshot : paths.intent;
        }
        auto before = names_in(paths.dir);
        before.insert(".runtime-state.lock");  // the only file the load may create
        platform::sim::FaultSpec fault;
        fault.call = c.call;
        fault.status = c.status;
        // Ties the fault to one path, so the other state file and the lock file can still be
        // opened.
        fault.key = faulty.string();
        ASSERT_TRUE(platform::sim::add_fault(fault));

        auto state = load_runtime_state();
        ASSERT_FALSE(state);
        // The message names the file and carries the system's own text for the status, so the
        // whole string is compared.
        EXPECT_EQ(state.error(), "read runtime state file failed (" + faulty.string() + "): " +
                                     platform::win32_error(c.status).message);
        EXPECT_EQ(names_in(paths.dir), before);
        if (c.legacy) {
            EXPECT_EQ(read_text(paths.legacy), legacy_running_with_node());
        } else {
            EXPECT_EQ(read_text(paths.intent), sample_intent(5).to_file_text());
            EXPECT_EQ(read_text(paths.snapshot), sample_snapshot(6).to_file_text());
        }

        // Once the file can be read again the load goes on as usual.
        ASSERT_TRUE(platform::sim::clear_faults());
        auto later = load_runtime_state();
        ASSERT_TRUE(later) << later.error();
        // The legacy file is now migrated as revision 1. The pair is recovered past its higher
        // number, max(5, 6) + 1 = 7, which shows that the failed attempt had used up no revision.
        EXPECT_EQ(later->intent_revision, c.legacy ? 1u : 7u);
    }
}

// "Not found" as Windows says it, of the file or of its folder, makes a file
// absent like the system's own; any other failure stays the load's.
TEST(StateLoadReadErrors, FileOrPathNotFoundIsAnAbsentFile) {
    struct Case {
        std::uint32_t status;
        bool absent;
    };
    for (const Case& c : {Case{2, true}, Case{3, true}, Case{5, false}}) {
        SCOPED_TRACE(c.status);
        testing::TempMachine machine;
        RuntimeStatePaths paths = runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
        // The file really exists with a full legacy state, so only the injected status can make it
        // look absent.
        write_text(paths.legacy, legacy_running_with_node());
        platform::sim::FaultSpec fault;
        fault.call = "CreateFileW";
        fault.status = c.status;
        fault.key = paths.legacy.string();
        ASSERT_TRUE(platform::sim::add_fault(fault));

        auto state = load_runtime_state();
        if (c.absent) {
            ASSERT_TRUE(state) << state.error();
            // A migration of the legacy file would have given 1, so 0 shows that the load took the
            // path for no files at all.
            EXPECT_EQ(state->intent_revision, 0u) << "nothing was read";
        } else {
            // Treating this status as absence would start from defaults and overlook a state that
            // is still on disk, so it has to end the load with an error.
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error(), "read runtime state file failed (" + paths.legacy.string() + "): " +
                                         platform::win32_error(c.status).message);
        }
    }
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
