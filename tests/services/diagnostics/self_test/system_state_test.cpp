// The state flags and the runtime signature read from a simulated machine, and
// the preflight rule that refuses a run on a machine in use.
#include "services/diagnostics/self_test/system_state.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/wininet.h"
#include "services/network/system_route/route_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_tun_recovery/tun_test_machine.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::proxy_self_test {
namespace {

namespace fs = std::filesystem;

void write_snapshot(const std::function<void(runtime_state::RuntimeSnapshotV2&)>& change) {
    auto written = runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            auto snapshot = locked.files().snapshot;
            change(snapshot);
            return runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, snapshot);
        });
    ASSERT_TRUE(written) << written.error();
}

void bump_intent_revision() {
    auto written = runtime_state_store::update_runtime_state(
        [](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            auto intent = locked.files().intent;
            intent.revision += 1;
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        });
    ASSERT_TRUE(written) << written.error();
}

void leave_route_journal() {
    system_route::RouteState journal;
    journal.targets = {system_route::RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")};
    journal.applied_at = "2026-12-01T10:00:00+00:00";
    const auto paths = system_route::route_state_path().value();
    fs::create_directories(paths.current.parent_path());
    ASSERT_TRUE(write_file_atomically(paths.current, system_route::route_state_text(journal)).ok());
}

void set_user_proxy() {
    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::CurrentUser, platform::kInternetSettingsKey,
                                             "ProxyEnable", platform::RegistryValue::of_dword(1)));
    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::CurrentUser, platform::kInternetSettingsKey,
                                             "ProxyServer", platform::RegistryValue::sz("proxy.corp:3128")));
}

void break_proxy_settings() {
    platform::sim::FaultSpec fault;
    fault.call = "RegOpenKeyExW";
    fault.status = 5;
    fault.key = std::string("HKCU\\") + platform::kInternetSettingsKey;
    ASSERT_TRUE(platform::sim::add_fault(fault));
}

struct FlagCase {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string_view> refusal;
    json::Value flags_differing;  // the members that differ from an idle machine's
};

TEST(SelfTestPreflight, FlagsAndRefusalsOnTheSimulatedMachine) {
    const json::Value idle{{"fixedProxyPortsOccupied", false}, {"persistedRuntimeActive", false},
                           {"routeStatePresent", false}, {"systemProxyEnabled", false},
                           {"tunInterfacePresent", false}};
    const FlagCase cases[] = {
        {"idle", [] {}, std::nullopt, json::Value::object()},
        {"status error, nothing desired",
         [] { write_snapshot([](auto& s) { s.runtime_status = runtime_state::RuntimeStatus::Error; }); },
         kRefusedRuntimeActive, {{"persistedRuntimeActive", true}}},
        {"route journal", leave_route_journal, kRefusedNetworkResidue, {{"routeStatePresent", true}}},
        {"TUN residue", [] { windows_tun_recovery::testing_support::left_over_kernel_tun(40); },
         kRefusedNetworkResidue, {{"tunInterfacePresent", true}}},
        {"a listener on 22110 alone", [] {}, kRefusedProxyPortsOccupied, {{"fixedProxyPortsOccupied", true}}},
        {"the user's system proxy", set_user_proxy, std::nullopt, {{"systemProxyEnabled", true}}},
        {"unreadable proxy settings", break_proxy_settings, std::nullopt, {{"systemProxyEnabled", nullptr}}},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        // The idle machine has its ProxyEnable value: absent is only for unreadable settings here.
        ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::CurrentUser, platform::kInternetSettingsKey,
                                                 "ProxyEnable", platform::RegistryValue::of_dword(0)));
        std::optional<testing::FixedPortListener> api;
        if (std::string_view(c.name) == "a listener on 22110 alone") api.emplace(22110);
        c.arrange();
        const SystemStateFlags flags = read_system_state_flags();
        json::Value expected = idle;
        for (const auto& [key, value] : c.flags_differing.items()) expected[key] = value;
        EXPECT_EQ(system_state_to_value(flags), expected);
        EXPECT_EQ(preflight_refusal(flags), c.refusal);
    }
}

TEST(SelfTestPreflight, RuleOrderPutsAnActiveRuntimeFirst) {
    SystemStateFlags flags;
    flags.fixed_proxy_ports_occupied = true;
    EXPECT_EQ(preflight_refusal(flags), kRefusedProxyPortsOccupied);
    flags.tun_interface_present = true;
    EXPECT_EQ(preflight_refusal(flags), kRefusedNetworkResidue);
    flags.persisted_runtime_active = true;
    EXPECT_EQ(preflight_refusal(flags), kRefusedRuntimeActive);
}

TEST(SelfTestSignature, ItsMembersAndAMovedIntent) {
    testing::TempMachine machine;
    write_snapshot([](auto& s) { s.runtime_status = runtime_state::RuntimeStatus::Error; });
    const json::Value before = read_runtime_signature();
    // A fresh machine's intent (revision 1, applied) in TUN global mode, stopped in error.
    EXPECT_EQ(before, (json::Value{{"activeNodePresent", false},
                                   {"appliedIntentRevision", 1},
                                   {"desiredRunning", false},
                                   {"intentRevision", 1},
                                   {"proxyMode", "global"},
                                   {"proxyType", "tun"},
                                   {"runtimeStatus", "error"},
                                   {"sessionActive", false}}));
    EXPECT_TRUE(runtime_signature_unchanged(before));
    bump_intent_revision();
    EXPECT_FALSE(runtime_signature_unchanged(before));
    EXPECT_EQ(read_runtime_signature()["intentRevision"], 2);
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
