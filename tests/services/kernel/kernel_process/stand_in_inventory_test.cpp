// The built stand-in kernel, installed into the "binaries" folder of a
// temporary installation and running there, is found by the inventory, also
// beside another program's process of the kernel's name that this account may
// not read; retiring the installation's kernels then stops the stand-in alone.
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/private_config.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/recovery/kernel_launch/owned_stop.h"
#include "support/build_paths.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;

class StandInInventory : public ::testing::Test {
protected:
    void TearDown() override {
        if (!kernel_.valid()) return;
        (void)kernel_.terminate(1);
        (void)kernel_.wait();
    }
    // Starts the stand-in kernel from the installation's "binaries" folder.
    void start_kernel() {
        fs::create_directories(install_ / "binaries");
        fs::copy_file(testing::built_kernel_executable(), install_ / "binaries" / "sing-box.exe");
        const fs::path config = install_ / "config.json";
        std::ofstream(config) << R"({"log":{"level":"error"},)"
                                 R"("inbounds":[{"type":"socks","tag":"socks-in","listen":"127.0.0.1","listen_port":0}],)"
                                 R"("outbounds":[{"type":"direct","tag":"direct"}]})";
        platform::LaunchRequest request;
        request.executable = install_ / "binaries" / "sing-box.exe";
        request.arguments = {"run", "-c", config.string()};
        request.standard_input = platform::StdioTarget::null_device();
        request.standard_output = platform::StdioTarget::file(install_ / "kernel.out");
        request.standard_error = platform::StdioTarget::file(install_ / "kernel.err");
        auto kernel = platform::ChildProcess::start(request);
        ASSERT_TRUE(kernel) << kernel.error();
        kernel_ = std::move(kernel).value();
        // Started as the client's launch starts it, and recorded as it does.
        ASSERT_TRUE(write_kernel_launch_record(kernel_.identity().pid, kernel_.identity().creation_time));
    }
    bool kernel_running() {
        auto code = kernel_.exit_code();
        return code && !code->has_value();
    }

    testing::TempMachine machine_;
    const fs::path install_ = machine_.root() / "drive_c" / "Program Files" / "Pyrrox";
    platform::ChildProcess kernel_;
};

TEST_F(StandInInventory, RunningKernelFromBinariesIsListed) {
    ASSERT_NO_FATAL_FAILURE(start_kernel());
    auto listed = list_managed_core_processes(install_);
    ASSERT_TRUE(kernel_running()) << "the stand-in kernel ended early";
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    const ManagedCoreProcess& found = (*listed)[0];
    EXPECT_EQ(found.pid, kernel_.identity().pid);
    EXPECT_EQ(found.creation_time, kernel_.identity().creation_time);
    EXPECT_EQ(found.executable_path, "C:\\Program Files\\Pyrrox\\binaries\\sing-box.exe");
    EXPECT_FALSE(found.legacy);
}

TEST_F(StandInInventory, ProcessDeniedToThisAccountIsReportedAndLeftRunning) {
    testing::RunningCopy foreign(machine_.root() / "drive_c" / "Other Vendor" / "sing-box.exe");
    platform::sim::FaultSpec denied;
    denied.call = "OpenProcess";
    denied.status = 5;
    denied.key = std::to_string(foreign.pid());
    ASSERT_TRUE(platform::sim::add_fault(denied));
    ASSERT_NO_FATAL_FAILURE(start_kernel());

    auto listed = inventory_core_processes(install_);
    ASSERT_TRUE(kernel_running()) << "the stand-in kernel ended early";
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->processes.size(), 1u);
    EXPECT_EQ(listed->processes[0].pid, kernel_.identity().pid);
    EXPECT_EQ(listed->denied,
              (std::vector<DeniedCoreProcess>{
                  {foreign.pid(), "running process identity unavailable pid=" + std::to_string(foreign.pid()) +
                                      ": Access is denied. (os error 5)"}}));

    // Retiring the installation's kernels stops the stand-in and nothing else.
    auto retired = kernel_launch::owned_stop_core_process(install_);
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_FALSE(kernel_running());
    EXPECT_TRUE(foreign.running());
}

}  // namespace
}  // namespace pyrrox::kernel_process
