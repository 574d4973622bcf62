// The state file on a temporary machine: the bounded read and what it makes of
// a missing file, a link, a folder and faults; the copy kept of a repaired
// file; the verified commit and the transaction around both, with what each
// failure leaves on disk.
#include "services/cache_clear/store/state_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "platform/file_security.h"
#include "platform/security_descriptor.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/store/store_lock.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/store/target_rules.h"
#include "store_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using namespace cache_clear::testing;

// Sorted, because directory_iterator gives the entries in no fixed order and the tests compare
// them with literal lists. Links and folders are listed like files, so a temporary left behind
// shows up whatever its kind. The folder must exist: the iterator throws on a missing one.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members are built in the order written: the temporary machine comes before the environment and
// goes last, and folder and state can be derived from env. No state file is put in place here; a
// test that needs one writes it itself.
struct StateFile : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    CacheClearEnvironment env = test_environment();
    fs::path folder = cache_clear_maintenance_dir(env.roaming_app_data);
    fs::path state = cache_clear_state_path(env.roaming_app_data);

    // Folds a read into one word, so that a case table can hold the expected result as text: the
    // error code if the read failed, else whether the file had to be repaired.
    std::string outcome() {
        auto read = read_cache_clear_state(env);
        if (!read) return read.error();
        return read->repaired ? "repaired" : "ok";
    }
    // Without arguments this is still a full commit: the store goes back to disk with its revision
    // one higher. With an operation id it is refused unless the file holds that operation.
    Result<Store> transaction(std::optional<std::string> operation_id = std::nullopt,
                              std::function<Result<void>(Store&)> change = {}) {
        CacheClearTransaction t;
        t.operation_id = std::move(operation_id);
        t.change = std::move(change);
        return run_cache_clear_transaction(env, t);
    }
    // Whether another acquirer takes the lock at once: the transaction let it go.
    bool lock_is_free() {
        auto lock = platform::try_lock_file(cache_clear_lock_path(env.roaming_app_data));
        return lock && lock->has_value();
    }
};

TEST_F(StateFile, MissingFileIsANewStoreOnlyWithoutProfileGenerations) {
    auto read = read_cache_clear_state(env);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->store, new_cache_clear_store(kSid));
    EXPECT_FALSE(read->repaired);
    EXPECT_FALSE(fs::exists(env.roaming_app_data / "pyrrox-desktop"));  // nothing written, not even the folder

    const fs::path generations = env.local_app_data / "cc.mirrowind.desktop-cache";
    sim::FaultSpec unreadable = testing::fault_of("GetFileAttributesExW", 5, generations.string());
    // The folder does not exist yet, so without the fault the read would give a new store. A look
    // that fails is reported as an error and not taken as absence.
    ASSERT_TRUE(sim::add_fault(unreadable));
    EXPECT_EQ(outcome(), "cache_clear_profile_path_unreadable");
    ASSERT_TRUE(sim::clear_faults());

    // The folder is empty; that it exists is enough. A new store has a null active profile and no
    // retired targets, so it would know nothing of generations kept there.
    fs::create_directories(generations);
    EXPECT_EQ(outcome(), "cache_clear_state_missing_with_profiles");
    // The supersede of a sign-in meets the same read: nothing is written.
    EXPECT_EQ(transaction().error(), "cache_clear_state_missing_with_profiles");
    EXPECT_FALSE(fs::exists(state));
}

TEST_F(StateFile, ReadIsBoundedAndRefusesWhatIsNotAFileOfItsOwn) {
    std::string text = full_store().serialize();
    // JSON allows white space after the closing brace, so the padded text stays valid and its size
    // alone decides. The fixture has to be shorter than the limit, or the unsigned subtraction
    // would wrap.
    const std::string exactly = text + std::string(kMaxStateBytes - text.size(), ' ');
    const fs::path elsewhere = machine.root() / "elsewhere.json";
    // The link's target holds a valid store on purpose: a read that followed the link would give
    // "ok".
    testing::put_file(elsewhere, text);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* outcome;
    };
    const Case cases[] = {
        {"262,144 bytes, white space after the store", [&] { testing::put_file(state, exactly); }, "ok"},
        {"262,145 bytes", [&] { testing::put_file(state, exactly + " "); }, "cache_clear_state_too_large"},
        {"a link to a valid file", [&] { fs::create_directories(folder); fs::create_symlink(elsewhere, state); },
         "cache_clear_reparse_target_rejected"},
        {"a link swapped in after the scope check",
         [&] {
             // A plain file has to be there first, so that the check before the open finds nothing
             // wrong. The hook then removes it, since a link cannot be created over an existing
             // name.
             testing::put_file(state, text);
             ASSERT_TRUE(sim::add_change_hook(testing::call_of("CreateFileW", sim::FaultKind::ChangeBefore, state.string()),
                                              [&] {
                                                  fs::remove(state);
                                                  fs::create_symlink(elsewhere, state);
                                              }));
         },
         "cache_clear_reparse_target_rejected"},
        {"a folder", [&] { fs::create_directories(state); }, "cache_clear_state_unreadable"},
        {"an open refused",
         [&] {
             testing::put_file(state, text);
             ASSERT_TRUE(sim::add_fault(testing::fault_of("CreateFileW", 5, state.string())));
         },
         "cache_clear_state_unreadable"},
        {"a read fault",
         [&] {
             testing::put_file(state, text);
             ASSERT_TRUE(sim::add_fault(testing::fault_of("ReadFile", 23, state.string())));
         },
         "cache_clear_state_unreadable"},
        {"its information unreadable",
         [&] {
             testing::put_file(state, text);
             ASSERT_TRUE(sim::add_fault(testing::fault_of("GetFileInformationByHandle", 5)));
         },
         "cache_clear_state_unreadable"},
        {"a damaged history", [&] { testing::put_file(state, edited([](json::Value& v) { v["retiredTargets"] = nullptr; })); },
         "repaired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files and faults of the case before would otherwise answer for this one. remove_all
        // takes away a link and not what it points to, so elsewhere.json lives through the loop.
        fs::remove_all(folder);
        ASSERT_TRUE(sim::clear_faults());
        c.arrange();
        EXPECT_EQ(outcome(), c.outcome);
    }
    ASSERT_TRUE(sim::clear_faults());
    // Through a transaction the link is refused as well: its target neither read nor replaced.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_symlink(elsewhere, state);
    EXPECT_EQ(transaction().error(), "cache_clear_reparse_target_rejected");
    // A commit that wrote through the link would change this file; one that renamed a new file
    // onto the name would turn the link into a plain file, which the next check would notice.
    EXPECT_EQ(testing::file_bytes(elsewhere), text);
    EXPECT_TRUE(fs::is_symlink(state));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(StateFile, FirstCommitLeavesTheProtectedFolderTheLockAndTheStateFile) {
    auto committed = transaction();
    ASSERT_TRUE(committed) << committed.error();
    // A missing file reads as a new store at revision 0, and the commit adds one.
    EXPECT_EQ(committed->state_revision, 1u);
    // '-' sorts before '.', so the state file comes before the lock. The exact list also shows
    // that no temporary stays behind.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"cache-clear-state.json", "cache-clear.lock"}));
    EXPECT_EQ(testing::file_bytes(state), committed->serialize());
    auto security = platform::get_named_security_info(folder, platform::kDaclSecurityInformation);
    ASSERT_TRUE(security && *security);
    auto dacl = platform::get_security_descriptor_dacl(**security);
    // A DACL can be present and yet null, which on Windows grants everyone full access, so the
    // pointer is checked before the entries are counted.
    ASSERT_TRUE(dacl && dacl->present && dacl->acl);
    EXPECT_EQ(dacl->acl->aces.size(), 2u);
    EXPECT_TRUE(lock_is_free());

    auto second = transaction();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->state_revision, 2u);
}

TEST_F(StateFile, RepairedFileIsKeptUnderItsDigestBeforeTheCommitReplacesIt) {
    const std::string damaged = edited([](json::Value& v) { v["retiredTargets"] = nullptr; });
    testing::put_file(state, damaged);
    auto committed = transaction();
    ASSERT_TRUE(committed) << committed.error();
    // The fixture stands at revision 7 and the repair keeps that number, so the commit writes 8. A
    // repair that began again from a new store would give 1.
    EXPECT_EQ(committed->state_revision, 8u);
    EXPECT_TRUE(committed->retired_targets.empty());
    const fs::path copy = cache_clear_preserved_path(env.roaming_app_data, damaged);
    EXPECT_EQ(copy.filename().string(), "cache-clear-preserved-" + sha256_hex(damaged) + ".json");
    EXPECT_EQ(testing::file_bytes(copy), damaged);
    EXPECT_EQ(testing::file_bytes(state), committed->serialize());

    // The same bytes again: one copy, no temporary left.
    testing::put_file(state, damaged);
    // The transaction has already left the copy, so both calls meet the name taken by equal bytes
    // and accept it. The 7 is the revision the file is expected to hold; the 6 further down does
    // not match it and is refused.
    EXPECT_TRUE(preserve_cache_clear_state_history(env, 7));
    EXPECT_TRUE(preserve_cache_clear_state_history(env, 7));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{copy.filename().string(), "cache-clear-state.json",
                                                          "cache-clear.lock"}));
    EXPECT_EQ(preserve_cache_clear_state_history(env, 6).error(), "cache_clear_state_concurrent_change");
}

TEST_F(StateFile, CopyNameHeldByAnythingElseStopsTheTransactionUnwritten) {
    const std::string damaged = edited([](json::Value& v) { v["lastPurge"] = "x"; });
    const fs::path copy = cache_clear_preserved_path(env.roaming_app_data, damaged);
    const fs::path elsewhere = machine.root() / "elsewhere.json";
    struct Case {
        const char* name;
        std::function<void()> hold;
    };
    // The last case shows that equal content is not enough: a link under the copy's name is
    // refused even when it leads to the right bytes.
    const Case cases[] = {
        {"other bytes", [&] { testing::put_file(copy, damaged + " "); }},
        {"a folder", [&] { fs::create_directories(copy); }},
        {"a link to the same bytes", [&] { testing::put_file(elsewhere, damaged); fs::create_symlink(elsewhere, copy); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        testing::put_file(state, damaged);
        c.hold();
        EXPECT_EQ(transaction().error(), "cache_clear_history_preserve_failed");
        // While no copy can be kept, the state file is what still holds the damaged history, so
        // the commit must not replace it.
        EXPECT_EQ(testing::file_bytes(state), damaged);
        EXPECT_EQ(names_in(folder).size(), 3u);  // no temporary left beside state, lock and copy
        EXPECT_TRUE(lock_is_free());
    }
}

TEST_F(StateFile, CommitRefusalsLeaveTheFileAndItsRevision) {
    Store base = full_store();
    testing::put_file(state, base.serialize());
    const std::string before = testing::file_bytes(state);
    auto with_error_text = [&](std::size_t size) {
        // The size is captured by value because the returned function outlives this call and its
        // parameter.
        return [size](Store& s) {
            // The list is replaced, not added to, and 'a' needs no JSON escape, so a longer text
            // grows the file by exactly one byte per character.
            s.operation->auth_errors = {std::string(size, 'a')};
            return success();
        };
    };
    // The size the file takes with an empty error text, then the text that fills it exactly.
    Store probe = base;
    // One empty string and not an empty list, so that the layout around the text is already
    // counted. The probe is measured at revision 7 and the commit writes 8, both one digit, so the
    // room is exact; a fixture at revision 9 would grow by a byte on becoming 10.
    probe.operation->auth_errors = {""};
    const std::size_t room = kMaxStateBytes - probe.serialize().size();

    struct Case {
        const char* name;
        std::optional<std::string> operation_id;
        std::function<Result<void>(Store&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"a Store one byte too long", std::nullopt, with_error_text(room + 1), "cache_clear_state_too_large"},
        {"the last revision", std::nullopt,
         [](Store& s) {
             // Adding one to this value would wrap an unsigned 64-bit number to 0, so the commit
             // has no next revision to give.
             s.state_revision = std::numeric_limits<std::uint64_t>::max();
             return success();
         },
         "cache_clear_revision_exhausted"},
        {"a text that is no UTF-8", std::nullopt,
         [](Store& s) {
             s.operation->error_code = "\xff";
             return success();
         },
         "cache_clear_state_encode_failed"},
        {"a broken invariant", std::nullopt,
         [](Store& s) {
             s.owner_sid = "S-1-5-18";
             return success();
         },
         "cache_clear_state_identity_invalid"},
        {"another operation's change", std::string(kActiveProfile), {}, "cache_clear_operation_superseded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transaction(c.operation_id, c.change).error(), c.error);
        EXPECT_EQ(testing::file_bytes(state), before);
        EXPECT_TRUE(lock_is_free());
    }
    auto exactly = transaction(std::string(kOperationId), with_error_text(room));
    ASSERT_TRUE(exactly) << exactly.error();
    EXPECT_EQ(fs::file_size(state), kMaxStateBytes);
    // 7 plus one: the refused transactions above used up no revision.
    EXPECT_EQ(exactly->state_revision, 8u);

    // A new store's operation is null, which gives a different error from an operation with
    // another id.
    testing::put_file(state, new_cache_clear_store(kSid).serialize());
    EXPECT_EQ(transaction(std::string(kOperationId)).error(), "cache_clear_operation_missing");
}

TEST_F(StateFile, ReadBackOfAnotherRevisionFailsAndReleasesTheLock) {
    testing::put_file(state, full_store().serialize());
    Store other = full_store();
    other.state_revision = 99;
    // Between the replace and the read back, another writer's file lands.
    sim::FaultSpec where = testing::call_of("CreateFileW", sim::FaultKind::ChangeBefore, state.string());
    where.nth(2);
    ASSERT_TRUE(sim::add_change_hook(where, [&] { testing::put_file(state, other.serialize()); }));
    EXPECT_EQ(transaction().error(), "cache_clear_state_readback_failed");
    EXPECT_TRUE(lock_is_free());
}

TEST_F(StateFile, LockRefusalsWriteNothing) {
    const fs::path lock = cache_clear_lock_path(env.roaming_app_data);
    const fs::path elsewhere = machine.root() / "elsewhere.lock";
    testing::put_file(elsewhere, "kept");
    fs::create_directories(folder);
    fs::create_symlink(elsewhere, lock);
    EXPECT_EQ(transaction().error(), "cache_clear_reparse_target_rejected");
    EXPECT_EQ(testing::file_bytes(elsewhere), "kept");
    fs::remove(lock);
    // The same link put in place after the scope check: refused by the handle's information.
    ASSERT_TRUE(sim::add_change_hook(testing::call_of("CreateFileW", sim::FaultKind::ChangeBefore, lock.string()),
                                     [&] { fs::create_symlink(elsewhere, lock); }));
    EXPECT_EQ(transaction().error(), "cache_clear_reparse_target_rejected");
    EXPECT_EQ(testing::file_bytes(elsewhere), "kept");
    ASSERT_TRUE(sim::clear_faults());
    fs::remove(lock);

    // A DACL that does not read back as it was set (a new folder: none was set before).
    fs::remove_all(folder);
    ASSERT_TRUE(sim::add_fault(testing::call_of("SetSecurityInfo", sim::FaultKind::NoEffect)));
    EXPECT_EQ(transaction().error(), "cache_clear_metadata_acl_readback_failed");
    ASSERT_TRUE(sim::clear_faults());

    // The maintenance folder lies below this name, so a plain file here keeps it from being
    // created. The file is removed again afterwards so that the next steps get as far as the lock.
    fs::remove_all(env.roaming_app_data / "pyrrox-desktop");
    testing::put_file(env.roaming_app_data / "pyrrox-desktop", "a file where the folder goes");
    EXPECT_EQ(transaction().error(), "cache_clear_state_directory_failed");
    fs::remove(env.roaming_app_data / "pyrrox-desktop");

    // The lock file's information (the second look by handle; the first is the folder's).
    sim::FaultSpec metadata = testing::fault_of("GetFileInformationByHandle", 5);
    metadata.nth(2);
    ASSERT_TRUE(sim::add_fault(metadata));
    EXPECT_EQ(transaction().error(), "cache_clear_lock_metadata_failed");
    ASSERT_TRUE(sim::clear_faults());
    // The fault is tied to the lock's path, so opens of other paths go through and the lock is
    // where the transaction stops.
    ASSERT_TRUE(sim::add_fault(testing::fault_of("CreateFileW", 5, lock.string())));
    EXPECT_EQ(transaction().error(), "cache_clear_lock_open_failed");
    ASSERT_TRUE(sim::clear_faults());
    EXPECT_FALSE(fs::exists(state));
}

}  // namespace
}  // namespace pyrrox::cache_clear
