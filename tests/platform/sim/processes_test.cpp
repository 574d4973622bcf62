#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/process_calls.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform::winproc {
namespace {

using pyrrox::testing::TempMachine;
namespace fs = std::filesystem;
namespace sim = pyrrox::platform::sim;

LaunchRequest program(fs::path executable, std::vector<std::string> arguments) {
    LaunchRequest request;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    return request;
}

TEST(SimDriveMap, WindowsPathsMapBothWays) {
    TempMachine machine;
    const fs::path c = machine.root() / "drive_c";
    fs::create_directories(c / "Program Files" / "Pyrrox");
    struct Case {
        fs::path linux_path;
        std::string windows;
    };
    for (const Case& k : {Case{c / "Program Files" / "Pyrrox" / "pyrrox.exe", "C:\\Program Files\\Pyrrox\\pyrrox.exe"},
                          Case{c, "C:\\"}, Case{"/usr/bin/env", "Z:\\usr\\bin\\env"}, Case{"/", "Z:\\"}}) {
        EXPECT_EQ(sim::windows_path(k.linux_path), k.windows);
    }
    // Back: names matched ignoring case when the exact one is absent; "\\?\" and slashes accepted.
    struct Back {
        const char* windows;
        fs::path linux_path;
    };
    for (const Back& k : {Back{"c:\\program files\\PYRROX\\new.json", c / "Program Files" / "Pyrrox" / "new.json"},
                          Back{"\\\\?\\C:\\Program Files", c / "Program Files"}, Back{"C:/Program Files/x/../Pyrrox", c / "Program Files" / "Pyrrox"},
                          Back{"Z:\\usr\\bin", "/usr/bin"}}) {
        auto mapped = sim::linux_path(k.windows);
        ASSERT_TRUE(mapped) << k.windows << ": " << mapped.error();
        EXPECT_EQ(*mapped, k.linux_path) << k.windows;
    }
    EXPECT_EQ(sim::linux_path("D:\\data").error(), "the simulated machine has no drive D:");
    EXPECT_FALSE(sim::linux_path("relative\\path"));
}

TEST(SimProcesses, AProgramOnDriveCIsSeenInWindowsTerms) {
    TempMachine machine;
    const fs::path tools = machine.root() / "drive_c" / "Tools";
    fs::create_directories(tools);
    fs::copy_file("/bin/sleep", tools / "App.exe");
    const auto started_at = sim::file_time_now();
    auto child = ChildProcess::start(program(tools / "App.exe", {"30"}));
    ASSERT_TRUE(child) << child.error();
    const std::uint32_t pid = child->identity().pid;

    auto handle = open_process(kProcessQueryLimitedInformation | kSynchronize, false, pid);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(*query_full_process_image_name(*handle), "C:\\Tools\\App.exe");
    auto times = get_process_times(*handle);
    ASSERT_TRUE(times);
    EXPECT_NEAR(static_cast<double>(times->creation_time), static_cast<double>(started_at), 5e7);  // within 5 s
    EXPECT_EQ(*get_exit_code_process(*handle), kStillActive);
    EXPECT_EQ(wait_for_single_object(*handle, 0), kWaitTimeout);

    auto snapshot = create_toolhelp32_snapshot(kTh32csSnapProcess, 0);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ProcessEntry32W entry;
    bool found = false;
    for (bool more = snapshot->first(&entry); more; more = snapshot->next(&entry)) {
        if (entry.th32_process_id != pid) continue;
        found = true;
        EXPECT_EQ(entry.th32_parent_process_id, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(utf16::to_utf8(entry.sz_exe_file.data()), "App.exe");
    }
    EXPECT_TRUE(found);

    // The machine recorded the start: image, parent, arguments.
    auto record = sim::process_record(child->identity());
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["image"], "C:\\Tools\\App.exe");
    EXPECT_EQ((*record)["parent"], ::getpid());
    EXPECT_EQ((*record)["arguments"], nlohmann::json::array({"30"}));
    EXPECT_EQ((*record)["elevated"], false);

    // The final path of a file opened by another spelling of its name.
    auto mapped = sim::linux_path("c:\\tools\\app.exe");
    ASSERT_TRUE(mapped);
    auto file = open_for_reading(*mapped);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*get_final_path_name_by_handle(*file), "\\\\?\\C:\\Tools\\App.exe");

    // TerminateProcess: ended at once, and its code is the exit code from then on.
    ASSERT_TRUE(terminate_process(*handle, 7));
    EXPECT_EQ(wait_for_single_object(*handle, 5000), kWaitObject0);
    EXPECT_EQ(*get_exit_code_process(*handle), 7u);
    EXPECT_EQ(*child->wait(), 7u);
    EXPECT_EQ((*sim::process_record(child->identity()))["exitCode"], 7);
    EXPECT_FALSE(terminate_process(*handle, 9));
    EXPECT_EQ(*get_exit_code_process(*handle), 7u);
}

TEST(SimProcesses, EnumProcessesListsOnlyThisMachinesProcesses) {
    TempMachine machine;
    pyrrox::testing::TempDir elsewhere;
    pyrrox::testing::BackgroundProcess mine("/bin/sleep", {"30"}, machine.environment(), "/", "", "");
    pyrrox::testing::BackgroundProcess theirs("/bin/sleep", {"30"}, {{sim::kRootVariable, elsewhere.path().string()}},
                                               "/", "", "");
    // Until a child has executed its program it still carries this process's
    // environment, so it would be listed by the machine it came from.
    for (pid_t pid : {mine.pid(), theirs.pid()}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::error_code ignored;
        while (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).filename() != "sleep" &&
               std::chrono::steady_clock::now() < deadline) {
            ::usleep(1000);
        }
    }
    std::vector<std::uint32_t> ids(65536);
    auto used = enum_processes(ids.data(), static_cast<std::uint32_t>(ids.size() * sizeof(std::uint32_t)));
    ASSERT_TRUE(used) << used.error();
    ASSERT_EQ(*used % sizeof(std::uint32_t), 0u);
    ids.resize(*used / sizeof(std::uint32_t));
    auto listed = [&](std::uint32_t pid) { return std::find(ids.begin(), ids.end(), pid) != ids.end(); };
    EXPECT_TRUE(listed(static_cast<std::uint32_t>(::getpid())));
    EXPECT_TRUE(listed(static_cast<std::uint32_t>(mine.pid())));
    EXPECT_FALSE(listed(static_cast<std::uint32_t>(theirs.pid())));

    // Room for one id: one id written, the room reported full.
    std::uint32_t one[2] = {0, 0xDEADBEEF};
    auto little = enum_processes(one, sizeof(std::uint32_t));
    ASSERT_TRUE(little) << little.error();
    EXPECT_EQ(*little, sizeof(std::uint32_t));
    EXPECT_NE(one[0], 0u);
    EXPECT_EQ(one[1], 0xDEADBEEF);

    sim::FaultSpec spec;
    spec.call = "EnumProcesses";
    spec.kind = sim::FaultKind::Fail;
    spec.status = 5;
    ASSERT_TRUE(sim::add_fault(spec));
    auto refused = enum_processes(ids.data(), 4096);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().os_code, 5);
}

TEST(SimProcesses, ExitCodesOfEndedProcessesAndUnknownPids) {
    TempMachine machine;
    auto child = ChildProcess::start(program("/bin/sh", {"-c", "exit 3"}));
    ASSERT_TRUE(child) << child.error();
    auto handle = open_process(kProcessQueryLimitedInformation, false, child->identity().pid);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(wait_for_single_object(*handle, 5000), kWaitObject0);
    EXPECT_EQ(*get_exit_code_process(*handle), 3u);  // seen before the owner collected it
    EXPECT_EQ(*child->wait(), 3u);
    EXPECT_EQ(*get_exit_code_process(*handle), 3u);  // and after, from the machine's record

    auto missing = open_process(kProcessQueryLimitedInformation, false, 0x7FFFFFF0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().os_code, 87);

    sim::FaultSpec spec;
    spec.call = "OpenProcess";
    spec.status = 5;
    spec.key = std::to_string(::getpid());
    spec.always();
    ASSERT_TRUE(sim::add_fault(spec));
    EXPECT_EQ(open_process(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(::getpid())).failure().os_code, 5);
}

// A process whose main thread has ended while another thread runs is still
// running, as on Windows, and keeps its image: a client on its way out still
// answers to the next start's identity check.
TEST(SimProcesses, AProcessWhoseMainThreadEndedFirstKeepsItsImage) {
    TempMachine machine;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << error.message();
    const int child = pyrrox::testing::fork_with_first_thread_ended();
    ASSERT_GT(child, 0) << "the child's main thread did not end";
    auto handle = open_process(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(child));
    const auto image = handle ? query_full_process_image_name(*handle) : Result<std::string>(handle.failure());
    const auto code = handle ? get_exit_code_process(*handle) : Result<std::uint32_t>(handle.failure());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, kStillActive);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(*image, sim::windows_path(self));
}

// A process on its way out whose threads are still listed but have all let go
// of its memory and handles has ended, as on Windows once its last thread has:
// a wait returns and its code is read. Here the other thread stays listed as
// long as this test traces it and does not collect it.
TEST(SimProcesses, AProcessWhoseThreadsHaveAllLetGoOfItHasEnded) {
    TempMachine machine;
    int tid_pipe[2], go_pipe[2];
    ASSERT_EQ(::pipe(tid_pipe), 0);
    ASSERT_EQ(::pipe(go_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        static int tid_out = tid_pipe[1];
        pthread_t left{};
        auto report_and_wait = [](void*) -> void* {
            const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
            if (::write(tid_out, &tid, sizeof tid) != sizeof tid) ::_exit(1);
            for (;;) ::pause();
        };
        if (::pthread_create(&left, nullptr, report_and_wait, nullptr) != 0) ::_exit(1);
        char go = 0;
        if (::read(go_pipe[0], &go, 1) != 1) ::_exit(1);
        ::syscall(SYS_exit_group, 7);
    }
    ::close(tid_pipe[1]);
    ::close(go_pipe[0]);
    pid_t tid = 0;
    const bool told = ::read(tid_pipe[0], &tid, sizeof tid) == sizeof tid;
    const bool traced = told && ::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0;
    const int trace_error = errno;
    const char go = 1;
    const bool started = ::write(go_pipe[1], &go, 1) == 1;
    const std::string proc = "/proc/" + std::to_string(child);
    auto state_of = [](const std::string& stat_path) {
        std::ifstream stat(stat_path);
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto state = text.rfind(") ");
        return state == std::string::npos ? std::string() : text.substr(state + 2, 1);
    };
    const bool both_zombies = traced && started && pyrrox::testing::wait_until([&] {
        return state_of(proc + "/stat") == "Z" && state_of(proc + "/task/" + std::to_string(tid) + "/stat") == "Z";
    });
    auto handle = open_process(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(child));
    const auto waited = handle ? wait_for_single_object(*handle, 0) : kWaitFailed;
    const auto code = handle ? get_exit_code_process(*handle) : Result<std::uint32_t>(handle.failure());
    int status = 0;
    if (!both_zombies) ::kill(child, SIGKILL);
    if (traced) ::waitpid(tid, &status, __WALL);
    ::waitpid(child, &status, 0);
    ::close(tid_pipe[0]);
    ::close(go_pipe[1]);
    ASSERT_TRUE(told) << "the child's second thread did not give its id";
    ASSERT_TRUE(traced) << "tracing the child's second thread was refused: " << std::strerror(trace_error);
    ASSERT_TRUE(both_zombies) << "the child's threads did not end";
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(waited, kWaitObject0);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7u);
}

// A process of another parent that has ended but is not collected yet (a
// zombie): its code is read as Windows keeps it for any handle, whether it
// exited or was killed.
TEST(SimProcesses, AnEndedProcessAnotherParentHasNotCollectedReadsItsExitCode) {
    TempMachine machine;
    pyrrox::testing::TempDir dir;
    const std::string go = (dir.path() / "go").string();
    struct Case {
        std::string child;  // the grandchild, left uncollected by a parent that only reads its input
        bool kill;
        std::uint32_t code;
    };
    // The grandchild ends only once its parent shell has become `cat`: a
    // shell that is still running could collect it first.
    for (const Case& c : {Case{"while [ ! -e " + go + " ]; do sleep 0.01; done; exit 5", false, 5u},
                          Case{"exec sleep 30", true, windows_exit_code(SIGKILL)}}) {
        SCOPED_TRACE(c.child);
        pyrrox::testing::PipedProcess parent(
            "/bin/sh", {"-c", "/bin/sh -c '" + c.child + "' & echo $! $$; exec cat >/dev/null"});
        std::istringstream ids(parent.read_line());
        std::uint32_t pid = 0, shell = 0;
        ids >> pid >> shell;
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(pyrrox::testing::wait_until([&] {
            std::error_code error;
            return std::filesystem::read_symlink("/proc/" + std::to_string(shell) + "/exe", error).filename() == "cat";
        })) << "the parent shell did not become cat";
        auto handle = open_process(kProcessQueryLimitedInformation, false, pid);
        ASSERT_TRUE(handle) << handle.error();
        if (c.kill) {
            ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        } else {
            std::ofstream(go).put('\n');
        }
        EXPECT_EQ(wait_for_single_object(*handle, 5000), kWaitObject0);
        auto code = get_exit_code_process(*handle);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, c.code);
        EXPECT_EQ(parent.finish(), 0);
    }
}

// A handle holds its process's exit code from the moment it was opened, as
// Windows' handle does, whoever collects the process and whenever: a process
// another parent started and collected (the window's process a driver
// started, asked about by the client it relaunched), exited or killed, and
// one this machine started whose owner collected it and never wrote its code
// on the record (an owner that died meanwhile) are all read at once.
TEST(SimProcesses, AHandleKeepsTheCodeOfItsProcessWhoeverCollectedIt) {
    TempMachine machine;
    pyrrox::testing::TempDir dir;
    const std::string go = (dir.path() / "go").string();
    struct Case {
        std::string child;
        bool kill;
        std::uint32_t code;
    };
    for (const Case& c : {Case{"while [ ! -e " + go + " ]; do sleep 0.01; done; exit 5", false, 5u},
                          Case{"exec sleep 30", true, windows_exit_code(SIGKILL)}}) {
        SCOPED_TRACE(c.child);
        std::filesystem::remove(go);
        // The parent collects its child as soon as it has ended, then says so.
        pyrrox::testing::PipedProcess parent(
            "/bin/sh", {"-c", "/bin/sh -c '" + c.child + "' & echo $!; wait $!; echo collected; exec cat >/dev/null"});
        const std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(parent.read_line()));
        auto handle = open_process(kProcessQueryLimitedInformation, false, pid);
        ASSERT_TRUE(handle) << handle.error();
        EXPECT_EQ(*get_exit_code_process(*handle), kStillActive);
        if (c.kill) {
            ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        } else {
            std::ofstream(go).put('\n');
        }
        ASSERT_EQ(parent.read_line(), "collected");
        EXPECT_EQ(wait_for_single_object(*handle, 0), kWaitObject0);
        auto code = get_exit_code_process(*handle);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, c.code);
        auto copy = *handle;  // a copy of the handle holds it too
        EXPECT_EQ(*get_exit_code_process(copy), c.code);
        EXPECT_EQ(parent.finish(), 0);
    }

    auto child = ChildProcess::start(program("/bin/sh", {"-c", "exit 6"}));
    ASSERT_TRUE(child) << child.error();
    const ProcessIdentity identity = child->identity();
    auto handle = open_process(kProcessQueryLimitedInformation, false, identity.pid);
    ASSERT_TRUE(handle) << handle.error();
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(identity.pid), &status, 0), static_cast<pid_t>(identity.pid));
    ASSERT_FALSE(sim::process_record(identity)->contains("exitCode"));
    auto code = get_exit_code_process(*handle);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 6u);
}

// A released child is collected when it ends, and its code still reaches the
// record (a launcher that lets its host go keeps seeing how the host ended).
TEST(SimProcesses, AReleasedChildsExitCodeIsRecordedWhenItEnds) {
    TempMachine machine;
    auto child = ChildProcess::start(program("/bin/sh", {"-c", "sleep 0.2; exit 4"}));
    ASSERT_TRUE(child) << child.error();
    const ProcessIdentity identity = child->identity();
    child->release();
    EXPECT_TRUE(pyrrox::testing::wait_until([&] { return sim::process_record(identity)->contains("exitCode"); },
                                            std::chrono::seconds(10)));
    EXPECT_EQ((*sim::process_record(identity))["exitCode"], 4);
}

}  // namespace
}  // namespace pyrrox::platform::winproc
