// The elevated relaunch end to end: the machine's runas splits the parameter
// text as the elevated process's own command line would be split, and the
// elevated copy reports what it received.
#include <fstream>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

TEST(ElevatedRelaunch, ElevatedProcessReceivesExactlyTheForwardedArguments) {
    TempMachine machine;
    TempDir out;
    auto report = out.path() / "args.json";
    auto env = machine.environment();
    env.emplace_back("PYRROX_PROBE_OUTPUT", report.string());
    const std::vector<std::string> args{"C:\\a b\\", "x\\\" --runtime-host \"y", "", "hello \"world\"",
                                        "--runtime-host", "--Diagnostic-CLI=q", "tail\\"};
    auto result = run_process(helper_executable("relaunch_probe"), args, env);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(report); }));
    auto received = nlohmann::json::parse(std::ifstream(report));
    EXPECT_EQ(received, nlohmann::json({"C:\\a b\\", "x\\\" --runtime-host \"y", "", "hello \"world\"", "tail\\"}));
}

TEST(ElevatedRelaunch, DeclinedPromptIsAShellFailure) {
    TempMachine machine;
    machine.set("elevationPrompt", "decline");
    auto result = run_process(helper_executable("relaunch_probe"), {"a"}, machine.environment());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ShellExecuteW runas failed code=5\n");
}

TEST(ElevatedRelaunch, UserOutsideAdministratorsCannotElevate) {
    TempMachine machine;
    machine.set("administratorsMember", false);
    auto result = run_process(helper_executable("relaunch_probe"), {}, machine.environment());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ShellExecuteW runas failed code=5\n");
}

}  // namespace
}  // namespace pyrrox::testing
