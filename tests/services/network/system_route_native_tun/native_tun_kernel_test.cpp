// The read-back and the alias observation against the stand-in kernel's own
// TUN on a simulated machine, and the alias once the kernel ended cleanly.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/network/system_route_native_tun/native_tun_readback.h"
#include "services/network/system_route_native_tun/tun_alias_observation.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

const std::string kAlias = "Pyrrox TUN-052300-4242";

TEST(NativeTunKernel, TheKernelsTunReadsBackAndItsAliasIsMatchedThenAbsent) {
    TempMachine machine;
    TempDir dir;
    std::uint16_t socks = free_port();
    Document document = direct_tun_document(dir, socks, kAlias, {"10.0.0.0/8", "192.168.0.0/16", "fc00::/7"});
    RunningKernel kernel(dir, document, socks, machine.elevated_environment());

    auto readback = system_route_native_tun::read_back_native_tun(json::Value::parse(document.dump()));
    ASSERT_TRUE(readback.ok()) << readback.error() << "\n" << kernel.err();
    EXPECT_GT(readback->routes_v4, 2u);  // the exclusions split the family
    EXPECT_GE(readback->routes_v6, 2u);
    EXPECT_TRUE(readback->ipv6_route_applied);

    auto running = system_route_native_tun::observe_tun_alias_native(kAlias);
    EXPECT_EQ(running.association_status, "matched") << running.serialize();
    EXPECT_EQ(running.recovery_inert, false);

    ASSERT_EQ(kernel.stop(), 0);
    auto ended = system_route_native_tun::observe_tun_alias_native(kAlias);
    EXPECT_EQ(ended.association_status, "confirmed-absent") << ended.serialize();
    EXPECT_EQ(ended.alias_exists, false);
}

}  // namespace
}  // namespace pyrrox::testing
