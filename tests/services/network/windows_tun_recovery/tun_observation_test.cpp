// The live observation of one own TUN adapter on a simulated machine: identity,
// what it carries, and the recovery verdicts proven by a second read.
#include "services/network/windows_tun_recovery/tun_observation.h"

#include <gtest/gtest.h>

#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::windows_tun_recovery {
namespace {

using platform::sim::FaultKind;

const std::string kAlias = "Pyrrox TUN-013000-4242";

nlohmann::json kernel_tun(const std::string& alias, std::uint32_t index) {
    return testing::tun_adapter(alias, index, platform::sim::guid_text(kernel_tun_guid(alias)));
}

NativeAdapterRow live_row(const std::string& alias) {
    auto rows = query_adapter_addresses(true);
    if (!rows) throw std::runtime_error(rows.error());
    for (const auto& r : *rows) {
        if (r.alias == alias) {
            auto table = read_unicast_address_table(net::kAfUnspec);
            return *collect_tun_unicast_rows(r, *table);
        }
    }
    throw std::runtime_error("no adapter " + alias);
}

TEST(TunAdapterObservation, TheRunningKernelsAdapterCarriesEffectiveConfiguration) {
    testing::TempMachine machine;
    auto tun = kernel_tun(kAlias, 30);
    tun["dns"] = {{"2", {"172.19.0.2"}}, {"23", {"fdfe:dcba:9876::2"}}};
    testing::add_adapter(tun);
    testing::add_unicast_address(30, "172.19.0.1", 30);
    testing::add_unicast_address(30, "fe80::5", 64);
    // The stack's own routes come with the addresses; a harmless one more, then the kernel's.
    testing::add_route(testing::route_entry(30, "224.0.0.0", 4, "0.0.0.0", 0, 2));
    auto before = classify_tun_adapter_identity(live_row(kAlias), true);
    ASSERT_TRUE(before.attached_route_count && before.hazardous_route_count) << before.serialize();
    testing::add_route(testing::route_entry(30, "0.0.0.0", 1, "172.19.0.2"));

    auto r = classify_tun_adapter_identity(live_row(kAlias), true);
    EXPECT_EQ(r.identity_status, "current-kernel-guid-confirmed");
    EXPECT_TRUE(r.identity_confirmed);
    EXPECT_EQ(r.actual_guid_fingerprint, r.expected_guid_fingerprint);
    EXPECT_EQ(r.interface_active, true);
    EXPECT_EQ(r.assigned_unicast_count, 2u);
    EXPECT_EQ(r.meaningful_unicast_count, 1u);
    EXPECT_EQ(r.link_local_unicast_count, 1u);
    EXPECT_EQ(r.current_pyrrox_config_match_count, 2u);
    EXPECT_EQ(r.attached_route_count, *before.attached_route_count + 1);
    EXPECT_EQ(r.hazardous_route_count, *before.hazardous_route_count + 1);
    EXPECT_EQ(r.recovery_inert, false);
    EXPECT_EQ(r.recovery_inactive_preserved, false);
    EXPECT_FALSE(r.recovery_observation_error.has_value());
    EXPECT_FALSE(r.is_inert());
}

TEST(TunAdapterObservation, ADownAdapterWithNothingEffectiveIsInertAndPreserved) {
    testing::TempMachine machine;
    auto tun = kernel_tun(kAlias, 30);
    tun["operStatus"] = 2;
    tun["dns"] = {{"23", {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2"}}};
    testing::add_adapter(tun);
    testing::add_unicast_address(30, "169.254.10.1", 16);
    testing::add_route(testing::route_entry(30, "ff00::", 8, "::", 0, 2));
    testing::add_route(testing::route_entry(30, "255.255.255.255", 32, "0.0.0.0", 0, 2));

    auto r = classify_tun_adapter_identity(live_row(kAlias), false);
    EXPECT_EQ(r.interface_active, false);
    EXPECT_GE(r.attached_route_count.value_or(0), 2u);
    EXPECT_EQ(r.hazardous_route_count, 0u);
    EXPECT_EQ(r.recovery_inert, true);
    EXPECT_EQ(r.recovery_inactive_preserved, true);
    EXPECT_TRUE(r.is_inert());
}

TEST(TunAdapterObservation, IdentityVerdictsOfLookAlikes) {
    testing::TempMachine machine;
    testing::add_adapter(testing::tun_adapter("Pyrrox TUN stale", 31));
    auto ethernet = kernel_tun("Pyrrox TUN eth", 32);
    ethernet["ifType"] = 6;
    testing::add_adapter(ethernet);
    auto described = kernel_tun("Wintun Userspace", 33);
    described["description"] = "Pyrrox TUN";
    testing::add_adapter(described);
    testing::add_route(testing::route_entry(32, "0.0.0.0", 0, "10.0.0.1"));

    struct Case {
        std::string alias, status;
        bool routes_read, same_guid;
    };
    for (const auto& c : std::vector<Case>{{"Pyrrox TUN stale", "guid-not-current-kernel-contract", true, false},
                                           {"Pyrrox TUN eth", "not-virtual-tun", false, true},
                                           {"Wintun Userspace", "alias-not-owned", false, true}}) {
        auto r = classify_tun_adapter_identity(live_row(c.alias), true);
        EXPECT_EQ(r.identity_status, c.status) << c.alias;
        EXPECT_FALSE(r.identity_confirmed);
        EXPECT_EQ(r.actual_guid_fingerprint == r.expected_guid_fingerprint, c.same_guid) << c.alias;
        EXPECT_EQ(r.attached_route_count.has_value(), c.routes_read) << c.alias;
        if (!c.routes_read) {
            EXPECT_EQ(r.recovery_inert, false);
            EXPECT_EQ(r.recovery_inactive_preserved, false);
        }
    }
}

TEST(TunAdapterObservation, ProblemsEndInTheRecordNotAsAFailure) {
    testing::TempMachine machine;
    testing::add_adapter(kernel_tun(kAlias, 30));
    auto row = live_row(kAlias);

    testing::inject_fault(testing::fault("GetIfEntry2", FaultKind::Fail, 2));
    auto limited = classify_tun_adapter_identity(row, true);
    EXPECT_EQ(limited.identity_status, "observation-limited");
    EXPECT_EQ(limited.identity_observation_error, "GetIfEntry2 failed interface_index=30 status=2");
    EXPECT_EQ(limited.recovery_observation_error, limited.identity_observation_error);
    EXPECT_FALSE(limited.interface_active.has_value());
    EXPECT_FALSE(limited.recovery_inert.has_value());
    ASSERT_TRUE(platform::sim::clear_faults().ok());

    // The adapter gained a DNS server after the row was read: the second read tells.
    auto changed = platform::sim::change_network([](nlohmann::json& network) {
        for (auto& a : network["adapters"]) a["dns"] = {{"2", {"9.9.9.9"}}};
        return true;
    });
    ASSERT_TRUE(changed.ok());
    auto stale = classify_tun_adapter_identity(row, true);
    EXPECT_EQ(stale.identity_status, "current-kernel-guid-confirmed");
    EXPECT_EQ(stale.recovery_observation_error,
              "TUN configuration or identity changed during readonly recovery observation interface_index=30");
    EXPECT_FALSE(stale.recovery_inert.has_value());
    EXPECT_FALSE(stale.is_inert());
}

TEST(TunAdapterObservation, AssociationAndUnicastMergeRefuseAmbiguity) {
    NativeAdapterRow row;
    row.luid = 77;
    row.interface_index = 30;
    NativeAdapterRow twin = row;
    NativeAdapterRow v6_holder;
    v6_holder.luid = 77;
    v6_holder.interface_index = 5;
    v6_holder.ipv6_interface_index = 30;
    EXPECT_EQ(find_unique_adapter(row, {}).error(), "TUN interface disappeared during readonly recovery observation");
    EXPECT_EQ(find_unique_adapter(row, {twin, v6_holder}).error(),
              "TUN interface association became ambiguous during readonly recovery observation");
    EXPECT_EQ(find_unique_adapter(row, {v6_holder})->interface_index, 5u);

    net::MibUnicastIpAddressRow unicast;
    unicast.address = sockaddr_of(*ip::parse_address("172.19.0.1"));
    unicast.interface_index = 30;
    unicast.interface_luid = 77;
    unicast.on_link_prefix_length = 30;
    auto merged = collect_tun_unicast_rows(row, {unicast, unicast});
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged->unicast_addresses.size(), 1u);
    auto foreign_luid = unicast;
    foreign_luid.interface_luid = 78;
    EXPECT_EQ(collect_tun_unicast_rows(row, {foreign_luid}).error(),
              "TUN native unicast row identity changed during readonly observation");
    auto unknown = unicast;
    unknown.address.family = 17;
    EXPECT_EQ(collect_tun_unicast_rows(row, {unknown}).error(), "TUN native unicast address family is unknown");
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
