// The identity-checked deletion on a simulated machine: one table of trees
// (missing, replaced, made again with its inode back, linked at, inside and
// above the folder, a refused disposition, 127 and 128 levels, the counts of
// small trees), the checks between slices (the round's deadline, the user, a
// store that no longer holds the target), and a folder renamed and replaced
// by a link between two slices: nothing outside the retired tree is ever
// deleted.
#include "services/cache_clear/purge/identity_checked_delete.h"

#include <sys/stat.h>

#include <functional>

#include "platform/sim/faults.h"
#include "purge_fixtures.h"
#include "services/cache_clear/purge/purge_eligibility.h"
#include "support/fake_time.h"

namespace pyrrox::cache_clear_purge {
namespace {

using namespace testing;
namespace sim = platform::sim;

struct Ended {
    std::string outcome;  // "done", "nothing" or the failure's code
    std::uint64_t visited = 0;
    std::uint64_t deleted = 0;
};

struct Between {
    std::function<bool()> user_busy = [] { return false; };
    std::chrono::nanoseconds round_left = std::chrono::seconds{10};
};

Ended delete_target(const PurgeMachine& m, const RetiredTarget& target, pyrrox::testing::FakeTime& time,
                    const Between& between = {}) {
    auto prepared = prepare_identity_checked_delete(m.environment, target);
    if (!prepared) return {prepared.error()};
    if (!*prepared) return {"nothing"};
    DeletionChecks checks;
    checks.target_eligible = check_purge_target_eligible;
    checks.user_transaction_active = between.user_busy;
    checks.round_deadline = time.steady_now() + between.round_left;
    checks.clock = &time;
    checks.sleeper = &time;
    auto deleted = delete_with_identity_check(**prepared, m.environment, target, checks);
    return {deleted ? "done" : deleted.error(), (*prepared)->visited, (*prepared)->deleted};
}

const Target kAppCache = Target::of(TargetKind::AppCache);
const Target kOld = Target::generation(cache_clear::testing::kOldGeneration);

struct Row {
    std::string name;
    Target target;
    // Plants the tree, and may change it after the target was retired.
    std::function<void(PurgeMachine&, const fs::path& folder)> plant;
    std::function<void(PurgeMachine&, const fs::path& folder)> after_retire;
    std::string outcome;
    std::uint64_t visited, deleted;
    bool folder_gone;
};

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Removes the folder and makes another under its name that has the same
// inode number, as the file system gives a freed number out again: spare
// folders beside it take the free numbers in turn until one gets the old
// number, and that one takes the name. Another program creating files at the
// same moment may take the freed number for itself; then the folder is left
// away and `freed_inode_not_back` says so, for the row to be tried again afresh.
bool freed_inode_not_back = false;

void remake_with_its_inode(const fs::path& folder) {
    const auto inode = inode_of(folder);
    fs::remove_all(folder);
    std::vector<fs::path> spares;
    for (int i = 0; i < 20000 && inode_of(folder) != inode; ++i) {
        const fs::path spare = folder.parent_path() / ("spare-" + std::to_string(i));
        fs::create_directory(spare);
        if (inode_of(spare) == inode) {
            fs::rename(spare, folder);
        } else {
            spares.push_back(spare);
        }
    }
    for (const auto& spare : spares) fs::remove(spare);
    freed_inode_not_back = inode_of(folder) != inode;
}

void nest(const fs::path& folder, int levels) {
    fs::path at = folder;
    for (int i = 0; i < levels; ++i) at /= "d";
    fs::create_directories(at);
    put(at / "leaf", "x");
}

// One row of the table deleted and its outcome compared.
void expect_tree_row_outcome(const Row& row, PurgeMachine& m, const RetiredTarget& target, const fs::path& folder,
               pyrrox::testing::FakeTime& time) {
    const Ended ended = delete_target(m, target, time);
    EXPECT_EQ(ended.outcome, row.outcome);
    EXPECT_EQ(ended.visited, row.visited);
    EXPECT_EQ(ended.deleted, row.deleted);
    EXPECT_EQ(!fs::exists(fs::symlink_status(folder)), row.folder_gone);
    m.expect_foreign_intact();
    ASSERT_TRUE(sim::clear_faults());
}

TEST(IdentityCheckedDelete, TableOfTrees) {
    const std::vector<Row> rows = {
        {"missing folder", kAppCache, nullptr, nullptr, "nothing", 0, 0, true},
        {"empty folder", kAppCache, [](auto&, const fs::path& f) { fs::create_directories(f); }, nullptr, "done", 0, 1,
         true},
        {"two files and an empty subfolder", kAppCache,
         [](auto&, const fs::path& f) {
             put(f / "a", "1");
             put(f / "b", "2");
             fs::create_directories(f / "sub");
         },
         nullptr, "done", 3, 4, true},
        {"127 levels below the folder", kAppCache, [](auto&, const fs::path& f) { nest(f, 127); }, nullptr, "done",
         128, 129, true},
        {"128 levels below the folder", kAppCache, [](auto&, const fs::path& f) { nest(f, 128); }, nullptr,
         "cache_clear_delete_depth_limit", 128, 0, false},
        {"another folder of the same name", kAppCache, [](auto&, const fs::path& f) { put(f / "kept", "k"); },
         [](auto&, const fs::path& f) {
             fs::rename(f, f.parent_path() / "moved-away");
             put(f / "kept", "k");
         },
         "cache_clear_delete_identity_changed", 0, 0, false},
        {"the folder removed and made again with its inode back", kAppCache,
         [](auto&, const fs::path& f) { put(f / "old", "o"); },
         [](auto&, const fs::path& f) {
             ASSERT_NO_FATAL_FAILURE(remake_with_its_inode(f));
             put(f / "kept", "k");
         },
         "cache_clear_delete_identity_changed", 0, 0, false},
        {"the folder became a link", kAppCache, [](auto&, const fs::path& f) { fs::create_directories(f); },
         [](PurgeMachine& m, const fs::path& f) {
             fs::remove(f);
             fs::create_directory_symlink(m.foreign, f);
         },
         "cache_clear_reparse_target_rejected", 0, 0, false},
        {"a disposition refused", kAppCache, [](auto&, const fs::path& f) { put(f / "held", "h"); },
         [](auto&, const fs::path& f) {
             ASSERT_TRUE(sim::add_fault(cache_clear::testing::fault_of("SetFileInformationByHandle", 5,
                                                                          (f / "held").string())));
         },
         "cache_clear_delete_locked_or_denied", 1, 0, false},
        {"a link above the folder", kOld, [](auto&, const fs::path& f) { put(f / "file", "f"); },
         [](PurgeMachine& m, const fs::path& f) {
             // The generations' root becomes a link to a copy of it once
             // the folder's identity was read.
             const fs::path root = f.parent_path();
             auto swap = cache_clear::testing::call_of("NtCreateFile", sim::FaultKind::ChangeBefore, root.string());
             ASSERT_TRUE(sim::add_change_hook(swap.nth(1), [root, foreign = m.foreign] {
                 fs::rename(root, foreign / "generations");
                 fs::create_directory_symlink(foreign / "generations", root);
             }));
         },
         "cache_clear_delete_reparse_rejected", 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A row whose change needs a freed inode number back is tried on a
        // fresh machine until the file system gives it (five tries).
        for (int attempt = 0; attempt < 5; ++attempt) {
            freed_inode_not_back = false;
            PurgeMachine m;
            pyrrox::testing::FakeTime time;
            const fs::path folder = m.folder_of(row.target);
            if (row.plant) row.plant(m, folder);
            const RetiredTarget target = m.retired(row.target);
            m.store_with({target});
            if (row.after_retire) row.after_retire(m, folder);
            if (freed_inode_not_back) continue;
            expect_tree_row_outcome(row, m, target, folder, time);
            break;
        }
        ASSERT_FALSE(freed_inode_not_back) << "no new folder got the freed inode number in five tries";
    }
}

TEST(IdentityCheckedDelete, ALinkInsideEndsTheDeletionThereAndItsTargetIsUntouched) {
    PurgeMachine m;
    pyrrox::testing::FakeTime time;
    const fs::path folder = m.folder_of(kAppCache);
    for (int i = 0; i < 20; ++i) put(folder / ("f" + std::to_string(i)), "x");
    fs::create_directory_symlink(m.foreign, folder / "link");
    const RetiredTarget target = m.retired(kAppCache);
    m.store_with({target});

    const Ended ended = delete_target(m, target, time);
    EXPECT_EQ(ended.outcome, "cache_clear_delete_reparse_rejected");
    // What the listing gave before the link is gone; the link and the rest stay.
    EXPECT_EQ(ended.visited, ended.deleted);
    EXPECT_EQ(count_entries(folder), 21 - ended.deleted);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    m.expect_foreign_intact();
}

TEST(IdentityCheckedDelete, BetweenSlicesTheDeadlineTheUserAndTheStoreEndIt) {
    struct Case {
        std::string name;
        std::string outcome;
        std::function<void(PurgeMachine&, pyrrox::testing::FakeTime&, Between&)> arrange;
    };
    const std::vector<Case> cases = {
        {"the round's deadline passes in the pause", "round_budget",
         [](auto&, auto&, Between& b) { b.round_left = std::chrono::milliseconds{20}; }},
        {"the user needs the machine after the first slice", "user_transaction",
         [](auto&, pyrrox::testing::FakeTime& time, Between& b) {
             b.user_busy = [&time] { return !time.sleeps().empty(); };
         }},
        {"the store lets the target go in the pause", "target_superseded",
         [](PurgeMachine& m, pyrrox::testing::FakeTime& time, Between&) {
             time.on_sleep = [&m](auto) { m.store_with({}); };
         }},
        {"the folder became the active profile in the pause", "active_profile",
         [](PurgeMachine& m, pyrrox::testing::FakeTime& time, Between&) {
             time.on_sleep = [&m](auto) { m.store_with({m.retired(kOld)}, std::nullopt); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PurgeMachine m;
        pyrrox::testing::FakeTime time;
        // An originalWebview folder of 100 files: a slice of 64 steps leaves 36.
        const Target original = Target::of(TargetKind::OriginalWebview);
        const fs::path folder = m.folder_of(original);
        for (int i = 0; i < 100; ++i) put(folder / ("f" + std::to_string(i)), "x");
        const RetiredTarget target = m.retired(original);
        m.store_with({target});
        Between between;
        c.arrange(m, time, between);
        const Ended ended = delete_target(m, target, time, between);
        EXPECT_EQ(ended.outcome, c.outcome);
        EXPECT_EQ(ended.deleted, 64u);
        EXPECT_EQ(count_entries(folder), 36u);
        ASSERT_EQ(time.sleeps().size(), 1u);
        EXPECT_EQ(time.sleeps()[0], kSlicePause);
    }
}

TEST(IdentityCheckedDelete, AFolderRenamedAndReplacedByALinkBetweenSlicesNeverLeadsOutside) {
    PurgeMachine m;
    pyrrox::testing::FakeTime time;
    const fs::path folder = m.folder_of(kAppCache);
    // The subfolder is reached within the first slice and not emptied in it;
    // a foreign folder holds every name it holds.
    const fs::path mirror = m.foreign.parent_path() / "mirror";
    for (int i = 0; i < 5; ++i) put(folder / ("top" + std::to_string(i)), "x");
    for (int i = 0; i < 100; ++i) {
        put(folder / "sub" / ("f" + std::to_string(i)), "retired");
        put(mirror / ("f" + std::to_string(i)), "foreign " + std::to_string(i));
    }
    const RetiredTarget target = m.retired(kAppCache);
    m.store_with({target});
    time.on_sleep = [&](auto) {
        if (time.sleeps().size() != 1) return;
        fs::rename(folder / "sub", folder / "sub-renamed");
        fs::create_directory_symlink(mirror, folder / "sub");
    };

    const Ended ended = delete_target(m, target, time);
    // The held subfolder is emptied where it went; its old name no longer is it.
    EXPECT_EQ(ended.outcome, "cache_clear_delete_locked_or_denied");
    EXPECT_TRUE(fs::is_empty(folder / "sub-renamed"));
    EXPECT_TRUE(fs::is_symlink(folder / "sub"));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(cache_clear::testing::file_bytes(mirror / ("f" + std::to_string(i))), "foreign " + std::to_string(i));
    }
    m.expect_foreign_intact();
}

}  // namespace
}  // namespace pyrrox::cache_clear_purge
