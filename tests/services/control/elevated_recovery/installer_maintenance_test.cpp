// Installer maintenance: the installer check as a table; the run in this
// process with the test's own parent as the installer, on the injected clock
// (a spent budget, a report folder that is a link); and the built executable
// started by this test as its installer (a clean machine, a pid that is not
// the parent), with its exit code, empty standard output and report.
#include "services/control/elevated_recovery/installer_maintenance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/app_paths.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::elevated_recovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstallerParentCheck, EveryRuleInItsOrder) {
    struct ParentRow {
        std::uint32_t given, snapshot_parent;
        std::uint64_t parent_created, own_created;
        bool running;
        std::string outcome;
    };
    const ParentRow rows[] = {
        {40, 40, 100, 200, true, "ok"},
        {0, 0, 100, 200, true, "installer_maintenance_parent_mismatch"},
        {40, 41, 100, 200, true, "installer_maintenance_parent_mismatch"},
        {40, 40, 0, 200, true, "installer_maintenance_parent_identity_invalid"},
        {40, 40, 200, 200, true, "installer_maintenance_parent_identity_invalid"},
        {40, 40, 300, 200, true, "installer_maintenance_parent_identity_invalid"},
        {40, 40, 100, 200, false, "installer_maintenance_parent_lost"},
        {40, 41, 0, 200, false, "installer_maintenance_parent_mismatch"},
    };
    for (const auto& row : rows) {
        auto checked = check_installer_parent_identity(row.given, row.snapshot_parent, row.parent_created,
                                                       row.own_created, row.running);
        EXPECT_EQ(checked ? "ok" : std::string(checked.failure().code.reason()), row.outcome)
            << row.given << " " << row.snapshot_parent << " " << row.parent_created;
        if (checked) {
            EXPECT_EQ(*checked, (InstallerParentIdentity{40, 100}));
        }
    }
}

class InstallerMaintenanceRun : public ::testing::Test {
protected:
    InstallerMaintenanceRun() {
        installation_ = machine_.root() / "drive_c" / "Apps" / "Pyrrox";
        fs::create_directories(installation_);
        std::ofstream(installation_ / "pyrrox.exe") << "MZ";
        maintenance_ = app_paths::client_folder(app_paths::Root::Local).value() / "maintenance";
        services_ = NetworkRecoveryServices::real();
        services_.is_running_as_admin = [] { return Result<bool>(true); };
        services_.clock = &time_;
        services_.sleeper = &time_;
        // The recovery's locks read the real clock against the supervision's
        // deadline, which comes from this one: both start at the same instant.
        const auto real_now = std::chrono::steady_clock::now();
        if (real_now > time_.steady_now()) time_.advance(real_now - time_.steady_now());
    }
    std::vector<fs::path> reports() const {
        std::vector<fs::path> found;
        if (!fs::exists(maintenance_)) return found;
        for (const auto& entry : fs::directory_iterator(maintenance_)) {
            if (entry.path().filename().string().starts_with("installer-recovery-")) found.push_back(entry.path());
        }
        return found;
    }
    nlohmann::json only_report() const {
        auto found = reports();
        if (found.size() != 1) throw std::runtime_error("expected one report, found " + std::to_string(found.size()));
        std::ifstream in(found.front());
        return nlohmann::json::parse(in);
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    NetworkRecoveryServices services_;
    fs::path installation_;
    fs::path maintenance_;
};

// The budget spent while a GUI copy is awaited ends the run at the next check;
// the report keeps the time-out for good and is finished.
TEST_F(InstallerMaintenanceRun, ABudgetSpentWhileAGuiCopyIsAwaitedEndsAtTheNextCheck) {
    testing::RunningCopy gui(installation_ / "pyrrox.exe");
    bool spent = false;
    time_.on_sleep = [&](std::chrono::nanoseconds) {
        if (!std::exchange(spent, true)) time_.advance(150s);
    };
    auto run = run_installer_maintenance(static_cast<std::uint32_t>(::getppid()), "C:\\Apps\\Pyrrox", services_);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.failure().code.reason(), "installer_maintenance_timed_out") << run.error();
    EXPECT_TRUE(gui.running());

    auto report = only_report();
    EXPECT_EQ(report["status"], "aborted");
    EXPECT_EQ(report["phase"], "finished");
    EXPECT_EQ(report["timedOut"], true);
    EXPECT_EQ(report["parentLost"], false);
    EXPECT_EQ(report["errorCode"], "installer_maintenance_timed_out");
    EXPECT_TRUE(report["details"]["installationQuiescence"].is_null());
    EXPECT_EQ(report["details"]["supervision"], (nlohmann::json{{"Err", "installer_maintenance_timed_out"}}));
    EXPECT_TRUE(report["details"]["recovery"].contains("Err")) << report.dump();
}

// A GUI copy started again while the network is recovered: the recovery
// succeeds, the closing look finds the copy, and the run fails unconfirmed.
TEST_F(InstallerMaintenanceRun, AGuiCopyStartedDuringTheRecoveryLeavesTheInstallationUnconfirmed) {
    std::optional<testing::RunningCopy> returned;
    auto kernel_cleanup = services_.startup_cleanup;
    services_.startup_cleanup = [&](kernel_process::KernelProcessState& state,
                                    const std::optional<platform::Path>& installation) {
        if (!returned) returned.emplace(installation_ / "pyrrox.exe");
        return kernel_cleanup(state, installation);
    };
    auto run = run_installer_maintenance(static_cast<std::uint32_t>(::getppid()), "C:\\Apps\\Pyrrox", services_);
    ASSERT_TRUE(returned.has_value()) << "the recovery never cleaned up the kernels: " << (run ? "" : run.error());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.failure().code.reason(), "installer_maintenance_installation_unconfirmed") << run.error();

    auto report = only_report();
    EXPECT_EQ(report["status"], "failed") << report.dump();
    EXPECT_TRUE(report["errorCode"].is_null()) << report.dump();
    EXPECT_EQ(report["details"]["recovery"]["Ok"]["success"], true);
    EXPECT_EQ(report["details"]["installationQuiescence"],
              (nlohmann::json{{"Err", "Pyrrox process exit is unconfirmed; close Pyrrox and retry maintenance"}}));
    EXPECT_EQ(report["details"]["supervision"], (nlohmann::json{{"Ok", nullptr}}));
}

// A report folder that is a link is refused before anything is written or waited for.
TEST_F(InstallerMaintenanceRun, AReportFolderThatIsALinkIsRefused) {
    const fs::path elsewhere = machine_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(maintenance_.parent_path());
    fs::create_directory_symlink(elsewhere, maintenance_);
    auto run = run_installer_maintenance(static_cast<std::uint32_t>(::getppid()), "C:\\Apps\\Pyrrox", services_);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.failure().code.reason(), "installer_maintenance_report_directory_failed");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The installer ends while a GUI copy of the installation is awaited: the run
// gives up at its next look and its report says the installer was lost.
TEST_F(InstallerMaintenanceRun, AnInstallerThatEndsWhileAGuiCopyIsAwaitedAbortsTheRun) {
    testing::RunningCopy gui(installation_ / "pyrrox.exe");
    // A shell is the installer: it starts maintenance naming itself, then ends.
    const std::string script =
        "sleep 0.1; \"$0\" --installer-maintenance=$$ --network-recovery clear --uninstall "
        "--installation-root 'C:\\Apps\\Pyrrox' & sleep 1";
    auto installer = testing::run_process("/bin/sh", {"-c", script, testing::pyrrox_executable()},
                                          machine_.elevated_environment());
    EXPECT_EQ(installer.exit_code, 0) << installer.err;
    // The shell's output pipe closes only when maintenance, which shares it, has ended.
    EXPECT_EQ(installer.out, "");
    auto report = only_report();
    EXPECT_EQ(report["status"], "aborted") << report.dump();
    EXPECT_EQ(report["parentLost"], true);
    EXPECT_EQ(report["errorCode"], "installer_maintenance_parent_lost");
    EXPECT_EQ(report["phase"], "finished");
    EXPECT_TRUE(gui.running());
}

// The built executable, started by this test as its installer.
TEST_F(InstallerMaintenanceRun, TheExecutableStartedByItsInstallerFinishesItsReport) {
    const std::vector<std::string> tail = {"--network-recovery", "clear", "--uninstall", "--installation-root",
                                           "C:\\Apps\\Pyrrox"};
    auto start = [&](std::uint32_t installer) {
        std::vector<std::string> args = {"--installer-maintenance=" + std::to_string(installer)};
        args.insert(args.end(), tail.begin(), tail.end());
        return testing::run_process(testing::pyrrox_executable(), args, machine_.elevated_environment());
    };

    // Another process's id: refused before any report, exit code 43.
    auto refused = start(static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(refused.exit_code, 43) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(reports().empty());

    auto done = start(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(done.out, "");
    auto report = only_report();
    EXPECT_EQ(report["status"], "succeeded") << report.dump();
    EXPECT_EQ(report["parentPid"], ::getpid());
    EXPECT_FALSE(report.contains("errorCode") && !report["errorCode"].is_null()) << report.dump();
    std::vector<std::string> phases;
    for (const auto& checkpoint : report["checkpoints"]) phases.push_back(checkpoint["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"started", "runtime_shutdown", "network_recovery",
                                                "resource_acquisition", "final_validation", "finished"}));
    EXPECT_EQ(report["details"]["recovery"]["Ok"]["success"], true);
    EXPECT_EQ(report["details"]["installationQuiescence"], (nlohmann::json{{"Ok", nullptr}}));
    EXPECT_EQ(report["details"]["supervision"], (nlohmann::json{{"Ok", nullptr}}));
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
