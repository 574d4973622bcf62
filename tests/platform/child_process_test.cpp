#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "foundation/atomic_file.h"
#include "platform/process.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

using namespace std::chrono_literals;

LaunchRequest shell(const std::string& script) {
    LaunchRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", script};
    request.standard_input = StdioTarget::null_device();
    return request;
}

std::string contents(const Path& path) {
    auto text = read_file(path);
    return text ? *text : "<" + text.error() + ">";
}

TEST(ChildProcess, ExitCodesAreReportedAsWindowsDoes) {
    struct Case {
        std::string script;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"ulimit -c 0; kill -SEGV $$", 0xC0000005},
        {"ulimit -c 0; kill -ILL $$", 0xC000001D},
        {"ulimit -c 0; kill -FPE $$", 0xC0000094},
        {"kill -TERM $$", 128 + 15},
        {"kill -KILL $$", 128 + 9},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        LaunchRequest request = shell(c.script);
        request.working_folder = dir.path();  // any core file lands in the test's folder
        auto code = launch_and_wait(request);
        ASSERT_TRUE(code) << c.script << ": " << code.error();
        EXPECT_EQ(*code, c.expected) << c.script;
    }
}

TEST(ChildProcess, WaitsWithATimeLimitAndTerminatesWithTheGivenCode) {
    auto child = ChildProcess::start(shell("exec /bin/sleep 30"));
    ASSERT_TRUE(child) << child.error();

    const auto started = std::chrono::steady_clock::now();
    auto still = child->wait_for(150ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(still) << still.error();
    EXPECT_FALSE(still->has_value());
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 5s);

    ASSERT_TRUE(child->terminate(0xDEADBEEF));
    auto code = child->wait_for(10s);
    ASSERT_TRUE(code) << code.error();
    ASSERT_TRUE(code->has_value());
    EXPECT_EQ(**code, 0xDEADBEEFu);  // the top bit set stays an unsigned 32-bit code
    // Ending a child that has ended already keeps its code.
    EXPECT_TRUE(child->terminate(7));
    EXPECT_EQ(*child->wait(), 0xDEADBEEFu);
}

TEST(ChildProcess, AStopRequestEndsAWaitAtOnce) {
    auto child = ChildProcess::start(shell("exec /bin/sleep 30"));
    ASSERT_TRUE(child) << child.error();
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto code = child->wait_for(1h, stop.get_token());
    stopper.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_FALSE(code->has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(child->terminate(1));
    EXPECT_EQ(*child->wait(), 1u);
}

TEST(ChildProcess, IdentityIsThePidWithItsCreationTime) {
    auto child = ChildProcess::start(shell("exec /bin/sleep 30"));
    ASSERT_TRUE(child) << child.error();
    const ProcessIdentity identity = child->identity();

    // A Windows file time of about now (100 ns units since 1601).
    const auto now_units = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           116444736000000000LL;
    EXPECT_LT(std::llabs(static_cast<long long>(identity.creation_time) - now_units), 600LL * 10'000'000);
    auto again = process_creation_time(identity.pid);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, identity.creation_time);
    EXPECT_TRUE(process_still_running(identity));
    EXPECT_FALSE(process_still_running({identity.pid, identity.creation_time + 1}));

    // Whoever holds the pid with another creation time is not the child.
    auto impostor = ProcessHandle::open({identity.pid, identity.creation_time + 1});
    ASSERT_FALSE(impostor);
    EXPECT_NE(impostor.error().find("is not the one recorded"), std::string::npos) << impostor.error();
    // Another pid with the child's creation time is not the child either, unless
    // that process really started in the same clock tick (a test run alone often does).
    auto this_process = ProcessHandle::open({current_process_id(), identity.creation_time});
    auto own_creation = process_creation_time(current_process_id());
    ASSERT_TRUE(own_creation) << own_creation.error();
    EXPECT_EQ(static_cast<bool>(this_process), *own_creation == identity.creation_time);

    auto handle = ProcessHandle::open(identity);
    ASSERT_TRUE(handle) << handle.error();
    auto ended = handle->wait_for(50ms);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
    ASSERT_TRUE(handle->terminate());
    ended = handle->wait_for(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    // Ended but not collected yet: its pid still has that creation time, and it does not run.
    EXPECT_FALSE(process_still_running(identity));
    EXPECT_EQ(*child->wait(), 128u + 9);

    // Once collected, the identity names nothing any more.
    EXPECT_FALSE(ProcessHandle::open(identity));
    EXPECT_FALSE(process_still_running(identity));
}

TEST(ChildProcess, EnvironmentFolderAndStreamsAreTheChildsOwn) {
    testing::TempDir dir;
    const Path work = dir.path() / "work";
    ASSERT_TRUE(platform::create_directories(work));
    ASSERT_TRUE(write_file_atomically(dir.path() / "in.txt", "from the input file\n"));
    ASSERT_TRUE(write_file_atomically(dir.path() / "err.txt", "kept\n"));

    LaunchRequest request = shell("pwd; echo \"var=$PYRROX_CHILD_VAR home=$HOME\"; /bin/cat; echo to-err >&2; exit 4");
    request.inherit_environment = false;
    request.environment = {{"PYRROX_CHILD_VAR", "value with spaces"}};
    request.working_folder = work;
    request.standard_input = StdioTarget::file(dir.path() / "in.txt");
    request.standard_output = StdioTarget::file(dir.path() / "out.txt");
    request.standard_error = StdioTarget::file(dir.path() / "err.txt", /*append=*/true);
    auto code = launch_and_wait(request);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 4u);
    EXPECT_EQ(contents(dir.path() / "out.txt"),
              work.string() + "\nvar=value with spaces home=\nfrom the input file\n");
    EXPECT_EQ(contents(dir.path() / "err.txt"), "kept\nto-err\n");
    EXPECT_FALSE(environment_variable("PYRROX_CHILD_VAR"));

    // Inherited environment with one variable replaced; output to the null device.
    LaunchRequest inherited = shell("test \"$PATH\" = \"$EXPECTED_PATH\" && test \"$HOME\" = replaced && echo ok");
    inherited.environment = {{"HOME", "replaced"}, {"EXPECTED_PATH", environment_variable("PATH").value_or("")}};
    inherited.standard_error = StdioTarget::null_device();
    inherited.standard_output = StdioTarget::file(dir.path() / "inherited.txt");
    code = launch_and_wait(inherited);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(contents(dir.path() / "inherited.txt"), "ok\n");
}

TEST(ChildProcess, NoOtherDescriptorIsInherited) {
    testing::TempDir dir;
    // A descriptor without close-on-exec, as another library might leave one.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(::dup2(leaky, 100), 100);

    LaunchRequest request;
    request.executable = "/bin/ls";
    request.arguments = {"-1", "/proc/self/fd"};
    request.standard_input = StdioTarget::null_device();
    request.standard_output = StdioTarget::file(dir.path() / "fds.txt");
    auto code = launch_and_wait(request);
    ::close(100);
    ::close(leaky);
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0u);

    std::set<int> listed;
    std::istringstream lines(contents(dir.path() / "fds.txt"));
    for (std::string line; std::getline(lines, line);) listed.insert(std::stoi(line));
    // 0-2 and the descriptor ls itself reads the listing through.
    EXPECT_TRUE(listed.count(0) && listed.count(1) && listed.count(2));
    EXPECT_LE(listed.size(), 4u);
    EXPECT_FALSE(listed.count(100));
    EXPECT_LE(*listed.rbegin(), 3);
}

TEST(ChildProcess, StartFailuresCarryTheSystemError) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        LaunchRequest request;
        std::string expected_start;
    };
    LaunchRequest missing_program;
    missing_program.executable = dir.path() / "no-such-program";
    LaunchRequest missing_folder = shell("exit 0");
    missing_folder.working_folder = dir.path() / "no-such-folder";
    LaunchRequest unwritable_output = shell("exit 0");
    unwritable_output.standard_output = StdioTarget::file(dir.path() / "missing" / "out.txt");
    LaunchRequest missing_input = shell("exit 0");
    missing_input.standard_input = StdioTarget::file(dir.path() / "missing.txt");
    const Case cases[] = {
        {"program", missing_program, "cannot start " + missing_program.executable.string() + ": "},
        {"folder", missing_folder, "cannot start /bin/sh in " + missing_folder.working_folder->string() + ": "},
        {"output", unwritable_output, "cannot open the standard output " + (dir.path() / "missing/out.txt").string()},
        {"input", missing_input, "cannot open the standard input " + (dir.path() / "missing.txt").string()},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::start(c.request);
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error().rfind(c.expected_start, 0), 0u) << c.name << ": " << child.error();
        EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << c.name << ": " << child.error();
        EXPECT_EQ(child.failure().os_code, ENOENT) << c.name;
    }
}

TEST(ChildProcess, ADroppedOrDetachedChildIsCollectedWhenItEnds) {
    testing::TempDir dir;
    auto dropped = ChildProcess::start(shell("exec /bin/sleep 0.2"));
    ASSERT_TRUE(dropped) << dropped.error();
    const std::uint32_t dropped_pid = dropped->identity().pid;
    dropped = ChildProcess();  // not ended: collected in the background once it ends

    LaunchRequest request = shell("echo $$ > pid.txt");
    request.working_folder = dir.path();
    auto detached = launch_detached(request);
    ASSERT_TRUE(detached) << detached.error();

    // A zombie keeps its /proc entry: both entries must go.
    EXPECT_TRUE(testing::wait_until([&] { return !process_creation_time(dropped_pid); }, 10s));
    EXPECT_TRUE(testing::wait_until([&] { return !process_creation_time(*detached); }, 10s));
    EXPECT_EQ(contents(dir.path() / "pid.txt"), std::to_string(*detached) + "\n");
}

}  // namespace
}  // namespace pyrrox::platform
