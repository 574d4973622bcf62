// The built pyrrox in the diagnostic mode on a fresh simulated machine, as a
// user would run it from a console: what it prints and how it exits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_cli {
namespace {

using json::Value;
using pyrrox::testing::pyrrox_executable;
using pyrrox::testing::run_process;
using pyrrox::testing::TempMachine;

// pyrrox with its standard output redirected by the shell (`redirect`).
pyrrox::testing::ProcessResult run_redirected(const TempMachine& machine, const std::string& redirect) {
    return run_process("/bin/sh", {"-c", "exec \"$0\" --diagnostic-cli " + redirect, pyrrox_executable()},
                       machine.environment());
}

TEST(DiagnosticCliProcess, CommandsAnswerOnStandardOutput) {
    struct Row {
        std::vector<std::string> args;
        std::string command;
        std::string status;
        int exit_code;
    };
    const std::vector<Row> rows = {
        {{"--diagnostic-cli"}, "diagnostic-cli", "limited", 0},
        {{"--diagnostic-cli", "nope"}, "nope", "limited", 0},
        {{"--diagnostic-cli=release-silence"}, "release-silence", "ok", 0},
        // Nothing at the local proxy, and no connectivity site in the build:
        // nothing is sent, nothing is ok (cli_local_proxy_test.cpp says which).
        {{"--diagnostic-cli", "google"}, "google", "limited", 0},
        {{"--diagnostic-cli", "system-proxy-regression"}, "system-proxy-regression", "error", 1},
    };
    TempMachine machine;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        auto result = run_process(pyrrox_executable(), row.args, machine.environment());
        EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
        ASSERT_TRUE(result.out.ends_with("}\n")) << result.out;
        Value doc = Value::parse(result.out);
        EXPECT_EQ(doc["command"], row.command);
        EXPECT_EQ(doc["status"], row.status);
    }
}

TEST(DiagnosticCliProcess, ReleaseSilenceCreatesNoLogFile) {
    TempMachine machine;
    auto result = run_process(pyrrox_executable(), {"--diagnostic-cli", "release-silence"}, machine.environment());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    Value data = Value::parse(result.out)["data"];
    ASSERT_TRUE(data["artifactPath"].is_string()) << result.out;
    std::string path = data["artifactPath"].get<std::string>();
    EXPECT_NE(path.find("release-silence-check"), std::string::npos) << path;
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST(DiagnosticCliProcess, StateDumpsOnAFreshMachine) {
    TempMachine machine;
    auto routes = run_process(pyrrox_executable(), {"--diagnostic-cli", "routes"}, machine.environment());
    ASSERT_EQ(routes.exit_code, 0) << routes.err;
    Value doc = Value::parse(routes.out);
    EXPECT_EQ(doc["status"], "ok") << routes.out;
    EXPECT_EQ(doc["data"]["runtimeStatus"], "off");
    EXPECT_EQ(doc["data"]["runtimeUiPhase"], "off");
    EXPECT_EQ(doc["data"]["systemSnapshot"]["source"], "nativeWindowsApi");
    EXPECT_FALSE(doc["data"]["systemSnapshot"].contains("error")) << routes.out;

    auto base = run_process(pyrrox_executable(), {"--diagnostic-cli=base-dns"}, machine.environment());
    ASSERT_EQ(base.exit_code, 0) << base.err;
    EXPECT_EQ(Value::parse(base.out)["data"]["effectiveIpStrategy"], "ipv4") << base.out;
}

TEST(DiagnosticCliProcess, RuntimeOnAFreshMachine) {
    TempMachine machine;
    auto result = run_process(pyrrox_executable(), {"--diagnostic-cli", "runtime"}, machine.environment());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    Value doc = Value::parse(result.out);
    EXPECT_EQ(doc["status"], "ok") << result.out;
    const Value& data = doc["data"];
    EXPECT_EQ(data["runtimeState"]["runtimeStatus"], "off");
    EXPECT_EQ(data["proxyHealth"]["portsReady"], false) << result.out;
    EXPECT_TRUE(data["settings"].is_object()) << result.out;
    EXPECT_TRUE(data["trafficSnapshot"].is_object());
    EXPECT_EQ(data["proxyDiagnostics"]["explicitSystemProxy"]["failureReason"], "System proxy is disabled");
    EXPECT_EQ(data["systemSnapshot"]["source"], "nativeWindowsApi");
    ASSERT_TRUE(data["singBoxConfigPath"].is_string()) << result.out;
    EXPECT_TRUE(data["singBoxConfigPath"].get<std::string>().ends_with("sing-box-config.json"));
}

// Unelevated, the clear starts the elevated copy through the prompt.
TEST(DiagnosticCliProcess, CleanupThroughTheElevationPrompt) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "declined");
        TempMachine machine;
        if (!accept) machine.set("elevationPrompt", "decline");
        auto result = run_process(pyrrox_executable(), {"--diagnostic-cli", "cleanup"}, machine.environment());
        EXPECT_EQ(result.exit_code, accept ? 0 : 1) << result.out << result.err;
        Value doc = Value::parse(result.out);
        EXPECT_EQ(doc["command"], "cleanup");
        EXPECT_EQ(doc["status"], accept ? "ok" : "error") << result.out;
        EXPECT_EQ(doc["data"]["success"], accept);
        if (accept) {
            EXPECT_EQ(doc["message"], nullptr);
        } else {
            ASSERT_TRUE(doc["message"].is_string());
            EXPECT_EQ(doc["data"]["message"], doc["message"]);
        }
    }
}

TEST(DiagnosticCliProcess, AFullDeviceFailsAndAClosedOutputDoesNot) {
    TempMachine machine;
    EXPECT_EQ(run_redirected(machine, ">/dev/full").exit_code, 1);
    EXPECT_EQ(run_redirected(machine, ">&-").exit_code, 0);
}

// Started without its standard output, the first file the process opens
// would take that number and the printed document would land in it: the
// process fills it with the null device first. Held up on the runtime state's
// lock, which the test holds, the process shows what its standard output is
// while it keeps the lock file open; then it prints and ends as usual.
TEST(DiagnosticCliProcess, AClosedStandardOutputIsNotTakenByTheFilesItOpens) {
    TempMachine machine;
    // A machine used before: the state folder and its lock file are there.
    const auto lock_path = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / ".runtime-state.lock";
    std::filesystem::create_directories(lock_path.parent_path());
    std::ofstream(lock_path, std::ios::binary).put('\0');
    auto taken = platform::try_lock_file(lock_path);
    ASSERT_TRUE(taken && *taken);
    std::optional<platform::FileLock> held = std::move(taken).value();

    auto running = std::async(std::launch::async, [&] { return run_redirected(machine, "routes >&-"); });
    std::string output;
    const bool waiting = pyrrox::testing::wait_until([&] {
        for (int pid : pyrrox::testing::machine_processes_running(machine, pyrrox_executable())) {
            const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
            std::error_code error;
            for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
                if (std::filesystem::read_symlink(fd.path(), error) != lock_path) continue;
                output = std::filesystem::read_symlink(fds / "1", error).string();
                return true;
            }
        }
        return false;
    });
    held.reset();
    auto result = running.get();
    ASSERT_TRUE(waiting) << "the process was never seen holding the lock file";
    EXPECT_EQ(output, "/dev/null");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::ifstream lock(lock_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lock), {}).find("\"command\""), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
