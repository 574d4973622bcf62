// The simulated COM apartments and firewall: a thread's apartment is its own,
// the policy needs one and a running service, Remove takes every rule of a name.
#include "platform/firewall.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/firewall_store.h"
#include "platform/sim/machine_changes.h"
#include "support/temp_machine.h"

namespace pyrrox::platform::firewall {
namespace {

namespace com = platform::com;

TEST(SimFirewall, ApartmentsArePerThreadAndCounted) {
    // The first call on a thread gives S_OK. Repeating it in the same mode gives S_FALSE but still
    // adds to the count, while a different mode is refused and adds nothing.
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitApartmentThreaded), com::kSOk);
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitApartmentThreaded), com::kSFalse);
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitMultithreaded), com::kRpcEChangedMode);
    // A new thread may choose the other mode although this one holds an apartment. It gives up its
    // own before it ends, and the join keeps its checks inside this test.
    std::thread([] {
        EXPECT_EQ(com::co_initialize_ex(com::kCoinitMultithreaded), com::kSOk);
        com::co_uninitialize();
    }).join();
    // Two releases match the two successful calls above; the refused one needs none. Only once the
    // count is back at zero can the thread take the other mode.
    com::co_uninitialize();
    com::co_uninitialize();
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitMultithreaded), com::kSOk);
    // Without this release the thread would keep its apartment, and the next test expects to start
    // without one.
    com::co_uninitialize();
}

TEST(SimFirewall, PolicyNeedsAnApartmentAndTheServiceAndRemoveTakesEveryRuleOfTheName) {
    testing::TempMachine machine;
    std::unique_ptr<NetFwPolicy2> policy;
    // Asked before the thread has an apartment, so this status must come first, whatever state the
    // service is in.
    EXPECT_EQ(co_create_instance(kClsidNetFwPolicy2, com::kClsctxInprocServer, kIidINetFwPolicy2, &policy),
              com::kCoENotInitialized);
    ASSERT_EQ(com::co_initialize_ex(com::kCoinitMultithreaded), com::kSOk);
    // The two rules named A differ in group and direction, which shows that removal goes by name
    // alone. B must survive.
    for (const auto& words : std::vector<std::vector<std::string>>{{"firewall", "add-rule", "A", "--group", "G"},
                                                                   {"firewall", "add-rule", "A", "--direction", "in"},
                                                                   {"firewall", "add-rule", "B"},
                                                                   {"firewall", "set-service", "unavailable"}}) {
        ASSERT_TRUE(sim::apply_machine_change(words));
    }
    EXPECT_EQ(co_create_instance(kClsidNetFwPolicy2, com::kClsctxInprocServer, kIidINetFwPolicy2, &policy),
              com::kEptSNotRegistered);
    EXPECT_EQ(com::com_error(com::kEptSNotRegistered).message,
              "There are no more endpoints available from the endpoint mapper. (0x800706D9)");
    ASSERT_TRUE(sim::apply_machine_change({"firewall", "set-service", "running"}));
    ASSERT_EQ(co_create_instance(kClsidNetFwPolicy2, com::kClsctxInprocServer, kIidINetFwPolicy2, &policy), com::kSOk);
    std::unique_ptr<NetFwRules> rules;
    ASSERT_EQ(policy->get_rules(&rules), com::kSOk);
    // A single call takes both rules named A. Removing an unknown name also succeeds, and both
    // calls are recorded.
    EXPECT_EQ(rules->remove(u"A"), com::kSOk);
    EXPECT_EQ(rules->remove(u"missing"), com::kSOk);
    auto record = sim::firewall_record().value();
    ASSERT_EQ(record["rules"].size(), 1u);
    EXPECT_EQ(record["rules"][0]["name"], "B");
    EXPECT_EQ(record["removeCalls"], (nlohmann::json{"A", "missing"}));
    com::co_uninitialize();
}

}  // namespace
}  // namespace pyrrox::platform::firewall
