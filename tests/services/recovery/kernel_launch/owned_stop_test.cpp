// The owned stop on copies of a program running under kernel names in a
// temporary installation: what it stops, what it preserves when a listed
// process is no longer the one the inventory saw, and the failures of the
// process calls it makes.
#include "services/recovery/kernel_launch/owned_stop.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/private_config.h"
#include "support/sim_network.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_launch {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using kernel_process::ManagedCoreProcess;
using testing::RunningCopy;

class OwnedStop : public ::testing::Test {
protected:
    fs::path install() const { return machine_.root() / "drive_c" / "Pyrrox"; }
    testing::TempMachine machine_;
};

// The kernel a launch of ours started and the legacy one go; a copy of the
// image started by hand, and a kernel of another folder, stay.
TEST_F(OwnedStop, StopsEveryKernelOfTheInstallationAndNothingElse) {
    RunningCopy current(install() / "binaries" / "sing-box.exe");
    ASSERT_TRUE(kernel_process::write_kernel_launch_record(current.pid(), current.creation_time()));
    RunningCopy by_hand(install() / "binaries" / "sing-box.exe");
    RunningCopy legacy(install() / "xray.exe");
    RunningCopy elsewhere(machine_.root() / "drive_c" / "Other" / "sing-box.exe");

    auto stopped = owned_stop_core_process(install());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(current.running());
    EXPECT_FALSE(legacy.running());
    EXPECT_TRUE(by_hand.running());
    EXPECT_TRUE(elsewhere.running());
    EXPECT_TRUE(kernel_process::list_managed_core_processes(install())->empty());
    EXPECT_TRUE(owned_stop_core_process(install())) << "nothing left to stop is success";
}

// The inventory saw a process; by the stop its pid names another one.
TEST_F(OwnedStop, ChangedIdentityPreservesItAndEveryProcessAfterIt) {
    struct Case {
        const char* name;
        std::function<void(ManagedCoreProcess&)> seen_before;
    };
    const Case cases[] = {
        {"creation time", [](ManagedCoreProcess& p) { p.creation_time += 1; }},
        {"image path", [](ManagedCoreProcess& p) { p.executable_path = "C:\\Pyrrox\\binaries\\xray.exe"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningCopy changed(install() / "binaries" / "sing-box.exe");
        RunningCopy after(install() / "sing-box.exe");
        CoreInventory inventory = [&](const std::optional<platform::Path>&) {
            std::vector<ManagedCoreProcess> listed = {
                {changed.pid(), "C:\\Pyrrox\\binaries\\sing-box.exe", changed.creation_time(), false},
                {after.pid(), "C:\\Pyrrox\\sing-box.exe", after.creation_time(), false}};
            c.seen_before(listed[0]);
            return Result<std::vector<ManagedCoreProcess>>(listed);
        };
        auto stopped = owned_stop_core_process(install(), inventory);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "owned-stop identity changed pid=" + std::to_string(changed.pid()) +
                                       "; process preserved");
        EXPECT_TRUE(changed.running());
        EXPECT_TRUE(after.running());
    }
}

TEST_F(OwnedStop, ListedPathIsComparedInItsCanonicalForm) {
    RunningCopy kernel(install() / "binaries" / "sing-box.exe");
    fs::create_symlink(install() / "binaries" / "sing-box.exe", install() / "sing-box.exe");
    CoreInventory inventory = [&, first = true](const std::optional<platform::Path>& dir) mutable {
        if (!first) return kernel_process::list_managed_core_processes(dir);
        first = false;
        return Result<std::vector<ManagedCoreProcess>>(std::vector<ManagedCoreProcess>{
            {kernel.pid(), "c:/PYRROX/sing-box.exe", kernel.creation_time(), false}});
    };
    auto stopped = owned_stop_core_process(install(), inventory);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(kernel.running());
}

TEST_F(OwnedStop, KernelListedAgainAfterTheStopIsUnconfirmed) {
    RunningCopy kernel(install() / "binaries" / "sing-box.exe");
    const ManagedCoreProcess seen{kernel.pid(), "C:\\Pyrrox\\binaries\\sing-box.exe", kernel.creation_time(), false};
    kernel.stop();  // gone before the stop opens it: skipped, yet the inventory keeps listing it
    auto stopped = owned_stop_core_process(install(), [&](const std::optional<platform::Path>&) {
        return Result<std::vector<ManagedCoreProcess>>(std::vector<ManagedCoreProcess>{seen});
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "owned current or legacy core exit unconfirmed");
}

TEST_F(OwnedStop, ProcessCallFailures) {
    struct Case {
        const char* call;
        std::uint64_t nth;  // of the calls on the kernel's pid, the inventory's included
        std::string error;  // after "<call text> pid=<pid>"
        bool still_running;
    };
    const Case cases[] = {
        // The inventory opens the kernel once; the stop's open is the second.
        {"OpenProcess", 2, "OpenProcess owned-stop failed pid=%: Access is denied. (os error 5)", true},
        {"GetProcessTimes", 2, "GetProcessTimes failed pid=%: Access is denied. (os error 5)", true},
        {"TerminateProcess", 1, "TerminateProcess owned-stop failed pid=%", true},
        {"WaitForSingleObject", 1, "owned-stop exit unconfirmed pid=% wait_status=4294967295", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(sim::clear_faults());
        RunningCopy kernel(install() / "binaries" / "sing-box.exe");
        ASSERT_TRUE(kernel_process::write_kernel_launch_record(kernel.pid(), kernel.creation_time()));
        const std::string pid = std::to_string(kernel.pid());
        testing::inject_fault(testing::fault(c.call, sim::FaultKind::Fail, 5, pid).nth(c.nth));
        auto stopped = owned_stop_core_process(install());
        ASSERT_FALSE(stopped);
        std::string expected = c.error;
        expected.replace(expected.find('%'), 1, pid);
        EXPECT_EQ(stopped.error(), expected);
        if (c.still_running) {
            EXPECT_TRUE(kernel.running());
        } else {  // terminated, but nobody waited for its end
            EXPECT_TRUE(testing::wait_until([&] { return !kernel.running(); }, std::chrono::seconds(10)));
        }
    }
    ASSERT_TRUE(sim::clear_faults());
}

}  // namespace
}  // namespace pyrrox::kernel_launch
