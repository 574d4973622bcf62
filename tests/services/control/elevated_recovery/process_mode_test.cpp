// The elevated process-mode entry: what reaches standard output (exactly one
// line for the network-recovery modes, nothing for a refused command line)
// and the exit code, through the built executable on a fresh machine, and the
// line's forms through an output of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/control/elevated_recovery/cache_clear_child.h"
#include "services/control/elevated_recovery/process_mode.h"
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
              "installation recovery requires elevation; failed to write network recovery error output: "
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

TEST(ElevatedProcessMode, WithoutRightsTheUninstallModesRefuseToRun) {
    testing::TempMachine machine;
    std::string written;
    ResultLineOutput capture;
    capture.write = [&](std::string_view text) -> Result<void> {
        written += text;
        return success();
    };
    capture.flush = []() -> Result<void> { return success(); };

    // The standalone uninstall clean-up without rights answers with the three-key line.
    auto standalone = run_elevated_process_mode(
        {"pyrrox", "--network-recovery", "clear", "--uninstall", "--installation-root", "C:\\Pyrrox"}, capture);
    ASSERT_FALSE(standalone);
    EXPECT_EQ(standalone.error(), "installation recovery requires elevation");
    EXPECT_EQ(written,
              R"({"action":"clear","success":false,"message":"installation recovery requires elevation"})"
              "\n");

    // Installer maintenance reports through files and its exit code only.
    written.clear();
    auto installer = run_elevated_process_mode(
        {"pyrrox", "--installer-maintenance=4242", "--network-recovery", "clear", "--uninstall"}, capture);
    ASSERT_FALSE(installer);
    EXPECT_EQ(installer.error(), "installer maintenance requires elevation");
    EXPECT_EQ(written, "");
}

TEST(ElevatedProcessMode, TheStandaloneUninstallCleanUpRunsForAnInstallationFolder) {
    testing::TempMachine machine;
    const auto folder = machine.root() / "drive_c" / "Apps" / "Pyrrox";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "pyrrox.exe") << "MZ";
    auto clean_up = [&](const std::string& root) {
        return run_process(pyrrox_executable(),
                           {"--network-recovery", "clear", "--uninstall", "--installation-root", root},
                           machine.elevated_environment());
    };

    auto done = clean_up("C:\\Apps\\Pyrrox");
    EXPECT_EQ(done.exit_code, 0) << done.err;
    ASSERT_FALSE(done.out.empty());
    EXPECT_EQ(done.out.find('\n'), done.out.size() - 1) << done.out;
    auto line = nlohmann::json::parse(done.out);
    EXPECT_EQ(line["action"], "clear");
    EXPECT_EQ(line["success"], true) << done.out;

    // A root that is no installation is refused with the three-key line.
    const std::pair<std::string, std::string> refusals[] = {
        {"C:\\Apps\\Missing", "installation directory unavailable"},
        {"C:\\Apps", "installation directory has no known Pyrrox executable"},
        {"Apps\\Pyrrox", "installation root must be an absolute application directory"},
    };
    for (const auto& [root, message] : refusals) {
        auto refused = clean_up(root);
        EXPECT_EQ(refused.exit_code, 1) << root;
        EXPECT_EQ(refused.out, R"({"action":"clear","success":false,"message":")" + message + "\"}\n") << root;
    }
}

TEST(CacheClearChild, ChecksRightsAndItsGuiParentBeforeAnythingElse) {
    testing::TempMachine machine;
    const auto operation = *uuid::parse_uuid("00112233-4455-4677-8899-aabbccddeeff");
    const ParentIdentity gui{4242, 133000000000000123};
    auto outcome = [&](Result<bool> admin, Result<ParentIdentity> parent) {
        NetworkRecoveryServices services = NetworkRecoveryServices::real();
        std::optional<ParentIdentity> asked;
        services.is_running_as_admin = [&] { return admin; };
        services.check_recovery_parent_identity = [&](const std::optional<ParentIdentity>& given) {
            asked = given;
            return parent;
        };
        auto run = run_cache_clear_child(operation, 3, gui, services);
        if (asked) {
            EXPECT_EQ(asked, std::optional<ParentIdentity>(gui));
        }
        return run ? std::string("ok") : run.error();
    };
    EXPECT_EQ(outcome(false, gui), "cache_clear_child_requires_elevation");
    EXPECT_EQ(outcome(fail("CheckTokenMembership failed"), gui), "CheckTokenMembership failed");
    EXPECT_EQ(outcome(true, fail("elevated recovery parent identity changed")),
              "elevated recovery parent identity changed");
}

// Every file of the machine with its size and contents.
std::map<std::string, std::string> machine_files(const platform::Path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST(CacheClearChild, ThroughTheExecutableEndsWithOneAndWritesNothing) {
    testing::TempMachine machine;
    const std::vector<std::string> child = {"--network-recovery", "clear", "--cache-clear-revision=3",
                                            "--cache-clear-operation=00112233-4455-4677-8899-aabbccddeeff",
                                            "--runtime-host-parent=4242:133000000000000123"};
    (void)machine.store("machine");  // the machine exists before the first look
    const auto before = machine_files(machine.root());
    for (const auto& environment : {machine.environment(), machine.elevated_environment()}) {
        auto result = run_process(pyrrox_executable(), child, environment);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(machine_files(machine.root()), before);
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
