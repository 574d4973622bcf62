// The built stand-in kernel, installed into the "binaries" folder of a
// temporary installation and running there, is found by the inventory.
#include "services/kernel_process/core_inventory.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;

// Starts a real process from a temporary installation and checks that
// list_managed_core_processes(install) reports that process and nothing else. The executable and
// its configuration must be on disk before the start, and the listing has to happen while the
// process runs. The process is therefore ended and waited for before the listing is judged, so a
// failed ASSERT there cannot leave it behind.
TEST(StandInInventory, RunningKernelFromBinariesIsListed) {
    testing::TempMachine machine;
    const fs::path install = machine.root() / "drive_c" / "Program Files" / "Pyrrox";
    fs::create_directories(install / "binaries");
    fs::copy_file(testing::built_kernel_executable(), install / "binaries" / "sing-box.exe");
    const fs::path config = install / "config.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child is started with it.
    std::ofstream(config) << R"({"log":{"level":"error"},)"
                             R"("inbounds":[{"type":"socks","tag":"socks-in","listen":"127.0.0.1","listen_port":0}],)"
                             R"("outbounds":[{"type":"direct","tag":"direct"}]})";

    platform::LaunchRequest request;
    request.executable = install / "binaries" / "sing-box.exe";
    request.arguments = {"run", "-c", config.string()};
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::file(install / "kernel.out");
    request.standard_error = platform::StdioTarget::file(install / "kernel.err");
    auto kernel = platform::ChildProcess::start(request);
    ASSERT_TRUE(kernel) << kernel.error();

    auto listed = list_managed_core_processes(install);
    // Sampled after the listing and before terminate(): a result holding no exit code means the
    // process was alive throughout the listing.
    auto still = kernel->exit_code();
    (void)kernel->terminate(1);
    (void)kernel->wait();
    ASSERT_TRUE(still && !still->has_value()) << "the stand-in kernel ended early";
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    const ManagedCoreProcess& found = (*listed)[0];
    EXPECT_EQ(found.pid, kernel->identity().pid);
    EXPECT_EQ(found.creation_time, kernel->identity().creation_time);
    // The expected path is in Windows form: drive_c under the temporary root appears as drive C.
    EXPECT_EQ(found.executable_path, "C:\\Program Files\\Pyrrox\\binaries\\sing-box.exe");
    EXPECT_FALSE(found.legacy);
}

}  // namespace
}  // namespace pyrrox::kernel_process
