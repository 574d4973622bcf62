// The network topology section over the snapshot the native collector really
// writes: a simulated machine with two physical adapters whose effective
// default route metrics differ by 5 competes; by 6 it does not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/sections/network_topology_section.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_sections {
namespace topology_collector_test {

using diagnostic_model::DiagnosticStatus;
using pyrrox::testing::TempMachine;

void sim(const TempMachine& machine, const std::vector<std::string>& args) {
    auto result = pyrrox::testing::run_process(pyrrox::testing::pyrrox_sim_executable(), args, machine.environment());
    ASSERT_EQ(result.exit_code, 0) << args[0] << " " << args[1] << ": " << result.err;
}

// WinHTTP as a machine without any proxy answers it.
windows_native::SnapshotSources quiet_proxy_sources() {
    windows_native::SnapshotSources sources;
    sources.proxy.current_user_ie = [] { return Result<windows_native::IeProxySettings>(windows_native::IeProxySettings{}); };
    sources.proxy.default_winhttp = [] {
        return Result<windows_native::DefaultProxySettings>(windows_native::DefaultProxySettings{1, "", ""});
    };
    return sources;
}

TEST(TopologyCollector, TwoPhysicalAdaptersFiveMetricsApartCompete) {
    TempMachine machine;
    sim(machine, {"adapter", "add", "Wi-Fi", "--physical", "--index", "14", "--address", "10.20.0.5/24", "--gateway",
                  "10.20.0.1", "--dns", "10.20.0.53"});
    sim(machine, {"metric", "set", "Ethernet", "ipv4", "25"});
    for (const auto& [wifi_metric, competes] : std::vector<std::pair<std::string, bool>>{{"30", true}, {"31", false}}) {
        sim(machine, {"metric", "set", "Wi-Fi", "ipv4", wifi_metric});
        diagnostic_model::RunnerInput input;
        input.system_snapshot_after = windows_native::capture_native_system_snapshot("after", quiet_proxy_sources());
        const auto section = build_network_topology_section(input);
        ASSERT_EQ(section.items.size(), 4u);
        EXPECT_EQ(section.items[0].status, DiagnosticStatus::Pass) << section.items[0].details.dump();
        EXPECT_EQ(section.items[0].details.at("activePhysicalCount"), 2u) << section.items[0].details.dump();
        const auto& competition = section.items[2];
        ASSERT_EQ(competition.name, "default-route-competition");
        EXPECT_EQ(competition.details.at("confidence"), "high");
        if (!competes) {
            EXPECT_EQ(competition.status, DiagnosticStatus::Pass) << competition.details.dump();
            continue;
        }
        EXPECT_EQ(competition.status, DiagnosticStatus::Warn) << competition.details.dump();
        EXPECT_EQ(competition.details.at("errorClass"), "default_route_competition");
        EXPECT_EQ(competition.details.at("metricDiff"), 5u);
        EXPECT_EQ(competition.details.at("competingRoutes").size(), 2u);
    }
}

}  // namespace topology_collector_test
}  // namespace pyrrox::diagnostic_sections
