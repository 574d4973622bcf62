// The built stand-in kernel in proxy mode on the kernel's own ports: both
// listener probes find it ready, and the identity readback names it as the only
// owner of the HTTP listener.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/runtime/runtime_listener_health/listener_probe.h"
#include "services/runtime/runtime_probe/identity_readback.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_probe {
namespace {

using namespace std::chrono_literals;

TEST(StandInKernel, ProxyModeListenersAreReadyAndOwnedByTheKernel) {
    testing::TempMachine machine;
    testing::TempDir dir;
    const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
    testing::RunningKernel kernel(dir, testing::listener_document(dir, 22108, 22109, direct, testing::Document::array(),
                                                                  "direct", "info"),
                                  22109);

    const auto deadline = std::chrono::steady_clock::now() + 2s;
    using runtime_listener_health::ListenerProbeOutcome;
    EXPECT_EQ(runtime_listener_health::probe_local_socks_listener(22108, deadline), (ListenerProbeOutcome{{}, true}));
    EXPECT_EQ(runtime_listener_health::probe_local_http_listener(22109, deadline), (ListenerProbeOutcome{{}, true}));

    json::Value readback = collect_runtime_probe(testing::kernel_executable(), system_clock(), real_sleeper());
    ASSERT_TRUE(readback.contains("httpPortOwner")) << readback.dump();
    const json::Value& owner = readback.at("httpPortOwner");
    EXPECT_EQ(owner.at("observed"), true);
    EXPECT_EQ(owner.at("pid"), kernel.process().pid());
    EXPECT_EQ(owner.at("executableMatchesBundledKernel"), true);
    EXPECT_EQ(kernel.stop(), 0) << kernel.err();
}

}  // namespace
}  // namespace pyrrox::runtime_probe
