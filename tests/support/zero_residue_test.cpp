// The zero-residue check itself: nothing on a fresh machine, every planted
// residue named, and an older driver's adapter passed only once it is settled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/timestamp.h"
#include "runtime_state/intent_snapshot.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/state/startup_recovery/data_dir.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/launch_record.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/zero_residue.h"

namespace pyrrox::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool named(const std::vector<std::string>& residues, const std::string& start) {
    for (const auto& residue : residues) {
        if (residue.starts_with(start)) return true;
    }
    return false;
}

class ZeroResidue : public ::testing::Test {
protected:
    ResidueScope scope() const { return {install_.path(), fs::read_symlink("/proc/self/exe")}; }

    TempMachine machine_;
    TempDir install_;
};

TEST_F(ZeroResidue, FreshMachineHasNone) {
    const MachinePicture before = take_machine_picture();
    auto residues = find_residues(before, scope());
    EXPECT_TRUE(residues.empty()) << describe_residues(residues);
}

TEST_F(ZeroResidue, NamesEveryPlantedResidue) {
    system_proxy::proxy_values::set_user_values();
    const MachinePicture before = take_machine_picture();

    RunningCopy kernel(install_.path() / "binaries" / "sing-box.exe");
    // A kernel the client launched and lost.
    ASSERT_NO_FATAL_FAILURE(record_as_launched(static_cast<pid_t>(kernel.pid())));
    FixedPortListener listener(22109);
    ASSERT_TRUE(system_proxy::write_internet_settings_proxy("127.0.0.1:22109"));
    system_proxy::SystemProxyLease lease;
    lease.owner_id = "0b0a2c1e-5a3f-4b8e-9d41-6c2f0e7d9a10";
    lease.intent_revision = 1;
    lease.managed_server = "127.0.0.1:22109";
    lease.created_at = timestamp::utc_now_text();
    ASSERT_TRUE(system_proxy::write_system_proxy_lease(lease));

    // A TUN a dead kernel left, with its address, DNS server and routes; the
    // physical adapter lost its default route and got another DNS server.
    const auto tun = add_adapter(tun_adapter("Pyrrox TUN", 40));
    add_unicast_address(tun, "172.19.0.1", 30);
    add_route(route_entry(tun, "0.0.0.0", 1, "172.19.0.2"));
    add_route(route_entry(12, "10.9.0.0", 16, "172.19.0.2"));
    edit_network([&](nlohmann::json& network) {
        adapter_at(network, tun)["dns"] = {{"2", {"172.19.0.2"}}, {"23", nlohmann::json::array()}};
        adapter_at(network, 12)["dns"]["2"] = {"9.9.9.9"};
        auto& routes = network["routes"];
        routes.erase(std::remove_if(routes.begin(), routes.end(),
                                    [](const auto& r) { return r["destination"] == "0.0.0.0" && r["index"] == 12; }),
                     routes.end());
    });

    write(system_route::route_state_path().value().current, "{}");
    write(kernel_process::kernel_config_paths().value(), "{}");
    write(startup_recovery::sing_box_data_dir().value() / std::string(kernel_process::kSelectedNodeFileName),
          "{\"nodeId\":\"n\"}");
    // A marker naming this very process, running the host's executable.
    auto self = runtime_host_presence::check_runtime_host_marker_process(static_cast<std::uint32_t>(::getpid()));
    ASSERT_EQ(self.kind, runtime_host_presence::MarkerProcessCheck::Kind::Alive) << self.failure;
    runtime_host_presence::RuntimeHostMarker marker;
    marker.pid = static_cast<std::uint32_t>(::getpid());
    marker.executable_path = self.image_path;
    marker.process_creation_time = self.creation_time;
    marker.updated_at = timestamp::utc_now_text();
    ASSERT_TRUE(runtime_host_presence::write_runtime_host_marker(
        runtime_host_presence::runtime_host_marker_path().value(), marker));
    runtime_state::RuntimeSnapshotV2 snapshot;
    snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
    write(runtime_state_store::runtime_state_paths().value().snapshot, snapshot.serialize());

    auto residues = find_residues(before, scope());
    const char* expected[] = {
        "kernel process: pid ",
        "listener: 127.0.0.1:22109",
        "Internet Settings value ProxyServer differs",
        "Internet Settings value ProxyOverride differs",
        "Internet Settings value AutoConfigURL differs",
        "system proxy lease: ",
        "own DNS server 172.19.0.2 on interface 40 (Pyrrox TUN)",
        "own TUN adapter: interface 40 (Pyrrox TUN)",
        "own address 172.19.0.1/30 on interface 40",
        "route on own TUN interface: 0.0.0.0/1 via 172.19.0.2 on interface 40",
        // the stack's routes of the own address
        "route on own TUN interface: 172.19.0.0/30 via 0.0.0.0 on interface 40",
        "route on own TUN interface: 172.19.0.1/32 via 0.0.0.0 on interface 40",
        "route on own TUN interface: 172.19.0.3/32 via 0.0.0.0 on interface 40",
        "route through the TUN gateway: 10.9.0.0/16 via 172.19.0.2 on interface 12",
        "adapter changed or gone: interface 12 (Ethernet)",
        "adapter added or changed: interface 12 (Ethernet)",
        "route added or changed: 10.9.0.0/16 via 172.19.0.2 on interface 12",
        "route changed or gone: 0.0.0.0/0 via 192.168.1.1 on interface 12",
        "route journal: ",
        "kernel configuration: ",
        "selected-node file: ",
        "runtime host marker: live(pid=",
        "runtime snapshot status: connected",
    };
    for (const char* start : expected) EXPECT_TRUE(named(residues, start)) << start << "\n" << describe_residues(residues);
    EXPECT_EQ(residues.size(), std::size(expected)) << describe_residues(residues);
}

// With persistent adapters a killed kernel's adapter stays until the client
// removes it: even bare it is residue, and what it carries is named too.
TEST_F(ZeroResidue, PersistentAdapterIsResidueEvenWhenSettled) {
    edit_network([](nlohmann::json& network) { network["tunAdapterLifetime"] = "persistent"; });
    const MachinePicture before = take_machine_picture();
    const auto tun = add_adapter(tun_adapter("Pyrrox TUN", 40));
    auto settled = find_residues(before, scope());
    EXPECT_EQ(settled, std::vector<std::string>{"own TUN adapter: interface 40 (Pyrrox TUN)"}) << describe_residues(settled);

    add_unicast_address(tun, "fdfe:dcba:9876::1", 126);
    auto residues = find_residues(before, scope());
    EXPECT_TRUE(named(residues, "own address fdfe:dcba:9876::1/126 on interface 40")) << describe_residues(residues);
    EXPECT_TRUE(named(residues, "own TUN adapter not settled: ")) << describe_residues(residues);
}

}  // namespace
}  // namespace pyrrox::testing
