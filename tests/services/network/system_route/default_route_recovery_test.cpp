// Recovering a physical default route over a simulated machine whose Ethernet
// adapter still names its DHCP router while the default route through it is gone.
#include "services/network/system_route/default_route_recovery.h"

#include <gtest/gtest.h>

#include "services/network/system_route/route_table_cache.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using platform::sim::FaultKind;

// Both literals are well formed, so the parse results are dereferenced unchecked during static
// initialisation.
const ip::Address kAny4 = *ip::parse_address("0.0.0.0");
const ip::Address kRouter = *ip::parse_address("192.168.1.1");

// Returns straight after the erase, because erasing invalidates the iterator the loop would step
// on with. With no match the table stays as it is.
void remove_ipv4_default(nlohmann::json& network) {
    auto& routes = network["routes"];
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        if ((*it)["index"] == 12 && (*it)["destination"] == "0.0.0.0" && (*it)["prefixLength"] == 0) {
            routes.erase(it);
            return;
        }
    }
}

// The machine is a member, so it exists before SetUp edits it and is destroyed after TearDown has
// closed the cache.
class DefaultRouteRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        begin_route_table_cache();
        testing::edit_network([](nlohmann::json& network) {
            remove_ipv4_default(network);
            testing::adapter_at(network, 12)["gateways"] = {{"2", {"192.168.1.1"}}};
        });
    }
    void TearDown() override { end_route_table_cache(); }

    // Any count above zero turns into true, so this cannot tell one row from two.
    bool present() { return *count_physical_default_routes(12, kAny4, kRouter); }

    // A failed ASSERT_TRUE leaves this helper, not the test that called it: the test is marked
    // failed but runs on without its hook.
    void hook(const std::string& call, FaultKind kind, std::uint64_t nth, std::function<void()> change) {
        ASSERT_TRUE(platform::sim::add_change_hook(testing::fault(call, kind).nth(nth), std::move(change)).ok());
    }

    testing::TempMachine machine;
};

TEST_F(DefaultRouteRecovery, CreatesTheOneMissingRowAndReadsItBack) {
    auto created = recover_physical_default_route(12, kAny4, kRouter, 25);
    ASSERT_TRUE(created.ok()) << created.error();
    // The value means "was already there": false for a row this call made, true for one it found.
    EXPECT_FALSE(*created);
    EXPECT_TRUE(present());
    auto again = recover_physical_default_route(12, kAny4, kRouter, 25);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(*again);  // found in place: nothing created twice
}

TEST_F(DefaultRouteRecovery, ARowThatAppearsMeanwhileIsAlreadyPresent) {
    // The row slips in right before the create call, after recovery has looked and found none.
    // Creation then meets an existing row, which counts as success.
    hook("CreateIpForwardEntry2", FaultKind::ChangeBefore, 1,
         [] { testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.1.1", 0)); });
    auto result = recover_physical_default_route(12, kAny4, kRouter, 25);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(*result);  // Windows answered 5010
    EXPECT_TRUE(present());
}

TEST_F(DefaultRouteRecovery, RefusalsLeaveTheTableAsItWas) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        ip::Address destination;
        ip::Address gateway;
        std::string error;
    };
    // Expected texts come in two forms: the ambiguity error carries this prefix, while the
    // argument, gateway and early identity refusals come bare.
    const std::string context = "physical default route recovery destination=0.0.0.0/0 interface_index=12: ";
    std::vector<Case> cases{
        {"not a default route", [] {}, *ip::parse_address("10.0.0.0"), kRouter,
         "physical route recovery accepts same-family default routes only"},
        {"families differ", [] {}, kAny4, *ip::parse_address("fe80::1"),
         "physical route recovery accepts same-family default routes only"},
        {"not a physical gateway", [] {}, kAny4, *ip::parse_address("192.168.1.254"),
         "physical gateway is no longer current; route configuration preserved"},
        {"two rows of different metric",
         [] {
             // Both rows have the same destination, prefix and next hop and differ in metric
             // alone, 5 against 7. Recovery picks neither and refuses.
             testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.1.1", 5));
             testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.1.1", 7));
         },
         kAny4, kRouter, context + "ambiguous physical default route rows; configuration preserved"},
        {"identity changes within one check",
         [&] {
             // The index stays 12 and only the GUID changes, so comparing indexes would not notice
             // the swap.
             hook("GetAdaptersAddresses", FaultKind::ChangeBefore, 1, [] {
                 testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 12)["guid"] = "{00000000-0000-0000-0000-0000000000aa}"; });
             });
         },
         kAny4, kRouter, "physical interface identity changed; route configuration preserved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture prepared its own machine, not this one, so SetUp is called again by hand. It
        // has to come before arrange, whose rows and hooks build on the prepared table.
        testing::TempMachine fresh;
        SetUp();
        c.arrange();
        auto result = recover_physical_default_route(12, c.destination, c.gateway, 25);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        // Faults go before the table is read again, so that a leftover hook cannot fire inside the
        // check itself.
        ASSERT_TRUE(platform::sim::clear_faults().ok());
        // (Two rows: the ambiguity is found before any creation.)
        if (c.name != "two rows of different metric") {
            EXPECT_FALSE(present());
        }
    }
}

// The adapter changes identity just after the row was made: the row goes
// again, so the failure leaves no route of ours that no journal names.
TEST_F(DefaultRouteRecovery, ACreatedRowIsTakenBackWhenALaterCheckFails) {
    auto new_identity = [] {
        testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 12)["guid"] = "{00000000-0000-0000-0000-0000000000aa}"; });
    };
    // The hook fires once the create call is done, so the row exists when the following identity
    // check fails and recovery has something to undo.
    hook("CreateIpForwardEntry2", FaultKind::ChangeAfter, 1, new_identity);
    auto result = recover_physical_default_route(12, kAny4, kRouter, 25);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "physical default route recovery destination=0.0.0.0/0 interface_index=12: physical interface identity "
              "changed; route configuration preserved; created route removed");
    EXPECT_FALSE(present());

    // A row that already existed (5010) is never taken back.
    ASSERT_TRUE(platform::sim::clear_faults().ok());
    hook("CreateIpForwardEntry2", FaultKind::ChangeBefore, 1,
         [] { testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.1.1", 0)); });
    // Two hooks share one call: the first makes creation find an existing row, the second changes
    // the identity afterwards. The GUID ends in bb because the adapter already carries the one
    // ending in aa, and setting that again would change nothing.
    hook("CreateIpForwardEntry2", FaultKind::ChangeAfter, 1, [] {
        testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 12)["guid"] = "{00000000-0000-0000-0000-0000000000bb}"; });
    });
    auto kept = recover_physical_default_route(12, kAny4, kRouter, 25);
    ASSERT_FALSE(kept.ok());
    // The rollback note starts with "created route", so its absence shows that no removal was
    // reported.
    EXPECT_EQ(kept.error().find("created route"), std::string::npos) << kept.error();
    EXPECT_TRUE(present());
}

}  // namespace
}  // namespace pyrrox::system_route
