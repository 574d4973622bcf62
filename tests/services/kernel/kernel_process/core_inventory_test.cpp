// Which running processes are this installation's kernels: copies of a program
// running under kernel names inside and outside a temporary installation on
// the simulated machine's drive C:, links that lead out of it, bad folders,
// processes that end while they are read, processes whose identity this
// account may not read, and the comparison form of paths.
#include "services/kernel/kernel_process/core_inventory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/state/startup_recovery/process_identity.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;

using testing::RunningCopy;

// Every running kernel of the installation's images, whoever started it: the
// inventory before the launch record tells which are the client's own.
Result<std::vector<ManagedCoreProcess>> image_kernels(const std::optional<platform::Path>& dir = std::nullopt) {
    auto inventory = inventory_core_processes(dir);
    if (!inventory) return inventory.failure();
    return std::move(inventory->processes);
}

std::vector<std::uint32_t> pids_of(const std::vector<ManagedCoreProcess>& processes) {
    std::vector<std::uint32_t> pids;
    for (const auto& p : processes) pids.push_back(p.pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

class CoreInventory : public ::testing::Test {
protected:
    fs::path drive_c() const { return machine_.root() / "drive_c"; }
    testing::TempMachine machine_;
};

TEST_F(CoreInventory, ListsTheInstallationsKernelsAndNothingElse) {
    const fs::path install = drive_c() / "Pyrrox";
    const fs::path elsewhere = drive_c() / "Elsewhere";
    RunningCopy current(install / "binaries" / "sing-box.exe");
    RunningCopy legacy(install / "binaries" / "xray.exe");
    RunningCopy beside(install / "xray.exe");
    RunningCopy outside(elsewhere / "sing-box.exe");
    RunningCopy other_name(install / "binaries" / "sing-box-helper.exe");

    auto listed = image_kernels(install);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<ManagedCoreProcess> sorted = *listed;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::vector<ManagedCoreProcess> expected = {
        {current.pid(), "C:\\Pyrrox\\binaries\\sing-box.exe", current.creation_time(), false},
        {legacy.pid(), "C:\\Pyrrox\\binaries\\xray.exe", legacy.creation_time(), true},
        {beside.pid(), "C:\\Pyrrox\\xray.exe", beside.creation_time(), true},
    };
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(sorted, expected);

    // The same file name in another folder belongs to that folder only.
    auto other = image_kernels(elsewhere);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(pids_of(*other), std::vector<std::uint32_t>{outside.pid()});

    // Without a folder: the installation folder this process was pointed at.
    set_installation_dir(install);
    auto by_default = image_kernels();
    set_installation_dir(std::nullopt);
    ASSERT_TRUE(by_default) << by_default.error();
    EXPECT_EQ(pids_of(*by_default), pids_of(expected));
}

// What may be acted on: a kernel of the current image only when the launch
// record names that very process (a copy started by hand is another
// program's); the legacy image always.
TEST_F(CoreInventory, WhatMayBeActedOnIsOnlyWhatALaunchOfOursStarted) {
    const fs::path install = drive_c() / "Pyrrox";
    RunningCopy current(install / "binaries" / "sing-box.exe");
    RunningCopy legacy(install / "binaries" / "xray.exe");
    auto listed = list_managed_core_processes(install);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(pids_of(*listed), std::vector<std::uint32_t>{legacy.pid()});
    ASSERT_TRUE(write_kernel_launch_record(current.pid(), current.creation_time() + 1));
    EXPECT_EQ(pids_of(*list_managed_core_processes(install)), std::vector<std::uint32_t>{legacy.pid()});
    ASSERT_TRUE(write_kernel_launch_record(current.pid(), current.creation_time()));
    std::vector<std::uint32_t> both{current.pid(), legacy.pid()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(pids_of(*list_managed_core_processes(install)), both);
}

TEST_F(CoreInventory, KernelsOfAnotherSimulatedMachineAreNotSeen) {
    const fs::path install = drive_c() / "Pyrrox";
    RunningCopy kernel(install / "binaries" / "sing-box.exe");
    ASSERT_EQ(pids_of(*image_kernels(install)), std::vector<std::uint32_t>{kernel.pid()});
    testing::TempMachine other;  // this process now works on another machine
    auto seen_there = image_kernels(install);
    ASSERT_TRUE(seen_there) << seen_there.error();
    EXPECT_TRUE(seen_there->empty());
}

TEST_F(CoreInventory, FileNameCaseIsIgnoredButThePathMustMatch) {
    const fs::path install = drive_c() / "Pyrrox";
    RunningCopy upper(install / "binaries" / "SING-BOX.EXE");
    auto listed = image_kernels(install);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].pid, upper.pid());
    EXPECT_EQ((*listed)[0].executable_path, "C:\\Pyrrox\\binaries\\SING-BOX.EXE");
    EXPECT_FALSE((*listed)[0].legacy);

    // A directly built snapshot sees it through either spelling of the candidate.
    auto snapshot = snapshot_core_processes({"C:/PYRROX/Binaries/sing-box.exe"});
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->processes.size(), 1u);
    EXPECT_EQ(snapshot->processes[0].pid, upper.pid());
    EXPECT_EQ(snapshot->processes[0].identity.creation_time, upper.creation_time());
    EXPECT_TRUE(snapshot->denied.empty());
    EXPECT_TRUE(snapshot_core_processes({})->processes.empty());
}

TEST_F(CoreInventory, CandidateLinkLeadingOutsideFailsTheWholeInventory) {
    const fs::path install = drive_c() / "Pyrrox";
    RunningCopy planted(drive_c() / "Planted" / "sing-box.exe");
    RunningCopy inside(install / "binaries" / "sing-box.exe");
    fs::create_symlink(drive_c() / "Planted" / "sing-box.exe", install / "sing-box.exe");
    auto listed = image_kernels(install);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "core candidate resolves outside the trusted installation; process preserved");

    // A link that stays inside is only another name of a trusted file.
    fs::remove(install / "sing-box.exe");
    fs::create_symlink(install / "binaries" / "sing-box.exe", install / "sing-box.exe");
    auto relinked = image_kernels(install);
    ASSERT_TRUE(relinked) << relinked.error();
    EXPECT_EQ(pids_of(*relinked), std::vector<std::uint32_t>{inside.pid()});
}

TEST_F(CoreInventory, InstallationFolderMustBeAnAbsoluteExistingFolder) {
    const fs::path file = drive_c() / "pyrrox.exe";
    std::ofstream(file) << "MZ";
    struct Case {
        fs::path dir;
        std::string error;  // a prefix
    };
    for (const Case& c : {Case{"relative/Pyrrox", "core retirement requires an absolute installation directory"},
                          Case{file, "core retirement directory is not a directory"},
                          Case{drive_c() / "Missing", "core retirement directory unavailable: "}}) {
        SCOPED_TRACE(c.dir.string());
        auto listed = image_kernels(c.dir);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().rfind(c.error, 0), 0u) << listed.error();
    }
}

TEST_F(CoreInventory, ProcessEndingWhileItIsReadIsSkipped) {
    const fs::path install = drive_c() / "Pyrrox";
    // Before it is opened, after its image was read (the second look sees it
    // ended), and just before its image or its creation time is read, that
    // read then failing as it can once the process is gone.
    struct Case {
        const char* call;
        sim::FaultKind when;
        std::uint32_t read_fails;  // 0: the read answers
    };
    for (const Case& c : {Case{"OpenProcess", sim::FaultKind::ChangeBefore, 0},
                          Case{"QueryFullProcessImageNameW", sim::FaultKind::ChangeAfter, 0},
                          Case{"QueryFullProcessImageNameW", sim::FaultKind::ChangeBefore, 5},
                          Case{"GetProcessTimes", sim::FaultKind::ChangeBefore, 5}}) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.read_fails));
        ASSERT_TRUE(sim::clear_faults());
        RunningCopy ending(install / "binaries" / "sing-box.exe");
        RunningCopy staying(install / "sing-box.exe");
        sim::FaultSpec where;
        where.call = c.call;
        where.kind = c.when;
        where.key = std::to_string(ending.pid());
        ASSERT_TRUE(sim::add_change_hook(where.nth(1), [&] { pyrrox::testing::end_uncollected(ending.pid()); }));
        if (c.read_fails != 0) {
            sim::FaultSpec failing;
            failing.call = c.call;
            failing.status = c.read_fails;
            failing.key = std::to_string(ending.pid());
            ASSERT_TRUE(sim::add_fault(failing.nth(1)));
        }
        // Gone, and not a process of a kernel's name this account may not read.
        auto listed = inventory_core_processes(install);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(pids_of(listed->processes), std::vector<std::uint32_t>{staying.pid()});
        EXPECT_TRUE(listed->denied.empty()) << listed->denied.front().error;
        auto gone = read_running_process_identity(ending.pid());
        ASSERT_TRUE(gone) << gone.error();
        EXPECT_FALSE(gone->has_value());
    }
}

// Another program may run a process of a kernel's file name under an account
// this one may not read: whichever identity call refuses, that process is
// reported and left out, and the installation's kernel is still listed.
TEST_F(CoreInventory, ProcessWhoseIdentityIsDeniedIsReportedAndLeftOut) {
    const fs::path install = drive_c() / "Pyrrox";
    RunningCopy kernel(install / "binaries" / "sing-box.exe");
    RunningCopy foreign(drive_c() / "Other Vendor" / "sing-box.exe");
    const std::string pid = std::to_string(foreign.pid());
    struct Case {
        const char* call;
        std::string error;
    };
    for (const Case& c :
         {Case{"OpenProcess", "running process identity unavailable pid=" + pid + ": Access is denied. (os error 5)"},
          Case{"GetExitCodeProcess", "GetExitCodeProcess failed pid=" + pid + ": Access is denied. (os error 5)"},
          Case{"QueryFullProcessImageNameW",
               "QueryFullProcessImageNameW failed pid=" + pid + ": Access is denied. (os error 5)"},
          Case{"GetProcessTimes", "GetProcessTimes failed pid=" + pid + ": Access is denied. (os error 5)"}}) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(sim::clear_faults());
        sim::FaultSpec fault;
        fault.call = c.call;
        fault.status = 5;
        fault.key = pid;
        ASSERT_TRUE(sim::add_fault(fault));
        auto listed = inventory_core_processes(install);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(pids_of(listed->processes), std::vector<std::uint32_t>{kernel.pid()});
        EXPECT_EQ(listed->denied, (std::vector<DeniedCoreProcess>{{foreign.pid(), c.error}}));
        EXPECT_EQ(pids_of(*image_kernels(install)), std::vector<std::uint32_t>{kernel.pid()});
    }
}

TEST_F(CoreInventory, OtherReadFailuresEndTheInventory) {
    const fs::path install = drive_c() / "Pyrrox";
    RunningCopy kernel(install / "binaries" / "sing-box.exe");
    const std::string pid = std::to_string(kernel.pid());
    struct Case {
        const char* call;
        std::uint32_t status;
        std::string error;
    };
    for (const Case& c :
         {Case{"OpenProcess", 6,
               "running process identity unavailable pid=" + pid + ": The handle is invalid. (os error 6)"},
          Case{"GetExitCodeProcess", 6,
               "GetExitCodeProcess failed pid=" + pid + ": The handle is invalid. (os error 6)"},
          Case{"QueryFullProcessImageNameW", 6,
               "QueryFullProcessImageNameW failed pid=" + pid + ": The handle is invalid. (os error 6)"},
          Case{"GetProcessTimes", 6, "GetProcessTimes failed pid=" + pid + ": The handle is invalid. (os error 6)"},
          // Denied the snapshot itself, nothing at all can be told apart.
          Case{"CreateToolhelp32Snapshot", 5, "core process snapshot unavailable: Access is denied. (os error 5)"}}) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(sim::clear_faults());
        sim::FaultSpec fault;
        fault.call = c.call;
        fault.status = c.status;
        if (std::string(c.call) != "CreateToolhelp32Snapshot") fault.key = pid;
        ASSERT_TRUE(sim::add_fault(fault));
        auto listed = image_kernels(install);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), c.error);
    }
}

TEST_F(CoreInventory, IdentityQueryByPid) {
    RunningCopy kernel(drive_c() / "Pyrrox" / "sing-box.exe");
    auto identity = startup_recovery::query_process_identity(kernel.pid());
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->image_path, "C:\\Pyrrox\\sing-box.exe");
    EXPECT_EQ(identity->creation_time, kernel.creation_time());
    const std::uint32_t ended = kernel.pid();
    kernel.stop();
    EXPECT_EQ(startup_recovery::query_process_identity(ended).error(),
              "OpenProcess query failed pid=" + std::to_string(ended));
}

TEST_F(CoreInventory, ComparisonFormOfPaths) {
    const fs::path install = drive_c() / "Pyrrox";
    fs::create_directories(install / "binaries");
    std::ofstream(install / "binaries" / "sing-box.exe") << "kernel";
    fs::create_symlink(install / "binaries" / "sing-box.exe", drive_c() / "kernel-link.exe");
    const std::string canonical = "c:\\pyrrox\\binaries\\sing-box.exe";
    struct Case {
        const char* path;
        const char* form;
    };
    for (const Case& c : {Case{"C:\\Pyrrox\\binaries\\sing-box.exe", canonical.c_str()},
                          Case{"c:/PYRROX/Binaries/SING-BOX.EXE", canonical.c_str()},
                          Case{"C:\\kernel-link.exe", canonical.c_str()},
                          Case{"\\\\?\\\\\\?\\C:\\Missing/Kernel.EXE", "c:\\missing\\kernel.exe"},
                          Case{"C:\\Pyrrox\\binaries\\Ä.exe", "c:\\pyrrox\\binaries\\Ä.exe"}}) {
        EXPECT_EQ(normalize_core_path(c.path), c.form) << c.path;
    }
    EXPECT_TRUE(paths_equal_ignore_case("C:\\Pyrrox\\Sing-Box.EXE", "c:\\pyrrox\\sing-box.exe"));
    EXPECT_FALSE(paths_equal_ignore_case("C:\\Pyrrox\\", "C:\\Pyrrox"));
    EXPECT_FALSE(paths_equal_ignore_case("C:\\Ä", "C:\\ä"));
}

}  // namespace
}  // namespace pyrrox::kernel_process
