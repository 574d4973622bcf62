// The orphan scan asks the real kernel inventory: while the stand-in kernel
// runs from the installation's binaries folder, the TUN the configuration it
// runs names keeps its routes; once the kernel has ended they are orphans.
#include "services/network/system_route/route_clearing.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/system_route/route_test_support.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::system_route {
namespace {

namespace fs = std::filesystem;

bool has_route(const nlohmann::json& network, std::uint32_t index) {
    for (const auto& r : network["routes"]) {
        if (r["index"] == index && r["destination"] == "0.0.0.0" && r["prefixLength"] == 1) return true;
    }
    return false;
}

TEST(RunningKernelGuard, ALiveKernelsTunKeepsItsRoutesUntilTheKernelEnds) {
    testing::TempMachine machine;
    const fs::path install = machine.root() / "drive_c" / "Program Files" / "Pyrrox";
    fs::create_directories(install / "binaries");
    fs::copy_file(testing::built_kernel_executable(), install / "binaries" / "sing-box.exe");
    kernel_process::set_installation_dir(install);
    const fs::path run_config = install / "run.json";
    std::ofstream(run_config) << R"({"log":{"level":"error"},)"
                                 R"("inbounds":[{"type":"socks","tag":"socks-in","listen":"127.0.0.1","listen_port":0}],)"
                                 R"("outbounds":[{"type":"direct","tag":"direct"}]})";
    // The configuration the kernel runs, the launch's private copy, names the
    // TUN the kernel owns. The roaming file, which any program of the user
    // can rewrite, names the other adapter: it spares nothing.
    ASSERT_TRUE(kernel_process::write_private_kernel_config(
        R"({"inbounds":[{"type":"tun","tag":"tun-in","interface_name":"Pyrrox TUN"}]})"));
    const fs::path roaming = *kernel_process::kernel_config_paths();
    fs::create_directories(roaming.parent_path());
    std::ofstream(roaming) << R"({"inbounds":[{"type":"tun","tag":"tun-in","interface_name":"Pyrrox TUN 0905"}]})";

    auto live = test::own_tun("Pyrrox TUN", 30);
    auto older = test::own_tun("Pyrrox TUN 0905", 31);
    testing::add_route(testing::route_entry(live, "0.0.0.0", 1, "0.0.0.0", 0, 3));
    testing::add_route(testing::route_entry(older, "0.0.0.0", 1, "0.0.0.0", 0, 3));

    platform::LaunchRequest request;
    request.executable = install / "binaries" / "sing-box.exe";
    request.arguments = {"run", "-c", run_config.string()};
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::file(install / "kernel.out");
    request.standard_error = platform::StdioTarget::file(install / "kernel.err");
    auto kernel = platform::ChildProcess::start(request);
    ASSERT_TRUE(kernel) << kernel.error();
    // Started as the client's launch starts it, and recorded as it does.
    ASSERT_TRUE(kernel_process::write_kernel_launch_record(kernel->identity().pid, kernel->identity().creation_time));

    auto while_running = clear_tun_routes();
    auto still = kernel->exit_code();
    (void)kernel->terminate(1);
    (void)kernel->wait();
    ASSERT_TRUE(still && !still->has_value()) << "the stand-in kernel ended early";
    ASSERT_TRUE(while_running.ok()) << while_running.error();
    EXPECT_EQ(while_running->removed, 1u);
    EXPECT_TRUE(while_running->failures.empty());
    EXPECT_TRUE(has_route(machine.store("network"), live));
    EXPECT_FALSE(has_route(machine.store("network"), older));

    auto after = clear_tun_routes();
    kernel_process::set_installation_dir(std::nullopt);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->removed, 1u);
    EXPECT_FALSE(has_route(machine.store("network"), live));
}

}  // namespace
}  // namespace pyrrox::system_route
