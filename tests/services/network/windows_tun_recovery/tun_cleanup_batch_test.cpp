// The TUN clean-up batch on a simulated machine: what it proves, changes and
// preserves, and the report it leaves in the last-report slot.
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"

#include <gtest/gtest.h>

#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_test_machine.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::windows_tun_recovery {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using platform::sim::FaultKind;

// The unicast rows and DNS servers of one adapter, as the store keeps them.
nlohmann::json carried_by(std::uint32_t index) {
    auto network = platform::sim::read_network().value();
    nlohmann::json unicast = nlohmann::json::array();
    for (const auto& u : network["unicast"]) {
        if (u["index"] == index) unicast.push_back(u["address"].get<std::string>() + "/" + u["prefixLength"].dump());
    }
    for (const auto& a : network["adapters"]) {
        // An existing adapter with nothing on it gives empty lists, while a missing adapter gives
        // null. Comparing with empty lists therefore also proves that the adapter is still there.
        if (a["index"] == index) return {{"unicast", unicast}, {"dns", a["dns"]}};
    }
    return nullptr;
}

// The address is one the kernel uses, but with prefix 24 instead of the 30 that a left-over
// adapter carries. That one difference makes the configuration unknown, and then nothing on the
// adapter may be touched, not even the DNS server.
TEST(TunCleanupBatch, AForeignPrefixIsPreservedWithNothingDeleted) {
    pyrrox::testing::TempMachine machine;
    auto tun = kernel_tun("Pyrrox TUN", 40);
    // The keys are the address family numbers, 2 for IPv4 and 23 for IPv6.
    tun["dns"] = {{"2", {"172.19.0.2"}}, {"23", nlohmann::json::array()}};
    pyrrox::testing::add_adapter(tun);
    pyrrox::testing::add_unicast_address(40, "172.19.0.1", 24);
    auto before = carried_by(40);
    AttemptEventCapture recorder;
    testing::FakeTime time;

    // One fake object fills both time parameters, so the report's timestamp and any pauses come
    // from the same source.
    auto result = readonly_tun_cleanup_batch(time, time);
    const char* preserved = "unknown TUN configuration preserved interface_index=40; DNS writer not attributable";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), preserved);
    EXPECT_EQ(carried_by(40), before);
    auto report = last_tun_cleanup_report();
    ASSERT_TRUE(report);
    // The error that the call returns is also the only one in the report, so the two can be
    // matched by text.
    EXPECT_EQ(report->errors, std::vector<std::string>{preserved});
    EXPECT_EQ(report->removed_addresses, 0u);
    EXPECT_EQ(report->cleared_dns_families, 0u);
    ASSERT_EQ(report->before.size(), 1u);
    EXPECT_EQ(report->before[0].identity_status, "current-kernel-guid-confirmed");
    // A recovery was attempted and refused: its after-observation shows the state left.
    ASSERT_EQ(report->after.size(), 1u);
    EXPECT_EQ(report->after[0].meaningful_unicast_count, 1u);
    EXPECT_EQ(report->captured_at, "2025-03-04T05:06:07+00:00");
    EXPECT_FALSE(report->assignment_changed_during_recovery);
    EXPECT_TRUE(recorder.events.empty());  // one candidate: no read-only batch
}

// The DNS servers go before the addresses: when they cannot go, the
// addresses they are reached by stay too.
TEST(TunCleanupBatch, WithoutTheDnsCallDnsServersAndTheirAddressesStay) {
    struct Case {
        const char* call;
        const char* failure;
    };
    // The two faults stop the DNS call at different steps, loading the library and looking up the
    // function, and each has its own error text.
    for (const Case& c : {Case{"LoadLibraryW", "native interface DNS API unavailable"},
                          Case{"GetProcAddress", "native interface DNS API unsupported; configuration preserved"}}) {
        SCOPED_TRACE(c.call);
        pyrrox::testing::TempMachine machine;
        left_over_kernel_tun(40);
        pyrrox::testing::inject_fault(pyrrox::testing::fault(c.call, FaultKind::Fail, 127));
        testing::FakeTime time;

        auto result = readonly_tun_cleanup_batch(time, time);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure);
        auto left = carried_by(40);
        // Both addresses keep their original prefixes, so the adapter is left exactly as it was
        // found.
        EXPECT_EQ(left["unicast"], (nlohmann::json{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
        EXPECT_EQ(left["dns"]["2"], nlohmann::json{"172.19.0.2"});
        EXPECT_EQ(left["dns"]["23"], nlohmann::json{"fdfe:dcba:9876::2"});
        auto report = last_tun_cleanup_report().value();
        EXPECT_EQ(report.removed_addresses, 0u);
        EXPECT_EQ(report.cleared_dns_families, 0u);
        ASSERT_EQ(report.after.size(), 1u);
        // The two matches are the IPv4 and the IPv6 DNS server, both still assigned.
        EXPECT_EQ(report.after[0].current_pyrrox_config_match_count, 2u);
        // The library that was loaded for the lookup is freed again.
        EXPECT_EQ(platform::sim::iphlpapi_module_references(), 0);
    }
}

TEST(TunCleanupBatch, DnsStillListedAfterEightPausesFails) {
    pyrrox::testing::TempMachine machine;
    left_over_kernel_tun(40);
    // NoEffect lets the call succeed while the servers stay listed, so only reading the DNS list
    // again can reveal the failure.
    pyrrox::testing::inject_fault(pyrrox::testing::fault("SetInterfaceDnsSettings", FaultKind::NoEffect));
    testing::FakeTime time;

    auto result = readonly_tun_cleanup_batch(time, time);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "TUN DNS clear verification still reports managed DNS");
    // The pauses go to the fake time, so the 400 ms in total are recorded but not waited for.
    EXPECT_EQ(time.sleeps(), std::vector<std::chrono::nanoseconds>(8, 50ms));
    auto report = last_tun_cleanup_report().value();
    EXPECT_EQ(report.removed_addresses, 0u);
    // The family counts as cleared once the call was accepted, although its server is still
    // listed. The counter alone does not prove that the DNS servers are gone; the returned error
    // has to be read with it.
    EXPECT_EQ(report.cleared_dns_families, 1u);
    EXPECT_FALSE(report.assignment_changed_during_recovery);
    // The IPv6 family was never reached, and no address went before the DNS servers.
    EXPECT_EQ(carried_by(40)["dns"]["23"], nlohmann::json{"fdfe:dcba:9876::2"});
    EXPECT_EQ(carried_by(40)["unicast"], (nlohmann::json{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
    // One load for the clear that was made, freed after it.
    EXPECT_EQ(platform::sim::iphlpapi_module_references(), 0);
}

TEST(TunCleanupBatch, TwoSettledCandidatesAreProvenWithoutAnyChange) {
    pyrrox::testing::TempMachine machine;
    // Two candidates are needed to reach the read-only batch, and the two aliases show that both
    // names are recognised.
    settled_tun(40, "Pyrrox TUN");
    settled_tun(41, "ZarodeDUV TUN");
    // The watches are placed after the adapters are set up and before the batch runs, so the
    // counts below cover the batch. LoadLibraryW is watched as well, to show that the DNS library
    // is not even loaded.
    for (const char* call : {"DeleteUnicastIpAddressEntry", "SetInterfaceDnsSettings", "LoadLibraryW"}) {
        watch_calls(call);
    }
    AttemptEventCapture recorder;
    testing::FakeTime time;

    ASSERT_TRUE(readonly_tun_cleanup_batch(time, time));
    for (const char* call : {"DeleteUnicastIpAddressEntry", "SetInterfaceDnsSettings", "LoadLibraryW"}) {
        EXPECT_EQ(pyrrox::testing::calls_seen(call), 0u) << call;
    }
    auto report = last_tun_cleanup_report().value();
    EXPECT_EQ(report.inert_adapters, 2u);
    EXPECT_EQ(report.before.size(), 2u);
    // After-observations belong to attempted recoveries, and a batch proven inert attempts none.
    EXPECT_TRUE(report.after.empty());
    EXPECT_TRUE(report.errors.empty());
    std::vector<std::string> keys;
    for (const auto& e : recorder.events) keys.push_back(e.key);
    EXPECT_EQ(keys, std::vector<std::string>{"runtime.tun.cleanup.readonlyBatch"});
    // The duration is exactly 0 because nothing moves the fake clock during the batch.
    EXPECT_EQ(recorder.events.back().details,
              (nlohmann::json{{"candidateCount", 2}, {"complete", true}, {"durationMs", 0}, {"error", nullptr},
                              {"fallbackToPerAdapter", false}}));
}

TEST(TunCleanupBatch, AnUnsettledProofFallsBackToFreshObservations) {
    pyrrox::testing::TempMachine machine;
    settled_tun(40, "Pyrrox TUN");
    // This adapter still has addresses and DNS servers, so the shared proof fails for both
    // candidates and each is handled on its own.
    left_over_kernel_tun(41, "Pyrrox TUN 2");
    AttemptEventCapture recorder;
    testing::FakeTime time;

    auto result = readonly_tun_cleanup_batch(time, time);
    // The failed proof is not a failure of the batch: the result is a success and the report has
    // no errors, while the recorded event names the reason for falling back.
    ASSERT_TRUE(result) << result.error();
    auto report = last_tun_cleanup_report().value();
    EXPECT_TRUE(report.errors.empty());
    // One IPv4 and one IPv6 address, and likewise one DNS family each, all from adapter 41.
    EXPECT_EQ(report.removed_addresses, 2u);
    EXPECT_EQ(report.cleared_dns_families, 2u);
    EXPECT_EQ(report.inert_adapters, 2u);  // one before, one after recovery
    // Only the adapter that was recovered is observed again; the settled one needs no second look.
    EXPECT_EQ(report.after.size(), 1u);
    EXPECT_EQ(carried_by(41), (nlohmann::json{{"unicast", nlohmann::json::array()},
                                              {"dns", {{"2", nlohmann::json::array()}, {"23", nlohmann::json::array()}}}}));
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().details["error"],
              "cleanup batch needs per-adapter recovery; readonly preservation not used");
    EXPECT_EQ(recorder.events.back().details["fallbackToPerAdapter"], true);
}

TEST(TunCleanupBatch, TheReportSerializesItsNineKeysInOrder) {
    NativeTunCleanupReport report;
    report.captured_at = "2025-03-04T05:06:07.123+00:00";
    report.errors = {"a", "b"};
    // Comparing the whole text fixes the key order as well as the values. The timestamp is written
    // as given, with its milliseconds.
    EXPECT_EQ(report.serialize(),
              "{\"capturedAt\":\"2025-03-04T05:06:07.123+00:00\",\"before\":[],\"after\":[],\"removedAddresses\":0,"
              "\"clearedDnsFamilies\":0,\"inertAdapters\":0,\"inactivePreservedAdapters\":0,"
              "\"assignmentChangedDuringRecovery\":false,\"errors\":[\"a\",\"b\"]}");
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
