// TUN launches in a probe process with the machine's elevated environment: the
// built stand-in kernel with its own adapter, verified routes, the launch
// evidence and the rule sets it fetched, the snapshot's program-routing
// status of the connected session; a second launch replacing the first's
// rule source; a fake kernel dying at its run leaving no listener behind.
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"
#include "launch_test_support.h"
#include "support/build_paths.h"

namespace pyrrox::kernel_launch {
namespace {

nlohmann::json run_probe(const testing::TempMachine& machine, const std::string& resource_dir, std::uint16_t port,
                         int launches, bool cleanup = false) {
    std::vector<std::string> args{resource_dir, std::to_string(port), std::to_string(launches)};
    if (cleanup) args.push_back("cleanup");
    auto result = testing::run_process(testing::helper_executable("tun_launch_probe"), args,
                                       machine.elevated_environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto parsed = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_TRUE(parsed.is_array()) << result.out << result.err;
    return parsed;
}

bool contains(const nlohmann::json& stages, const std::string& stage) {
    for (const auto& s : stages)
        if (s == stage) return true;
    return false;
}

TEST(TunLaunch, StandInKernelTwiceEachWithItsOwnAdapterAndRuleSource) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::V2rayPeer peer(dir, testing::V2rayOptions{});
    nlohmann::json launches = run_probe(machine, testing::build_dir().string(), peer.port(), 2);
    ASSERT_EQ(launches.size(), 2u) << launches.dump();

    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.dump());
        ASSERT_TRUE(launch["error"].is_null());
        EXPECT_TRUE(contains(launch["stages"], "tun-ready/ok"));
        EXPECT_TRUE(contains(launch["stages"], "route-sync/ok"));
        EXPECT_EQ(launch["ipv6RouteApplied"], true);
        EXPECT_TRUE(std::regex_match(launch["tunName"].get<std::string>(), std::regex(R"(Pyrrox TUN-\d{6}-\d+)")));
        EXPECT_EQ(launch["adapterFound"], true);
        // The evidence names the kernel that loaded the policy, and the journal's core is that receipt.
        EXPECT_FALSE(launch["launch"].is_null());
        EXPECT_EQ(launch["launch"], launch["core"]);
        EXPECT_EQ(launch["launch"]["intentRevision"], test::kRevision);
        EXPECT_EQ(launch["launch"]["enabled"], false);
        EXPECT_EQ(launch["launch"]["unmatchedAction"], "direct");
        // The kernel fetched both rule sets before it listened.
        EXPECT_EQ(launch["blockedOffered"], true);
        EXPECT_EQ(launch["proxyOffered"], true);
        EXPECT_EQ(launch["listening"], true);
        // The snapshot of the connected session shows the real status: the
        // kernel is current, the launch target accepted, and nothing applied
        // yet (the off mode not confirmed, no content confirmed as a whole).
        const nlohmann::json& hot = launch["programRouting"];
        ASSERT_TRUE(hot.is_object()) << "no programRouting in the snapshot";
        EXPECT_EQ(hot.size(), 23u);
        EXPECT_EQ(hot["status"], "limited");
        EXPECT_EQ(hot["phase"], "disabling");
        EXPECT_EQ(hot["error"], nullptr);
        EXPECT_EQ(hot["intentRevision"], test::kRevision);
        EXPECT_EQ(hot["acceptedSavedRevision"], launch["launch"]["target"]["sourceSavedRevision"]);
        EXPECT_EQ(hot["lastWholeSavedRevision"], nullptr);
        EXPECT_EQ(hot["contentReady"], false);
        EXPECT_EQ(hot["desiredEnabled"], false);
        EXPECT_EQ(hot["cleanupState"], "pending");
        EXPECT_EQ(hot["evidence"], "conditional-etag+same-core-mode-readback");
        EXPECT_EQ(hot["controlObservations"]["schema"], "program-routing-observation-v1");
    }
    EXPECT_NE(launches[0]["instance"], launches[1]["instance"]);
    EXPECT_EQ(launches[1]["previousListening"], false);
    EXPECT_EQ(launches[1]["latePublish"], "program_rules_context_changed");
}

TEST(TunLaunch, StartupCleanupAfterALaunchLeavesNoKernelAndFreePorts) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::V2rayPeer peer(dir, testing::V2rayOptions{});
    nlohmann::json launches = run_probe(machine, testing::build_dir().string(), peer.port(), 1, true);
    ASSERT_EQ(launches.size(), 1u) << launches.dump();
    const auto& launch = launches[0];
    ASSERT_TRUE(launch["error"].is_null()) << launch.dump();
    EXPECT_EQ(launch["kernelsLeft"], 0) << launch.dump();
    EXPECT_EQ(launch["portsFree"], true) << launch.dump();
}

TEST(TunLaunch, KernelDyingAtItsRunLeavesNoRuleSourceListening) {
    testing::TempMachine machine;
    testing::TempDir dir;
    test::FakeKernelInstallation app(dir, "check exit 0\nrun exit 1\n");
    nlohmann::json launches = run_probe(machine, app.root.string(), 1, 1);
    ASSERT_EQ(launches.size(), 1u) << launches.dump();
    const auto& launch = launches[0];
    EXPECT_EQ(launch["error"], "sing-box exited before becoming ready: exit code: 1");
    EXPECT_EQ(launch["stages"].back(), "ports-ready/error");
    ASSERT_TRUE(launch.contains("port")) << launch.dump();
    EXPECT_EQ(launch["listening"], false);
    EXPECT_TRUE(launch["launch"].is_null());
}

}  // namespace
}  // namespace pyrrox::kernel_launch
