// The elevated process-mode entry: what reaches standard output (exactly one
// line for the network-recovery modes, nothing for a refused command line)
// and the exit code, through the built executable on a fresh machine, and the
// line's forms through an output of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/elevated_recovery/process_mode.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::elevated_recovery {
namespace {

using testing::pyrrox_executable;
using testing::run_process;

TEST(ElevatedProcessMode, StatusOnAFreshMachineWritesOneLine) {
    testing::TempMachine machine;
    auto result = run_process(pyrrox_executable(), {"--network-recovery=status"}, machine.environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with(R"({"action":"status","success":true,)")) << result.out;
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    auto line = nlohmann::json::parse(result.out);
    EXPECT_EQ(line["message"], "network recovery status collected");
    EXPECT_EQ(line["routes"]["clearAttempted"], false);
    EXPECT_TRUE(line["routes"]["result"].is_null());
    EXPECT_FALSE(line.contains("verification"));
    EXPECT_EQ(line["runtime"]["runtimeStatus"], "Off");
}

TEST(ElevatedProcessMode, ARefusedCommandLineWritesNothing) {
    testing::TempMachine machine;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--network-recovery=restart"}, {"--network-recovery"}, {"--network-recovery=status", "--uninstall"}}) {
        auto result = run_process(pyrrox_executable(), args, machine.environment());
        EXPECT_EQ(result.exit_code, 1) << args.front();
        EXPECT_EQ(result.out, "") << args.front();
    }
}

TEST(ElevatedProcessMode, AClosedStandardOutputGivesTheCombinedFailure) {
    testing::TempMachine machine;
    const std::vector<std::string> standalone = {"pyrrox", "--network-recovery", "clear", "--uninstall",
                                                 "--installation-root", "C:\\Pyrrox"};
    std::vector<std::string> attempted;
    ResultLineOutput closed;
    closed.write = [&](std::string_view text) -> Result<void> {
        attempted.emplace_back(text);
        return fail("Bad file descriptor (os error 9)");
    };
    closed.flush = []() -> Result<void> { return success(); };
    auto outcome = run_elevated_process_mode(standalone, closed);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "installation recovery is not available in this build; failed to write network recovery error output: "
              "Bad file descriptor (os error 9)");
    // The first failing step ends the line: no line feed, no flush after it.
    EXPECT_EQ(attempted.size(), 1u);

    // A refused command line never reaches the output.
    attempted.clear();
    auto refused = run_elevated_process_mode({"pyrrox", "--network-recovery", "status", "--uninstall"}, closed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "--uninstall is only valid with network recovery clear");
    EXPECT_TRUE(attempted.empty());

    // The same through the executable with its standard output closed.
    auto result = run_process(
        "/bin/sh", {"-c", "exec \"$0\" --network-recovery clear --uninstall --installation-root 'C:\\Pyrrox' >&-",
                    pyrrox_executable()},
        machine.elevated_environment());
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(ElevatedProcessMode, ModesThatWaitForTheirBuildSaySo) {
    testing::TempMachine machine;
    std::string written;
    ResultLineOutput capture;
    capture.write = [&](std::string_view text) -> Result<void> {
        written += text;
        return success();
    };
    capture.flush = []() -> Result<void> { return success(); };

    // The standalone uninstall clean-up answers with the three-key line.
    auto standalone = run_elevated_process_mode(
        {"pyrrox", "--network-recovery", "clear", "--uninstall", "--installation-root", "C:\\Pyrrox"}, capture);
    ASSERT_FALSE(standalone);
    EXPECT_EQ(standalone.error(), "installation recovery is not available in this build");
    EXPECT_EQ(written,
              R"({"action":"clear","success":false,"message":"installation recovery is not available in this build"})"
              "\n");

    // Installer maintenance reports through files and its exit code only.
    written.clear();
    auto installer = run_elevated_process_mode(
        {"pyrrox", "--installer-maintenance=4242", "--network-recovery", "clear", "--uninstall"}, capture);
    ASSERT_FALSE(installer);
    EXPECT_EQ(installer.error(), "installer maintenance is not available in this build");
    EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
