// A TUN connect with the built stand-in kernel, run by a probe started with the
// simulated machine's elevated environment: connected at its revision with the
// kernel's adapter and verified routes, and no system proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"
#include "support/build_paths.h"

namespace pyrrox::runtime_connect {
namespace {

bool contains(const nlohmann::json& stages, const std::string& stage) {
    return std::find(stages.begin(), stages.end(), stage) != stages.end();
}

TEST(ConnectTun, ConnectedWithTheKernelsAdapterAndRoutesAndNoSystemProxy) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::V2rayPeer peer(dir, testing::V2rayOptions{});
    auto result =
        testing::run_process(testing::helper_executable("runtime_connect_tun_probe"),
                             {testing::build_dir().string(), std::to_string(peer.port())}, machine.elevated_environment());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto out = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << result.out << result.err;
    SCOPED_TRACE(out.dump());

    EXPECT_TRUE(out["error"].is_null());
    EXPECT_EQ(out["status"], "connected");
    EXPECT_EQ(out["appliedIntentRevision"], 9);
    EXPECT_EQ(out["baseNetworkCaptured"], true);
    EXPECT_EQ(out["proxyManaged"], false);
    EXPECT_EQ(out["userProxyKept"], true);
    EXPECT_EQ(out["ipv6RouteApplied"], true);
    EXPECT_EQ(out["adapterFound"], true);
    EXPECT_TRUE(out["stopError"].is_null());
    EXPECT_EQ(out["samplerEnded"], true);
    const auto& stages = out["stages"];
    for (const char* stage :
         {"base-network:ok", "tun-ready:ok", "route-sync:ok", "system-proxy:skipped", "runtime-connected:ok"}) {
        EXPECT_TRUE(contains(stages, stage)) << stage;
    }
    EXPECT_FALSE(contains(stages, "system-proxy:ok"));
}

}  // namespace
}  // namespace pyrrox::runtime_connect
