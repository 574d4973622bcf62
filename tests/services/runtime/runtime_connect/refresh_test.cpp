// The metadata refresh on a temporary machine: the node, the DNS plan and the
// routing rules stand in; the revision checks, the coordinator, the reload and
// the checked write are real. The test stages newer intents from inside the
// stages to see where the refresh gives up.
#include "services/runtime/runtime_connect/refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_connect {
namespace {

using namespace runtime_state_store::testing_support;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyType;

// The revision shared by the staged intent and the stored snapshot, so a refresh starts out
// current. Tests stage kRefreshRevision + 1, here 5, to make the loaded state stale.
constexpr std::uint64_t kRefreshRevision = 4;

runtime_state::BaseNetworkSnapshot base(std::string next_hop = "192.168.1.1") {
    runtime_state::BaseNetworkSnapshot s;
    s.interface_index = 7;
    s.local_ipv4 = "192.168.1.20";
    s.next_hop = std::move(next_hop);
    return s;
}

class Refresh : public StateMachine {
protected:
    void SetUp() override {
        // The intent and the snapshot must both be on disk before reload() builds state_ from
        // them. The IPv6 route starts as applied so that tests can tell a kept flag from a cleared
        // one.
        stage_intent(kRefreshRevision, ProxyType::Tun);
        auto snapshot = sample_snapshot(kRefreshRevision);
        snapshot.enforcement_state.routes_applied = true;
        snapshot.enforcement_state.ipv6_route_applied = true;
        write_text(paths().snapshot, snapshot.to_file_text());
        reload();

        node_.id = "node-a";
        // Starting from the real operations keeps every one that is not replaced below real.
        ops_ = real_refresh_ops();
        ops_.verify_active_node = [this](const PersistedRuntimeState&) -> Result<runtime_state::ProxyNode> {
            // The hook runs before the error is returned, so one call can both move the intent and
            // fail the verification.
            if (during_verify) during_verify();
            if (verify_error_) return fail(*verify_error_);
            return node_;
        };
        // The plan is fixed and written into the state in place, which makes the prot, dns and
        // pinned parts of the fingerprint predictable whatever node or network is passed.
        ops_.plan_node_connect_dns = [](PersistedRuntimeState& state, const runtime_state::ProxyNode&,
                                        const std::optional<runtime_state::BaseNetworkSnapshot>&,
                                        runtime_state::IpStrategy) {
            state.node_connect_state.pinned_endpoint_ip = "203.0.113.9";
            state.protection_plan.protected_ips = {"203.0.113.9"};
            state.protection_plan.dns_server_ips = {"192.168.1.1", "9.9.9.9"};
            return success();
        };
        ops_.apply_routing_rules = [this](PersistedRuntimeState&, const std::optional<platform::Path>&) {
            if (during_rules) during_rules();
            return success();
        };
        // The real operation is copied out first; a wrapper that called ops_.acquire_coordinator
        // would call itself without end.
        const auto real_acquire = ops_.acquire_coordinator;
        ops_.acquire_coordinator = [this, real_acquire] {
            ++locks_;
            // The guard is taken before the hook runs, so after_lock stages its intent while the
            // coordinator is held. Returning the guard hands the hold to the caller.
            auto guard = real_acquire();
            if (after_lock) after_lock();
            return guard;
        };
        const auto real_write = ops_.write_state;
        ops_.write_state = [this, real_write](const PersistedRuntimeState& state) {
            ++writes_;
            return real_write(state);
        };
        // Drops whatever the set-up recorded, since event() returns the first match for a key.
        capture_.clear();
    }

    void stage_intent(std::uint64_t revision, ProxyType type) {
        auto intent = sample_intent(revision);
        intent.proxy_type = type;
        write_text(paths().intent, intent.to_file_text());
    }
    // Replaces state_ with what is on disk, so later expectations test what was persisted and not
    // what a refresh left in memory.
    void reload() {
        auto loaded = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(loaded) << loaded.error();
        state_ = std::move(loaded).value();
    }
    Result<void> refresh(const std::optional<runtime_state::BaseNetworkSnapshot>& network = base()) {
        return refresh_runtime(state_, network, std::nullopt, ops_);
    }
    const json::Value* event(std::string_view key) const { return capture_.first(key); }

    AttemptEventCapture capture_;
    PersistedRuntimeState state_;
    runtime_state::ProxyNode node_;
    RefreshOps ops_;
    std::optional<std::string> verify_error_;
    std::function<void()> during_verify, during_rules, after_lock;
    int locks_ = 0, writes_ = 0;
};

TEST_F(Refresh, AnIntentStagedDuringTheRoutingRulesCancelsBeforeTheLock) {
    // Comparing the whole file also catches a snapshot change that did not pass through the
    // counted write_state.
    const std::string before = read_text(paths().snapshot);
    during_rules = [this] { stage_intent(kRefreshRevision + 1, ProxyType::Tun); };
    auto refreshed = refresh();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), "__runtime_intent_changed__");
    EXPECT_EQ(locks_, 0);
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(read_text(paths().snapshot), before);
    const json::Value* cancelled = event("runtime.refresh.cancelled");
    ASSERT_NE(cancelled, nullptr);
    EXPECT_EQ((*cancelled)["expectedIntentRevision"], kRefreshRevision);
    EXPECT_EQ((*cancelled)["latestIntentRevision"], kRefreshRevision + 1);
}

TEST_F(Refresh, AnIntentStagedAfterTheLockCancelsAndReleasesIt) {
    after_lock = [this] { stage_intent(kRefreshRevision + 1, ProxyType::Tun); };
    EXPECT_EQ(refresh().error(), "__runtime_intent_changed__");
    EXPECT_EQ(locks_, 1);
    EXPECT_EQ(writes_, 0);
    EXPECT_NE(event("runtime.refresh.cancelled"), nullptr);
    // Another thread can take the coordinator now.
    std::thread other([] { EXPECT_TRUE(startup_recovery::acquire_startup_recovery_active_lock()); });
    // The join keeps the thread's expectation inside this test; destroying a std::thread that is
    // still joinable would terminate the program.
    other.join();
}

TEST_F(Refresh, AMovedIntentWinsOverAFailedVerification) {
    verify_error_ = "sealed active node context is missing";
    during_verify = [this] { stage_intent(kRefreshRevision + 1, ProxyType::Tun); };
    EXPECT_EQ(refresh().error(), "__runtime_intent_changed__");
    // From the moved intent, which stays: the failed verification is the answer.
    during_verify = nullptr;
    // Now state_ and the intent file are both at revision 5, so the revision check has nothing to
    // report and the verification error comes through.
    reload();
    ASSERT_EQ(state_.intent_revision, kRefreshRevision + 1);
    EXPECT_EQ(refresh().error(), "sealed active node context is missing");
    EXPECT_EQ(locks_, 0);
}

TEST_F(Refresh, TwoUnchangedRefreshesSkipTheEnforcementMutation) {
    ASSERT_TRUE(refresh());
    const json::Value* first = event("nodeConnectDns.refresh.result");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)["skipEnforcementMutation"], false);  // no fingerprint stored yet
    // Kept as a copy because the capture is cleared before the second refresh is compared with it.
    const std::string fingerprint = (*first)["refreshFingerprint"];
    EXPECT_EQ(fingerprint,
              "prot=[\"203.0.113.9\"]|dns=[\"192.168.1.1\", \"9.9.9.9\"]|protect_dns=true|"
              "pinned=Some(\"203.0.113.9\")|base=Some((7, \"192.168.1.1\", \"192.168.1.20\", None, None))|"
              "ks=false|mode=Tun/Rule");

    // The second refresh must find the fingerprint in the stored state, so it is loaded back from
    // disk first.
    reload();
    EXPECT_EQ(state_.enforcement_state.last_refresh_fingerprint, fingerprint);
    EXPECT_TRUE(state_.enforcement_state.ipv6_route_applied);
    capture_.clear();
    ASSERT_TRUE(refresh());
    EXPECT_EQ((*event("nodeConnectDns.refresh.result"))["skipEnforcementMutation"], true);
    EXPECT_EQ((*event("nodeConnectDns.refresh.result"))["refreshFingerprint"], fingerprint);
    EXPECT_EQ((*event("nodeConnectDns.routeProtection.summary"))["pinnedEndpointProtected"], true);
    EXPECT_EQ((*event("nodeConnectDns.routeProtection.summary"))["networkConfigurationOwner"], "sing-box");

    // A different next hop changes the fingerprint and the flag.
    reload();
    capture_.clear();
    ASSERT_TRUE(refresh(base("192.168.1.254")));
    EXPECT_EQ((*event("nodeConnectDns.refresh.result"))["skipEnforcementMutation"], false);
}

TEST_F(Refresh, TheFingerprintFollowsKillSwitchModeAndTheIpv6Path) {
    const std::string plain = refresh_fingerprint(state_, base());
    // Each case starts again from state_, so one changed field at a time accounts for the
    // difference.
    auto changed = state_;
    changed.kill_switch_enabled = true;
    EXPECT_NE(refresh_fingerprint(changed, base()), plain);
    changed = state_;
    changed.proxy_mode = runtime_state::ProxyMode::Global;
    EXPECT_TRUE(refresh_fingerprint(changed, base()).ends_with("mode=Tun/Global"));
    auto v6 = base();
    v6.ipv6_interface_index = 9;
    v6.ipv6_next_hop = "fe80::1";
    EXPECT_NE(refresh_fingerprint(state_, v6)
                  .find("Some((7, \"192.168.1.1\", \"192.168.1.20\", Some(9), "
                        "Some(\"fe80::1\")))"),
              std::string::npos);
    EXPECT_NE(refresh_fingerprint(state_, std::nullopt).find("|base=None|"), std::string::npos);
    changed = state_;
    // A quote inside a value is escaped, a"b giving a\"b, so it cannot be read as the end of the
    // field.
    changed.node_connect_state.pinned_endpoint_ip = "a\"b";
    EXPECT_NE(refresh_fingerprint(changed, std::nullopt).find("pinned=Some(\"a\\\"b\")"), std::string::npos);
}

TEST_F(Refresh, AProxyConnectionNeverReportsAnIpv6Route) {
    // The revision stays 4 and only the type changes, so the refresh is not cancelled and meets a
    // snapshot that still claims an IPv6 route.
    stage_intent(kRefreshRevision, ProxyType::Proxy);
    reload();
    ASSERT_TRUE(state_.enforcement_state.ipv6_route_applied);
    ASSERT_TRUE(refresh());
    const json::Value* summary = event("nodeConnectDns.routeProtection.summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ((*summary)["ipv6RouteApplied"], false);
    EXPECT_EQ((*summary)["networkConfigurationOwner"], "not-applicable");
    EXPECT_EQ((*summary)["clientNetworkMutation"], false);
    // Reading the state back shows that the flag was cleared in the stored snapshot too, not just
    // in the reported event.
    reload();
    EXPECT_FALSE(state_.enforcement_state.ipv6_route_applied);
}

}  // namespace
}  // namespace pyrrox::runtime_connect
