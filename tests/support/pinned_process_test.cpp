// A process held by descriptor: checked once held, ended as a zombie, and the
// start time read from texts of /proc/<pid>/stat; when a process has ended;
// whether a file was written after a process began.
#include "support/pinned_process.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

int start_sleep() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST(PinnedProcess, HeldOnlyWhenTheCheckHoldsAndEndedOnceItExitedThoughNotYetCollected) {
    const int pid = start_sleep();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(PinnedProcess::pin(pid, [](int) { return false; }));
    const auto ticks = process_start_ticks(pid);
    ASSERT_TRUE(ticks);
    auto held = PinnedProcess::pin(pid, [&](int p) { return process_start_ticks(p) == ticks; });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pid(), pid);
    EXPECT_FALSE(held->ended());
    held->signal(SIGTERM);
    // A zombie has ended: its id is still its own, and nothing runs under it.
    EXPECT_TRUE(wait_until([&] { return held->ended(); }, std::chrono::seconds(20)));
    // Once ended, holding it again is refused whatever the check says.
    EXPECT_FALSE(PinnedProcess::pin(pid, [](int) { return true; }));
    held->signal(SIGKILL);  // reaches nothing
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(PinnedProcess, TheStartTimeIsTheTwentiethFieldAfterTheName) {
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 19 20\n";
    struct Case {
        std::string stat;
        std::optional<unsigned long long> ticks;
    };
    for (const Case& c : std::vector<Case>{
             {"17 (sleep)" + tail, 424242},
             {"17 (a (b) c)" + tail, 424242},       // the name holds spaces and parentheses
             {"17 (x) y)" + tail, 424242},           // the last ')' ends the name
             {"17 (sleep) S 1 2 3", std::nullopt},  // cut short
             {"17 sleep", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.stat);
        EXPECT_EQ(stat_start_ticks(c.stat), c.ticks);
    }
}

// A process whose first thread has ended while another still runs has not
// ended: its children are still its own. It has once its last thread has,
// whether or not its parent has collected it yet.
TEST(ProcessEnd, EndsWithItsLastThreadNotItsFirst) {
    const int child = fork_with_first_thread_ended();
    ASSERT_GT(child, 0) << "no child whose first thread ended";
    const bool ended_with_a_thread_left = process_has_ended(child);
    ::kill(child, SIGKILL);
    const bool ended_uncollected = wait_until([&] { return process_has_ended(child); });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(ended_with_a_thread_left);
    EXPECT_TRUE(ended_uncollected);
    EXPECT_TRUE(process_has_ended(child));
}

// A file written before a process began never counts as written after it,
// however close the two come; one written once the process's start tick has
// passed does. Without the file there is no answer.
TEST(ProcessStart, AFileIsWrittenAfterAProcessOnlyOnceItsStartTickHasPassed) {
    TempDir dir;
    const std::filesystem::path before = dir.path() / "before.json";
    const std::filesystem::path after = dir.path() / "after.json";
    std::ofstream(before) << "written before";
    const int pid = start_sleep();
    ASSERT_GT(pid, 0);
    const auto ticks = process_start_ticks(pid);
    ASSERT_TRUE(ticks);
    // Past the start's tick, and past the coarse clock files are stamped by.
    const long tick_ms = 1000 / ::sysconf(_SC_CLK_TCK);
    const auto boot_ms = [] {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    };
    const bool past = wait_until([&] { return boot_ms() > static_cast<long long>(*ticks + 1) * tick_ms + 20; });
    std::ofstream(after) << "written after";
    const auto before_verdict = written_after_start_of(before, pid);
    const auto after_verdict = written_after_start_of(after, pid);
    const auto missing_verdict = written_after_start_of(dir.path() / "missing.json", pid);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    ASSERT_TRUE(past);
    EXPECT_EQ(before_verdict, std::optional<bool>(false));
    EXPECT_EQ(after_verdict, std::optional<bool>(true));
    EXPECT_EQ(missing_verdict, std::nullopt);
}

}  // namespace
}  // namespace pyrrox::testing
