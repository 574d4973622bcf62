// The identity readers over the simulated machine: folders (missing, a file,
// a link, a link swapped in after the first look), processes through every
// call of the read and its faults, the WebView2 path's canonical form, and the
// deadline's edge.
#include "services/cache_clear/store/identity_readers.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/file_security.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/store/session_seam.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;

struct IdentityReaders : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    fs::path base = machine.root() / "drive_c" / "Users" / "u";
    void SetUp() override { fs::create_directories(base); }
};

std::string folder_outcome(const fs::path& path) {
    auto identity = read_directory_identity(path);
    if (!identity) return identity.error();
    return *identity ? "identity" : "none";
}

TEST_F(IdentityReaders, FolderIdentityIsThatOfTheFolderItself) {
    fs::create_directories(base / "a");
    fs::create_directories(base / "b");
    std::ofstream(base / "file") << "x";
    fs::create_directory_symlink(base / "a", base / "link");

    auto a = read_directory_identity(base / "a");
    auto b = read_directory_identity(base / "b");
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_NE(**a, **b);
    EXPECT_EQ(**a, **read_directory_identity(base / "a"));

    EXPECT_EQ(folder_outcome(base / "missing"), "none");
    EXPECT_EQ(folder_outcome(base / "file"), "cache_clear_directory_not_owned");
    EXPECT_EQ(folder_outcome(base / "link"), "cache_clear_directory_not_owned");

    ASSERT_TRUE(sim::add_fault(testing::fault_of("GetFileAttributesExW", 5, (base / "a").string())));
    EXPECT_EQ(folder_outcome(base / "a"), "cache_clear_directory_unreadable");
    ASSERT_TRUE(sim::clear_faults());

    // A link put in the folder's place between the first look and the open.
    sim::FaultSpec swap = testing::call_of("CreateFileW", sim::FaultKind::ChangeBefore, (base / "b").string());
    ASSERT_TRUE(sim::add_change_hook(swap, [&] {
        fs::rename(base / "b", base / "b-moved");
        fs::create_directory_symlink(base / "b-moved", base / "b");
    }));
    EXPECT_EQ(folder_outcome(base / "b"), "cache_clear_directory_identity_failed");
}

std::string process_outcome(std::uint32_t pid) {
    auto birth = read_cache_clear_process_identity(pid);
    if (!birth) return birth.error();
    return *birth ? "birth" : "gone";
}

TEST_F(IdentityReaders, ProcessIdentityThroughEachCallAndItsFaults) {
    pyrrox::testing::RunningCopy running(base / "Tools" / "App.exe");
    const std::string pid = std::to_string(running.pid());
    auto birth = read_cache_clear_process_identity(running.pid());
    ASSERT_TRUE(birth && *birth) << (birth ? "gone" : birth.error());
    EXPECT_EQ((*birth)->creation_time, running.creation_time());
    EXPECT_EQ((*birth)->image_path, platform::windows_path_text(base / "Tools" / "App.exe"));

    struct Case {
        const char* call;
        std::uint32_t status;
        std::uint64_t nth;
        const char* outcome;
    };
    for (const Case& c : {Case{"OpenProcess", 5, 1, "cache_clear_process_identity_unknown"},
                          Case{"OpenProcess", 87, 1, "gone"},
                          Case{"GetExitCodeProcess", 5, 1, "cache_clear_process_exit_unknown"},
                          Case{"GetProcessTimes", 5, 1, "cache_clear_process_birth_unknown"},
                          Case{"QueryFullProcessImageNameW", 5, 1, "cache_clear_process_image_unknown"},
                          Case{"GetExitCodeProcess", 5, 2, "cache_clear_process_exit_unknown"}}) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth));
        ASSERT_TRUE(sim::clear_faults());
        sim::FaultSpec fault = testing::fault_of(c.call, c.status, pid);
        fault.nth(c.nth);
        ASSERT_TRUE(sim::add_fault(fault));
        EXPECT_EQ(process_outcome(running.pid()), c.outcome);
    }
    ASSERT_TRUE(sim::clear_faults());

    // Ending after its image was read: the second look sees it gone.
    sim::FaultSpec ending = testing::call_of("QueryFullProcessImageNameW", sim::FaultKind::ChangeAfter, pid);
    ASSERT_TRUE(sim::add_change_hook(ending, [&] { running.stop(); }));
    EXPECT_EQ(process_outcome(running.pid()), "gone");
    ASSERT_TRUE(sim::clear_faults());
    EXPECT_EQ(process_outcome(running.pid()), "gone");
}

// A process that ends between two of the reads, the later read failing as
// Windows' can once the process is gone (its image goes before its exit code):
// the process is gone, whichever pair it ended between. The copy is ended but
// not yet collected, as a process object still held by a handle.
TEST_F(IdentityReaders, AProcessThatEndsBetweenAnyTwoReadsIsGone) {
    struct Case {
        const char* call;    // the read just before which it ends
        std::uint64_t nth;
        std::uint32_t fails;  // the status that read then fails with (0: it answers)
    };
    for (const Case& c : {Case{"OpenProcess", 1, 0}, Case{"GetExitCodeProcess", 1, 0}, Case{"GetProcessTimes", 1, 5},
                          Case{"QueryFullProcessImageNameW", 1, 5}, Case{"GetExitCodeProcess", 2, 0}}) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth));
        pyrrox::testing::RunningCopy running(base / "Tools" / "App.exe");
        const std::string pid = std::to_string(running.pid());
        ASSERT_EQ(process_outcome(running.pid()), "birth");
        sim::FaultSpec ending = testing::call_of(c.call, sim::FaultKind::ChangeBefore, pid);
        ASSERT_TRUE(sim::add_change_hook(ending.nth(c.nth), [&] { pyrrox::testing::end_uncollected(running.pid()); }));
        if (c.fails != 0) {
            ASSERT_TRUE(sim::add_fault(testing::fault_of(c.call, c.fails, pid).nth(c.nth)));
        }
        EXPECT_EQ(process_outcome(running.pid()), "gone");
        ASSERT_TRUE(sim::clear_faults());
    }
}

TEST_F(IdentityReaders, SeamTellsARunningOwnerFromAReusedOrEndedOne) {
    pyrrox::testing::RunningCopy running(base / "Tools" / "App.exe");
    StoreCacheClearSeam seam;
    using session_store::ProcessPresence;
    EXPECT_EQ(*seam.check_process({running.pid(), running.creation_time()}), ProcessPresence::Alive);
    // The same id, born at another time: the recorded process is gone.
    EXPECT_EQ(*seam.check_process({running.pid(), running.creation_time() + 1}), ProcessPresence::Gone);
    ASSERT_TRUE(sim::add_fault(testing::fault_of("OpenProcess", 5, std::to_string(running.pid()))));
    EXPECT_EQ(seam.check_process({running.pid(), running.creation_time()}).error(),
              "cache_clear_process_identity_unknown");
    ASSERT_TRUE(sim::clear_faults());
    running.stop();
    EXPECT_EQ(*seam.check_process({running.pid(), running.creation_time()}), ProcessPresence::Gone);
}

TEST_F(IdentityReaders, WebviewPathInItsPlainCanonicalForm) {
    fs::create_directories(base / "Profile" / "EBWebView");
    fs::create_directory_symlink(base / "Profile", base / "Linked");
    std::string written = platform::windows_path_text(base / "Linked" / "EBWebView");
    for (char& c : written) {
        if (c == '\\') c = '/';
    }
    auto canonical = canonicalize_webview_path(written);
    ASSERT_TRUE(canonical) << canonical.error();
    EXPECT_EQ(*canonical, platform::windows_path_text(base / "Profile" / "EBWebView"));
    EXPECT_EQ(canonical->find("\\\\?\\"), std::string::npos);

    EXPECT_EQ(canonicalize_webview_path(platform::windows_path_text(base / "absent")).error(),
              "cache_clear_webview_path_unreadable");
}

TEST(CacheClearDeadline, ADeadlineEqualToNowHasPassed) {
    pyrrox::testing::FakeTime time;
    const auto now = time.steady_now();
    EXPECT_EQ(check_cache_clear_deadline(now, time).error(), "cache_clear_deadline_exceeded");
    EXPECT_EQ(check_cache_clear_deadline(now - std::chrono::nanoseconds(1), time).error(),
              "cache_clear_deadline_exceeded");
    EXPECT_TRUE(check_cache_clear_deadline(now + std::chrono::nanoseconds(1), time));
}

}  // namespace
}  // namespace pyrrox::cache_clear
