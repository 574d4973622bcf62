// Whether a live process still holds a retired profile folder: the scope
// arguments as one table, the ancestry rule as another over scripted process
// tables, and staged runtime processes (copies of the process-chain probe)
// with real command lines, parents and creation times on the simulated machine.
#include "services/cache_clear/worker/live_profile_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/sim/faults.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
// Its own namespace: the names below stay out of the batch beside it.
namespace live_profile_owner_test {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using cache_clear::ProcessOwner;
using std::chrono::seconds;

constexpr const char* kFolder = R"(C:\Users\pyrrox\AppData\Local\cc.mirrowind.desktop)";

std::string outcome(const Result<bool>& held) { return held ? (*held ? "true" : "false") : held.error(); }

TEST(BrowserScope, TheScopeArgumentsInBothFormsAgainstTheFolder) {
    struct Row {
        const char* what;
        std::vector<std::string> arguments;
        BrowserScope scope;
    };
    const std::string folder = kFolder;
    const std::vector<Row> rows = {
        {"equal with a trailing separator",
         {"msedgewebview2.exe", "--user-data-dir=" + folder + "\\"},
         BrowserScope::matches},
        {"a subfolder written with /, flag and value apart",
         {"msedgewebview2.exe", "--user-data-dir", "C:/Users/pyrrox/AppData/Local/cc.mirrowind.desktop/EBWebView"},
         BrowserScope::matches},
        {"--database two levels in",
         {"msedgewebview2.exe", "--database=" + folder + "\\Default\\IndexedDB"},
         BrowserScope::matches},
        {"the \\\\?\\ prefix", {"msedgewebview2.exe", "--user-data-dir=\\\\?\\" + folder}, BrowserScope::matches},
        {"a sibling whose name extends the folder's",
         {"msedgewebview2.exe", "--user-data-dir=" + folder + "-cache"},
         BrowserScope::elsewhere},
        {"another letter case",
         {"msedgewebview2.exe", "--user-data-dir=c:\\users\\pyrrox\\appdata\\local\\cc.mirrowind.desktop"},
         BrowserScope::elsewhere},
        {"a folder above it",
         {"msedgewebview2.exe", "--user-data-dir=C:\\Users\\pyrrox\\AppData\\Local"},
         BrowserScope::elsewhere},
        {"an empty value is a value", {"msedgewebview2.exe", "--user-data-dir="}, BrowserScope::elsewhere},
        {"the flag as the last argument",
         {"msedgewebview2.exe", "--type=renderer", "--user-data-dir"},
         BrowserScope::unknown},
        {"a flag that only begins like one",
         {"msedgewebview2.exe", "--user-data-directory=" + folder},
         BrowserScope::unknown},
        {"no scope argument", {"WebKitWebProcess", "7", "12"}, BrowserScope::unknown},
        {"another folder before this one",
         {"x", "--database=D:\\other", "--user-data-dir=" + folder},
         BrowserScope::matches},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(browser_scope(row.arguments, folder), row.scope);
    }
}

TEST(HeldThroughAncestry, TheParentsOfAProcessWithoutScopeDecide) {
    constexpr std::uint32_t kSelf = 10;
    constexpr std::uint64_t kBorn = 5000;
    // 10 (this process) <- 20 (owner, or not) <- 30 (runtime, unknown scope)
    const std::vector<ProcessTableEntry> chain = {
        {"pyrrox", kSelf, 1}, {"pyrrox", 20, kSelf}, {"WebKitWebProcess", 30, 20}};
    const InspectedProcesses unknown_30 = {{30, {BrowserScope::unknown, kBorn}}};
    // 2 <- 20 (another folder's) <- 30 (unknown scope), 20's parent a recorded owner.
    const std::vector<ProcessTableEntry> under_another = {
        {"pyrrox", 2, 1}, {"msedgewebview2.exe", 20, 2}, {"msedgewebview2.exe", 30, 20}};
    struct Row {
        const char* what;
        std::vector<ProcessTableEntry> table;
        InspectedProcesses inspected;
        std::vector<ProcessOwner> owners;
        std::string outcome;  // "true", "false" or the code
    };
    std::vector<ProcessTableEntry> long_chain = {{"pyrrox", kSelf, 1}};
    for (std::uint32_t pid = 100; pid < 132; ++pid) long_chain.push_back({"sh", pid, pid == 100 ? kSelf : pid - 1});
    std::vector<ProcessTableEntry> too_long = long_chain;
    too_long.push_back({"WebKitWebProcess", 132, 131});
    long_chain.back() = {"WebKitWebProcess", 131, 130};
    const std::vector<Row> rows = {
        {"a recorded owner started earlier holds", chain, unknown_30, {ProcessOwner{{}, 20, kBorn - 1}}, "true"},
        {"a recorded owner started at the same time holds", chain, unknown_30, {ProcessOwner{{}, 20, kBorn}}, "true"},
        {"one started later does not: the walk reaches this process",
         chain,
         unknown_30,
         {ProcessOwner{{}, 20, kBorn + 1}},
         "false"},
        {"reaching this process without an owner settles it", chain, unknown_30, {}, "false"},
        {"a parent of another folder settles it before the owner above",
         under_another,
         {{20, {BrowserScope::elsewhere, kBorn}}, {30, {BrowserScope::unknown, kBorn}}},
         {ProcessOwner{{}, 2, kBorn}},
         "false"},
        {"a parent of unknown scope is walked past",
         under_another,
         {{20, {BrowserScope::unknown, kBorn}}, {30, {BrowserScope::unknown, kBorn}}},
         {ProcessOwner{{}, 2, kBorn}},
         "true"},
        {"a parent gone", {{"WebKitWebProcess", 30, 29}}, unknown_30, {}, "cache_clear_browser_scope_unknown"},
        {"its own parent", {{"WebKitWebProcess", 30, 30}}, unknown_30, {}, "cache_clear_browser_scope_unknown"},
        {"a chain that ends elsewhere",
         {{"init", 1, 1}, {"WebKitWebProcess", 30, 1}},
         unknown_30,
         {},
         "cache_clear_browser_scope_unknown"},
        {"this process at the 32nd step", long_chain, {{131, {BrowserScope::unknown, kBorn}}}, {}, "false"},
        {"33 steps are too many",
         too_long,
         {{132, {BrowserScope::unknown, kBorn}}},
         {},
         "cache_clear_browser_scope_unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(outcome(held_through_ancestry(row.table, row.inspected, row.owners, kSelf)), row.outcome);
    }
}

// Runtime processes staged on the machine: copies of the process-chain probe,
// each with the arguments a test gives it (its own, never started).
struct LiveProfileOwner : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    std::chrono::steady_clock::time_point later = time.steady_now() + seconds(30);
    std::string folder = platform::windows_path_text(*platform::known_folder_path(platform::KnownFolder::LocalAppData) /
                                                     "cc.mirrowind.desktop");
    pyrrox::testing::TempDir staging;
    std::vector<std::unique_ptr<pyrrox::testing::BackgroundProcess>> staged;

    // A process `name` that starts the chain `children` (program names, each
    // the parent of the next) and carries `own` arguments; the ids of all of
    // them, its own first, once each runs.
    std::vector<std::uint32_t> stage(const std::string& name, const std::vector<std::string>& own,
                                     const std::vector<std::string>& children = {}) {
        const fs::path at = staging.path() / std::to_string(staged.size());
        const fs::path ready = at / "ready";
        fs::create_directories(ready);
        std::vector<std::string> arguments{ready.string()};
        for (const auto& program : children) arguments.push_back((at / program).string());
        arguments.insert(arguments.end(), own.begin(), own.end());
        std::vector<std::string> programs = children;
        programs.insert(programs.begin(), name);
        for (const auto& program : programs) {
            fs::copy_file(pyrrox::testing::helper_executable("process_chain"), at / program);
        }
        staged.push_back(std::make_unique<pyrrox::testing::BackgroundProcess>(
            (at / name).string(), arguments, machine.environment(), staging.path().string(), "", ""));
        const std::size_t count = children.size() + 1;
        EXPECT_TRUE(pyrrox::testing::wait_until([&] {
            return static_cast<std::size_t>(std::distance(fs::directory_iterator(ready), fs::directory_iterator())) ==
                   count;
        }));
        // Each child is the one whose parent is the process before it.
        std::vector<std::uint32_t> ids{static_cast<std::uint32_t>(staged.back()->pid())};
        auto table = snapshot_process_table(later, time);
        EXPECT_TRUE(table) << table.error();
        for (bool found = static_cast<bool>(table); found && ids.size() < count;) {
            found = false;
            for (const auto& entry : *table) {
                if (entry.parent_pid != ids.back()) continue;
                ids.push_back(entry.pid);
                found = true;
                break;
            }
        }
        EXPECT_EQ(ids.size(), count);
        return ids;
    }
};

TEST_F(LiveProfileOwner, ARuntimeProcessOfTheFolderHoldsItAndOneOfASiblingDoesNot) {
    stage("msedgewebview2.exe", {"--user-data-dir=" + folder + "-cache"});
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time)), "false");

    stage("MSEdgeWebView2.exe", {"--user-data-dir", folder + "\\EBWebView"});
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time)), "true");
}

// A runtime process of the folder that ends just before its image or its
// command line is read (a window closing as the cache clear looks) no longer
// holds the folder: it is passed over, not an unknown process.
TEST_F(LiveProfileOwner, AProcessThatEndsWhileItIsReadIsPassedOver) {
    for (const char* call : {"QueryFullProcessImageNameW", "NtQueryInformationProcess"}) {
        SCOPED_TRACE(call);
        const auto ids = stage("msedgewebview2.exe", {"--user-data-dir=" + folder});
        const std::uint32_t pid = ids.front();
        sim::FaultSpec ending;
        ending.call = call;
        ending.kind = sim::FaultKind::ChangeBefore;
        ending.key = std::to_string(pid);
        ASSERT_TRUE(sim::add_change_hook(ending.nth(1), [pid] { pyrrox::testing::end_uncollected(pid); }));
        EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time)), "false");
        ASSERT_TRUE(sim::clear_faults());
        staged.back()->wait();
    }
}

TEST_F(LiveProfileOwner, RecordedOwnersHoldOnlyAsTheSameProcess) {
    const std::uint32_t owner = stage("pyrrox.exe", {}).front();
    const std::uint64_t born = *platform::process_creation_time(owner);
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {ProcessOwner{{}, owner, born}}, later, time)), "true");
    // The same id with another creation time: a reused id names another process.
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {ProcessOwner{{}, owner, born + 1}}, later, time)), "false");
}

TEST_F(LiveProfileOwner, AHelperWithoutScopeIsDecidedByItsParents) {
    // pyrrox.exe (no longer the recorded process of its id) <- WebKitWebProcess
    const auto ids = stage("pyrrox.exe", {}, {"WebKitWebProcess"});
    ASSERT_EQ(ids.size(), 2u);
    const std::uint64_t owner_born = *platform::process_creation_time(ids[0]);
    const std::uint64_t helper_born = *platform::process_creation_time(ids[1]);
    // An owner of the parent's id recorded as started no later than the helper holds it.
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {ProcessOwner{{}, ids[0], owner_born - 1}}, later, time)),
              "true");
    // One recorded as started after it does not: the chain goes on to this
    // process, whose windows all run on the active profile.
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {ProcessOwner{{}, ids[0], helper_born + 1}}, later, time)),
              "false");
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time)), "false");
}

TEST_F(LiveProfileOwner, TheDeadlineBeforeEachRuntimeProcessAndAtTheEnd) {
    stage("msedgewebview2.exe", {"--user-data-dir=" + folder});
    // The table, with the clock at the deadline once it has been taken.
    const auto late_table = [&](std::chrono::steady_clock::time_point deadline) {
        auto table = snapshot_process_table(deadline, time);
        time.advance(deadline - time.steady_now());
        return table;
    };
    // The holding process is not looked at once the deadline has passed.
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time, late_table)), "cache_clear_deadline_exceeded");
    // Nothing holds the other folder, and still the deadline decides.
    later = time.steady_now() + seconds(30);
    EXPECT_EQ(outcome(detect_live_profile_owner(folder + "-other", {}, later, time, late_table)),
              "cache_clear_deadline_exceeded");
    later = time.steady_now() + seconds(30);
    EXPECT_EQ(outcome(detect_live_profile_owner(folder + "-other", {}, later, time)), "false");
}

// A snapshot the test scripts, walked as the machine's is.
struct ScriptedSnapshot {
    std::vector<platform::winproc::ProcessEntry32W> entries;
    std::size_t at = 0;
    bool first(platform::winproc::ProcessEntry32W* entry) {
        at = 0;
        return next(entry);
    }
    bool next(platform::winproc::ProcessEntry32W* entry) {
        if (at >= entries.size()) return false;
        *entry = entries[at++];
        return true;
    }
    std::uint32_t last_error() const { return platform::winproc::kErrorNoMoreFiles; }
};

TEST_F(LiveProfileOwner, ATableOf8192EntriesIsReadAndOneMoreIsTooLarge) {
    ScriptedSnapshot snapshot;
    for (std::uint32_t pid = 1; pid <= 8192; ++pid) {
        platform::winproc::ProcessEntry32W entry;
        entry.th32_process_id = pid + 100000;
        entry.th32_parent_process_id = 1;
        entry.sz_exe_file[0] = u'x';
        snapshot.entries.push_back(entry);
    }
    const auto table = [&](std::chrono::steady_clock::time_point deadline) {
        return walk_process_snapshot(snapshot, deadline, time);
    };
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time, table)), "false");
    snapshot.entries.push_back(snapshot.entries.back());
    EXPECT_EQ(outcome(detect_live_profile_owner(folder, {}, later, time, table)),
              "cache_clear_process_table_too_large");
}

}  // namespace live_profile_owner_test
}  // namespace pyrrox::cache_clear_worker
