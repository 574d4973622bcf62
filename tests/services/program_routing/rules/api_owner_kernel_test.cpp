// The owner check against the stand-in kernel of a real TUN launch on the
// simulated machine: the kernel's own control-API listener is confirmed by the
// listener list, a second owner on 0.0.0.0:22110 turns it into a conflict, and
// its control API proves the launch's instance and no other.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox::program_routing {
namespace {

TEST(ApiOwnerWithTheStandInKernel, ConfirmedByItsListenerAndAConflictOnceAnotherOwnerAppears) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::V2rayPeer peer(dir, testing::V2rayOptions{});
    // The built stand-in kernel lies in binaries/ beside the built client.
    const auto kernel_root = std::filesystem::path(testing::pyrrox_executable()).parent_path().string();
    auto result = testing::run_process(testing::helper_executable("api_owner_kernel_probe"),
                                       {kernel_root, std::to_string(peer.port())},
                                       machine.elevated_environment());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto out = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << result.out << result.err;
    ASSERT_TRUE(out["error"].is_null()) << out.dump();
    ASSERT_TRUE(out.contains("kernel")) << out.dump();

    const auto& kernel = out["kernel"];
    EXPECT_EQ(kernel["verdict"], 0) << kernel.dump();
    EXPECT_EQ(kernel["observation"]["source"], "ipv4-owner-pid-all");
    EXPECT_EQ(kernel["observation"]["primary"]["matches"], 1);
    EXPECT_EQ(kernel["confirmed"], true);

    // Its /proxies carries the launch's instance marker, read with its secret.
    EXPECT_EQ(out["proof"]["launch"], "proven") << out.dump();
    EXPECT_EQ(out["proof"]["other"], "not proven") << out.dump();

    const auto& squatted = out["squatted"];
    EXPECT_EQ(squatted["verdict"], 1) << squatted.dump();
    EXPECT_EQ(squatted["observation"]["conflict"], true);
    EXPECT_EQ(squatted["observation"]["primary"]["matches"], 2);
    EXPECT_EQ(squatted["confirmed"], false);
}

}  // namespace
}  // namespace pyrrox::program_routing
