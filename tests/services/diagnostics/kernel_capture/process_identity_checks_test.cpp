// Whether a capture's owner is the client a relaunch replaces: an earlier
// start of the same file, over processes running on the simulated machine.
#include "services/diagnostics/kernel_capture/process_identity_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_security.h"
#include "platform/process.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace process_identity_checks_test {

namespace fs = std::filesystem;
using startup_recovery::ProcessImageInfo;

// Places copies of a program on the simulated machine and asks whether one start of it precedes
// another, first from given image paths and creation times, then from a live process id. The base
// path is built from the machine's root, so machine has to be declared first.
struct PredecessorCheck : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    fs::path base = machine.root() / "drive_c" / "Program Files" / "Pyrrox";
    void SetUp() override { fs::create_directories(base); }
};

TEST_F(PredecessorCheck, OnlyAnEarlierStartOfTheSameFileIsAPredecessor) {
    // Both files must exist, since the check opens the images it compares; the other copy makes
    // that row fail on identity, not on a missing file.
    pyrrox::testing::RunningCopy client(base / "pyrrox.exe");
    pyrrox::testing::RunningCopy other(base / "other.exe");
    const std::string image = platform::windows_path_text(base / "pyrrox.exe");
    const ProcessImageInfo owner{image, 1000};
    struct Case {
        const char* name;
        ProcessImageInfo self;
        bool predecessor;
    };
    // Only the owner's start at 1000 being strictly below the other's counts: 1001 passes, 1000
    // and 999 do not.
    const Case cases[] = {
        {"started later from the same file", {image, 1001}, true},
        {"started at the same time", {image, 1000}, false},
        {"started earlier", {image, 999}, false},
        {"another file", {platform::windows_path_text(base / "other.exe"), 1001}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = is_earlier_start_of_same_image(owner, c.self);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.predecessor);
    }
    // A failed open may give an error or false here, as both make this expectation hold.
    EXPECT_FALSE(is_earlier_start_of_same_image(owner, {platform::windows_path_text(base / "gone.exe"), 1001}))
        << "an image that cannot be opened is not taken for the same";
}

// Puts the error text and both answers into one string, so a failed lookup is not mistaken for
// "not".
std::string predecessor_outcome(std::uint64_t creation_time, std::uint32_t pid) {
    auto answer = process_is_predecessor(creation_time, pid);
    if (!answer) return answer.error();
    return *answer ? "predecessor" : "not";
}

TEST_F(PredecessorCheck, ARunningProcessIsNoPredecessorOnceEndedOrStartedAfterThisOne) {
    pyrrox::testing::RunningCopy later(base / "pyrrox.exe");
    EXPECT_EQ(predecessor_outcome(later.creation_time(), later.pid()), "not");
    // A creation time that differs from the process now holding the id means the recorded one is
    // gone.
    EXPECT_EQ(predecessor_outcome(later.creation_time() + 1, later.pid()), "not") << "another process under a reused id";
    later.stop();
    EXPECT_EQ(predecessor_outcome(later.creation_time(), later.pid()), "not");
}

}  // namespace process_identity_checks_test
}  // namespace pyrrox::diagnostic_kernel_capture
