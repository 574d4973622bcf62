// The evaluators over the snapshots the native collector really writes: a
// physical adapter added with pyrrox-sim, the stand-in kernel's TUN brought up
// and then killed on a machine that keeps its adapters. A key the collector
// writes one way and the evaluators read another shows here.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "platform/sim/network_state.h"
#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_evaluation {
namespace collector_snapshot_test {

namespace fs = std::filesystem;
using pyrrox::testing::Document;
using pyrrox::testing::TempDir;
using pyrrox::testing::TempMachine;

// Takes one simulated machine through three native snapshots, before the kernel runs, while it
// runs and after it is killed, and holds the evaluators' readers against each. Simulator commands
// change the machine, the collector turns its state into JSON, and the readers see only that JSON.
// Expected indexes come from the test's own arguments or from the simulator's state, not from the
// snapshot under test. The order of steps matters, since a capture shows what the earlier commands
// and the kernel left behind.
void sim(const TempMachine& machine, const std::vector<std::string>& args) {
    auto result = pyrrox::testing::run_process(pyrrox::testing::pyrrox_sim_executable(), args, machine.environment());
    ASSERT_EQ(result.exit_code, 0) << args[0] << " " << args[1] << ": " << result.err;
}

// WinHTTP as a machine without any proxy answers it.
windows_native::SnapshotSources quiet_proxy_sources() {
    windows_native::SnapshotSources sources;
    // A value-initialized settings object is a successful answer with nothing set, which differs
    // from a query that failed.
    sources.proxy.current_user_ie = [] { return Result<windows_native::IeProxySettings>(windows_native::IeProxySettings{}); };
    sources.proxy.default_winhttp = [] {
        return Result<windows_native::DefaultProxySettings>(windows_native::DefaultProxySettings{1, "", ""});
    };
    return sources;
}

// Looks the alias up in the simulator's own state, so the index is known independently of the
// collector's output. The first adapter with that alias wins.
std::uint32_t adapter_index(const std::string& alias) {
    const nlohmann::json network = platform::sim::read_network().value();
    for (const auto& adapter : network["adapters"]) {
        if (adapter["alias"] == alias) return adapter["index"].get<std::uint32_t>();
    }
    // A fatal assertion cannot be used in a function that returns a value, so a missing alias
    // records a failure and the test goes on with index 0.
    ADD_FAILURE() << "no adapter " << alias;
    return 0;
}

// Keeps the order of the adapters. One without "interfaceIndex" gives 0 instead of being dropped,
// so it still breaks a comparison with {14}.
std::vector<std::uint64_t> indexes_of(const std::vector<json::Value>& adapters) {
    std::vector<std::uint64_t> out;
    for (const auto& a : adapters) out.push_back(a.value("interfaceIndex", std::uint64_t{0}));
    return out;
}

// Every count of the summary is the length of the snapshot's own list.
void expect_summary_counts_lists(const json::Value& snapshot, const char* phase) {
    const json::Value summary = summarize_native_snapshot(snapshot);
    for (const char* list : {"networkAdapters", "activePhysicalAdapters", "activeVirtualAdapters", "tunAdapters",
                             "defaultRoutes", "defaultRoutesV6", "localNetworks", "localNetworkRoutes"}) {
        // The list check comes first because size() also answers for other JSON: null gives 0 and
        // a plain number gives 1, so a wrong type could pass as a count.
        ASSERT_TRUE(snapshot.at(list).is_array()) << phase << " " << list;
        EXPECT_EQ(summary.at(list), snapshot.at(list).size()) << phase << " " << list;
    }
    EXPECT_EQ(summary.at("source"), "nativeWindowsApi") << phase;
    EXPECT_EQ(summary.at("snapshotWarnings"), snapshot.at("snapshotWarnings")) << phase;
}

TEST(EvaluationCollector, TheEvaluatorsReadTheCollectorsSnapshotsBeforeDuringAndAfterTheKernel) {
    TempMachine machine;
    // With "Ethernet" gone, the "Wi-Fi" adapter added next is the one physical adapter expected,
    // so all three captures must report exactly {14}.
    sim(machine, {"adapter", "remove", "Ethernet"});
    sim(machine, {"adapter", "add", "Wi-Fi", "--physical", "--index", "14", "--address", "10.20.0.5/24", "--gateway",
                  "10.20.0.1", "--dns", "10.20.0.53"});
    // The last capture depends on this setting: it expects the TUN's index to be found after the
    // kernel is dead.
    sim(machine, {"set", "tun-adapter-lifetime", "persistent"});
    const auto sources = quiet_proxy_sources();

    const json::Value before = windows_native::capture_native_system_snapshot_before(sources);
    EXPECT_TRUE(collect_app_tun_interface_indexes(before).empty());
    EXPECT_EQ(indexes_of(collect_active_physical_adapters(before)), (std::vector<std::uint64_t>{14}));
    EXPECT_FALSE(is_native_tun_network_verified(before, ip::Family::V4));
    // "Wi-Fi" was given an IPv4 gateway only, so an IPv4 default route exists and an IPv6 one does
    // not.
    EXPECT_FALSE(lacks_ipv4_default_routes(before));
    EXPECT_TRUE(lacks_ipv6_default_routes(before));
    expect_summary_counts_lists(before, "before");

    TempDir dir;
    const std::uint16_t socks = pyrrox::testing::free_port();
    const Document document = pyrrox::testing::direct_tun_document(dir, socks, "Pyrrox TUN", {});
    const fs::path config = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
    fs::create_directories(config.parent_path());
    // The temporary stream closes at the end of this statement, so the whole config is on disk
    // before the kernel starts.
    std::ofstream(config, std::ios::binary) << document.dump();
    pyrrox::testing::RunningKernel kernel(dir, document, socks, machine.elevated_environment());
    // Read only once the kernel is running, because the adapter does not exist before that.
    const std::uint32_t tun = adapter_index("Pyrrox TUN");
    // Only the TUN carries an IPv6 default route (on-link, beside the kernel's own routes).
    sim(machine, {"route", "add", "Pyrrox TUN", "::/0", "::"});

    const json::Value after = windows_native::capture_native_system_snapshot("after", sources);
    EXPECT_EQ(collect_app_tun_interface_indexes(after), (std::vector<std::uint64_t>{tun}));
    EXPECT_TRUE(has_up_app_tun_adapter(after, tun));
    const json::Value& readback = after.at("nativeTunNetwork");
    // Stops here if the readback did not run, since the verification results below would then say
    // nothing.
    ASSERT_EQ(readback.at("checked"), true) << readback.dump();
    EXPECT_TRUE(is_native_tun_network_verified(after, ip::Family::V4)) << readback.dump();
    // IPv6 is compared with the collector's own flag and not with a fixed true, so either outcome
    // passes as long as both agree.
    EXPECT_EQ(is_native_tun_network_verified(after, ip::Family::V6), readback.at("ipv6RouteCoverageVerified") == true);
    EXPECT_EQ(indexes_of(collect_active_physical_adapters(after)), (std::vector<std::uint64_t>{14}));
    // Exactly one IPv6 default route must be listed; with an empty list the next check would pass
    // without testing anything.
    ASSERT_EQ(diagnostic_model::count_json_items_at(after, "defaultRoutesV6"), 1u) << after.dump();
    EXPECT_FALSE(has_non_tun_ipv6_default_route(after));
    expect_summary_counts_lists(after, "after");

    kernel.process().signal(SIGKILL);
    // Waiting makes sure the process is gone before the last capture. SIGKILL is 9, so the
    // expected code is 137.
    ASSERT_EQ(kernel.process().wait(), 128 + SIGKILL);
    const json::Value final_snapshot = windows_native::capture_native_system_snapshot("final", sources);
    EXPECT_EQ(collect_app_tun_interface_indexes(final_snapshot), (std::vector<std::uint64_t>{tun}));
    EXPECT_EQ(indexes_of(collect_active_physical_adapters(final_snapshot)), (std::vector<std::uint64_t>{14}));
    expect_summary_counts_lists(final_snapshot, "final");
}

}  // namespace collector_snapshot_test
}  // namespace pyrrox::diagnostic_evaluation
