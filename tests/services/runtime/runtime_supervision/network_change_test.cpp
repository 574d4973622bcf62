// The network change handling of a steady pass on temporary machines: a watch
// of its own on the injected clock stands in for the process's, the capture,
// the observation window and the checked write are the real ones, and only the
// diagnostic events are caught instead of handed to manual diagnostics.
#include "services/runtime/runtime_supervision/network_change.h"

#include <gtest/gtest.h>

#include "services/state/runtime_state_store/state_fixture.h"
#include "services/network/base_network/adopt.h"
#include "services/network/base_network/capture.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/sim_network.h"

namespace pyrrox::runtime_supervision {
namespace {

using namespace std::chrono_literals;
using namespace runtime_state_store::testing_support;
using runtime_state::BaseNetworkSnapshot;
using runtime_state::PersistedRuntimeState;
using windows_native::make_ip_change_event;

// One diagnostic event as handed to the sink, without the message text between key and details,
// which the tests do not check.
struct Event {
    std::string key;
    json::Value details;
};

// The default machine's IPv4 or IPv6 default route gets another next hop, as
// the stack would change it: with a route notification.
void set_next_hop(const std::string& destination, const std::string& next_hop) {
    testing::edit_network([&](nlohmann::json& network) {
        for (auto& route : network["routes"]) {
            if (route["index"] != 12 || route["destination"] != destination) continue;
            route["nextHop"] = next_hop;
            // Journalled after the edit, so the notification carries the route with its new next
            // hop. It does not reach the fixture's own hub_, to which tests deliver events by
            // hand.
            platform::sim::journal(network, "route", 0, route);  // what the machine notifies
        }
    });
}

// The Ethernet adapter moves to another IPv4 network outside the private ranges.
void move_to_other_lan() {
    // Address and next hop change in two separate edits. Both are done before the next capture, so
    // a pass sees them as one difference.
    testing::edit_network([](nlohmann::json& network) {
        for (auto& row : network["unicast"]) {
            if (row["address"] == "192.168.1.23") row["address"] = "203.0.113.23";
        }
    });
    set_next_hop("0.0.0.0", "203.0.113.1");
}

// Runs handle_network_changes on a simulated machine with state files on disk. SetUp writes the
// intent and snapshot, start_session adopts the machine's current network as baseline, and a test
// then changes the network, delivers notifications or advances time, and calls handle. state_ and
// candidate_ persist between those calls, as they would between passes; load reads the disk again,
// so tests can tell what was really stored.
class NetworkChange : public StateMachine {
protected:
    void SetUp() override {
        time_.advance(1h);  // past any observation window an earlier test opened
        auto intent = sample_intent(5);
        // TUN is the default for these tests; the proxy mode test writes its own intent over this
        // one. Intent and snapshot share revision 5, so the state counts as applied.
        intent.proxy_type = runtime_state::ProxyType::Tun;
        write_text(paths().intent, intent.to_file_text());
        write_text(paths().snapshot, sample_snapshot(5).to_file_text());
        ops_.clock = &time_;
        ops_.drain_notifications = [this] { return hub_.drain(); };
        // Asking consumes the due check: a second call at the same time finds none. Tests advance
        // 5 s to make one due again without any notification.
        ops_.take_network_recheck_due = [this] { return hub_.base_refresh_due(); };
        ops_.is_network_observation_suppressed = [this] {
            return ipv6_egress::is_network_observation_suppressed(time_);
        };
        ops_.capture_base_network = [this](bool check_ipv6) {
            return base_network::capture_base_network_snapshot(check_ipv6, time_);
        };
        ops_.write_runtime_state_checked = [this](const PersistedRuntimeState& state) {
            return runtime_publication::write_runtime_state_checked(state, time_, time_);
        };
        ops_.record_diagnostic_event = [this](std::string_view key, const std::string&, const json::Value& details) {
            events_.push_back({std::string(key), details});
        };
    }

    // The state on disk with the machine's base network as its session baseline.
    void start_session(bool check_ipv6 = false) {
        state_ = load();
        auto baseline = base_network::capture_base_network_snapshot(check_ipv6, time_);
        // An ASSERT in a helper leaves only the helper. The test goes on, but it is already marked
        // as failed.
        ASSERT_TRUE(baseline) << baseline.error();
        // Adopted before the write, so the disk and state_ begin with the same baseline.
        base_network::adopt_base_network_snapshot(state_, *baseline);
        ASSERT_TRUE(runtime_publication::write_runtime_state_checked(state_, time_, time_));
        // Kept so that tests can prove a pass left the stored baseline alone.
        baseline_ = *baseline;
        (void)hub_.base_refresh_due();  // the watch's first check is always due
    }

    PersistedRuntimeState load() {
        auto loaded = runtime_state_store::load_runtime_state(time_, time_);
        EXPECT_TRUE(loaded) << loaded.error();
        // A failed load is recorded above and yields a default state, so the caller never
        // dereferences an empty result.
        return loaded ? *loaded : PersistedRuntimeState{};
    }

    NetworkChangeOutcome handle() {
        // The same candidate_ goes in each time. This is how a second sighting of the same
        // difference is recognised.
        auto outcome = handle_network_changes(candidate_, state_, ops_);
        EXPECT_TRUE(outcome) << outcome.error();
        return outcome ? *outcome : NetworkChangeOutcome{};
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.key);
        return out;
    }

    testing::FakeTime time_;
    // Built from time_, so it must be declared after it.
    windows_native::NetworkChangeHub hub_{time_};
    NetworkChangeOps ops_;
    PersistedRuntimeState state_;
    BaseNetworkSnapshot baseline_;
    // The difference waiting for confirmation: its text and how often in a row it was seen. An
    // empty reason means there is none.
    RealChangeCandidate candidate_;
    std::vector<Event> events_;
};

TEST_F(NetworkChange, ABurstWithoutAChangeIsOneCoalescedObservation) {
    start_session();
    for (int i = 0; i < 3; ++i) hub_.deliver(make_ip_change_event("route", 1, time_));
    const auto outcome = handle();

    EXPECT_EQ(outcome.next, SteadyPassNext::Continue);
    EXPECT_TRUE(outcome.connected);
    ASSERT_EQ(keys(), std::vector<std::string>{"network.change.observed"});
    const json::Value& d = events_[0].details;
    EXPECT_EQ(d["observability"], "full");
    EXPECT_EQ(d["retainedNotificationCount"], 3);
    // Three equal notifications collapse into one entry: occurrenceCount is 3 and coalescedEvents
    // the 2 that were folded into it.
    EXPECT_EQ(d["coalescedEvents"], 2);
    ASSERT_EQ(d["events"].size(), 1u);
    EXPECT_EQ(d["events"][0]["source"], "route");
    EXPECT_EQ(d["events"][0]["occurrenceCount"], 3);
    EXPECT_EQ(d["droppedEvents"], 0);
    EXPECT_EQ(d["snapshot"]["status"], "full");
    // The address family parts are joined in one string; IPv6 reads "unchecked" because the
    // session was started without the IPv6 check.
    EXPECT_EQ(d["snapshot"]["signature"], "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|unchecked");
    EXPECT_EQ(d["selfSuppressed"], false);
    EXPECT_EQ(d["intentRevision"], 5);
    EXPECT_EQ(d["appliedIntentRevision"], 5);
    EXPECT_FALSE(candidate_.reason);
    EXPECT_EQ(load().session_baseline, baseline_);

    // Nothing queued and no check due: nothing to record.
    events_.clear();
    // The hub was drained by the first pass and the clock has not moved, so neither trigger is
    // left.
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    EXPECT_TRUE(events_.empty());
}

TEST_F(NetworkChange, ANextHopChangeInTunModeIsLeftToTheKernel) {
    start_session();
    set_next_hop("0.0.0.0", "192.168.1.254");
    // Without this delivery the pass would have no reason to look, since start_session used up the
    // first check and no time has passed.
    hub_.deliver(make_ip_change_event("route", 0, time_));
    const auto outcome = handle();

    // One sighting is enough when the kernel handles the change itself; the two sightings needed
    // for a restart do not apply.
    EXPECT_EQ(outcome.next, SteadyPassNext::EndPass);
    EXPECT_TRUE(outcome.connected);
    ASSERT_EQ(keys(), (std::vector<std::string>{"network.change.observed", "network.change.kernelManaged"}));
    const json::Value& d = events_[1].details;
    EXPECT_EQ(d["reason"], "nextHop 192.168.1.1 -> 192.168.1.254");
    EXPECT_EQ(d["networkConfigurationOwner"], "sing-box");
    EXPECT_EQ(d["clientRestartRequired"], false);
    EXPECT_EQ(d["adaptationVerified"], false);
    const PersistedRuntimeState stored = load();
    ASSERT_TRUE(stored.session_baseline);
    EXPECT_EQ(stored.session_baseline->next_hop, "192.168.1.254");
    // The new snapshot replaces both the baseline and the base network. If the baseline kept the
    // old next hop, the next check would find the same difference again.
    EXPECT_EQ(stored.base_network, stored.session_baseline);
    // A stored reason goes with a configuration restart, which is not wanted here.
    EXPECT_FALSE(stored.network_change_reason);
    EXPECT_EQ(stored.runtime_status, runtime_state::RuntimeStatus::Connected);
}

TEST_F(NetworkChange, ALanChangeSeenTwiceRestartsTheConfiguration) {
    start_session();
    move_to_other_lan();
    // Differences are joined with "; " and this text is the candidate's identity, so a further
    // change makes it a different candidate.
    const std::string first = "localIpv4 192.168.1.23 -> 203.0.113.23; nextHop 192.168.1.1 -> 203.0.113.1";
    // Time alone triggers this check. No notification is delivered, which is why no observed event
    // appears in this test.
    time_.advance(5s);
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    EXPECT_EQ(candidate_.reason, first);
    EXPECT_EQ(candidate_.count, 1);

    // Another difference at the next check starts over at 1.
    testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 12)["dns"]["2"] = {"203.0.113.53"}; });
    const std::string second = first + "; dnsServers [\"192.168.1.1\"] -> [\"203.0.113.53\"]";
    time_.advance(5s);
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    EXPECT_EQ(candidate_.reason, second);
    // The text now ends with the DNS change, so it does not match the waiting one and counts as a
    // first sighting.
    EXPECT_EQ(candidate_.count, 1);
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(load().network_change_reason);

    time_.advance(5s);
    const auto outcome = handle();
    // The second sighting of the same text confirms it. Waiting for it keeps a network that is
    // still settling from causing a restart for each intermediate state.
    EXPECT_EQ(outcome.next, SteadyPassNext::EndPassAfterWait);
    EXPECT_TRUE(outcome.connected);
    ASSERT_EQ(keys(), std::vector<std::string>{"network.change.configRestart"});
    EXPECT_EQ(events_[0].details["reason"], second);
    EXPECT_EQ(events_[0].details["restartScope"], "configuration-change");
    EXPECT_EQ(events_[0].details["clientRestartRequired"], true);
    // Cleared once acted on, so the same difference cannot confirm again without two new
    // sightings.
    EXPECT_FALSE(candidate_.reason);
    const PersistedRuntimeState stored = load();
    EXPECT_EQ(stored.network_change_reason, second);
    EXPECT_EQ(stored.runtime_status, runtime_state::RuntimeStatus::Connected);
    EXPECT_EQ(stored.session_baseline, baseline_) << "the reconnect captures the new baseline itself";
}

TEST_F(NetworkChange, Ipv6DifferencesCountOnlyWhenTheStrategyUsesIpv6) {
    // The baseline has to include IPv6, or there would be no earlier next hop to compare with.
    start_session(true);
    set_next_hop("::", "fe80::2");
    hub_.deliver(make_ip_change_event("route", 0, time_));
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    EXPECT_EQ(keys(), std::vector<std::string>{"network.change.observed"});
    // The difference is there but ignored, and the baseline is not moved along with it. That is
    // why the same change can still be found below.
    EXPECT_EQ(load().session_baseline, baseline_);

    // Only the state in memory changes. No new route edit is needed: the difference to the old
    // baseline now counts, and the pass adopts it.
    state_.effective_ip_strategy = runtime_state::IpStrategy::Auto;
    hub_.deliver(make_ip_change_event("route", 0, time_));
    EXPECT_EQ(handle().next, SteadyPassNext::EndPass);
    ASSERT_EQ(events_.back().key, "network.change.kernelManaged");
    EXPECT_EQ(events_.back().details["reason"], "ipv6NextHop Some(\"fe80::1\") -> Some(\"fe80::2\")");
    EXPECT_EQ(load().session_baseline->ipv6_next_hop, "fe80::2");
}

TEST_F(NetworkChange, DroppedNotificationsAloneAreObservedAsLimited) {
    start_session();
    {
        // While the queue is held, a delivery cannot be stored and is counted as dropped. The
        // block must end before handle, so that the pass can drain the queue.
        auto held = hub_.hold_queue(windows_native::WatchQueue::IpChange);
        ASSERT_TRUE(held);
        hub_.deliver(make_ip_change_event("unicast-address", 1, time_));
    }
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    ASSERT_EQ(keys(), std::vector<std::string>{"network.change.observed"});
    const json::Value& d = events_[0].details;
    // Limited because of the lost notification alone; the snapshot itself was taken in full.
    EXPECT_EQ(d["observability"], "limited");
    EXPECT_EQ(d["events"], json::Value::array());
    EXPECT_EQ(d["droppedEvents"], 1);
    EXPECT_EQ(d["retainedNotificationCount"], 0);
    EXPECT_EQ(d["snapshot"]["status"], "full");
}

TEST_F(NetworkChange, ASnapshotThatCannotBeTakenLimitsTheObservationAndChangesNothing) {
    start_session();
    set_next_hop("0.0.0.0", "192.168.1.254");
    hub_.deliver(make_ip_change_event("route", 0, time_));
    // Injected after start_session, whose own capture must succeed. The next hop was changed as
    // well, so an unchanged baseline shows that the failed capture decided nothing.
    testing::inject_fault(testing::fault("GetAdaptersAddresses", platform::sim::FaultKind::Fail, 8));
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    ASSERT_EQ(keys(), std::vector<std::string>{"network.change.observed"});
    EXPECT_EQ(events_[0].details["observability"], "limited");
    EXPECT_EQ(events_[0].details["snapshot"]["errorClass"], "network_snapshot_unavailable");
    EXPECT_EQ(events_[0].details["snapshot"]["error"], "GetAdaptersAddresses failed status=8");
    EXPECT_EQ(load().session_baseline, baseline_);
}

TEST_F(NetworkChange, NoLiveCheckWhileSuppressedOrWithoutASession) {
    start_session();
    move_to_other_lan();
    time_.advance(5s);
    handle();
    // A waiting candidate is needed first; otherwise the empty reason below would prove nothing.
    ASSERT_EQ(candidate_.count, 1);

    ipv6_egress::suppress_ipv6_egress_observation("kernel_stop", time_);
    // Still inside the window, so the check that is due now is not made.
    time_.advance(5s);
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    EXPECT_FALSE(candidate_.reason) << "suppression forgets the candidate";

    time_.advance(5s);  // the window is over
    handle();
    // The count is 1 and not 2: a candidate kept through the window would have been confirmed by
    // this pass and caused a restart.
    EXPECT_EQ(candidate_.count, 1);
    // Set in memory only. Without an active session there is no baseline to defend, and the
    // waiting candidate is dropped again.
    state_.session_active = false;
    time_.advance(5s);
    handle();
    EXPECT_FALSE(candidate_.reason);
    EXPECT_FALSE(load().network_change_reason);
}

TEST_F(NetworkChange, ANewerIntentEndsThePassAndClearsConnected) {
    start_session();
    // Revision 6 is on disk while state_ still holds 5, as if the user's choice changed during the
    // pass.
    auto newer = sample_intent(6);
    newer.proxy_type = runtime_state::ProxyType::Tun;
    write_text(paths().intent, newer.to_file_text());
    // Gives the pass a change to handle, so that it gets as far as noticing the newer intent.
    set_next_hop("0.0.0.0", "192.168.1.254");
    time_.advance(5s);
    const auto outcome = handle();
    EXPECT_EQ(outcome.next, SteadyPassNext::EndPass);
    EXPECT_FALSE(outcome.connected);
}

TEST_F(NetworkChange, ProxyModeWithoutABaselineKeepsTheBaseNetworkCurrent) {
    auto intent = sample_intent(5);  // "proxy"
    write_text(paths().intent, intent.to_file_text());
    // start_session is left out on purpose: it would set a baseline and use up the watch's first
    // check, which the first handle call below relies on.
    state_ = load();
    ASSERT_FALSE(state_.session_baseline);

    testing::inject_fault(testing::fault("GetAdaptersAddresses", platform::sim::FaultKind::Fail, 8));
    // A failed capture is not an error for the pass: it goes on, with the baseline still empty.
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    EXPECT_FALSE(state_.session_baseline);
    // Cleared explicitly, since the second pass has to capture successfully.
    ASSERT_TRUE(platform::sim::clear_faults());

    time_.advance(5s);
    EXPECT_EQ(handle().next, SteadyPassNext::Continue);
    const PersistedRuntimeState stored = load();
    // Baseline and base network are filled from one capture and reach the disk, without an event,
    // because there was nothing to compare with.
    ASSERT_TRUE(stored.session_baseline);
    EXPECT_FALSE(stored.session_baseline->ipv6_checked);
    EXPECT_EQ(stored.base_network, stored.session_baseline);
    EXPECT_TRUE(events_.empty());
}

TEST_F(NetworkChange, TheMachinesOpsFollowTheProcessWatch) {
    start_session();
    // Replaces all callbacks, including those bound to hub_, so from here on notifications come
    // from the process's own watch. Only the event sink is caught again.
    ops_ = network_change_ops(time_, time_);
    ops_.record_diagnostic_event = [this](std::string_view key, const std::string&, const json::Value& details) {
        events_.push_back({std::string(key), details});
    };
    // Searches all events so far, not just the last pass, because a notification may be drained by
    // any of the polled passes.
    auto observed = [this](const std::string& source) {
        for (const auto& e : events_) {
            if (e.key != "network.change.observed") continue;
            for (const auto& event : e.details["events"]) {
                if (event["source"] == source) return true;
            }
        }
        return false;
    };
    // The watch registers on its own thread: power events until one arrives.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            (void)platform::sim::raise_power_event(4);
            // Each poll has to run a pass, as notifications become visible only when one drains
            // them.
            handle();
            return observed("suspend-resume");
        },
        10s));
    // A route change reaches the watch. The power event may already have made the
    // live check due, so the new next hop can be adopted before the route
    // notification is drained: wait for both.
    set_next_hop("0.0.0.0", "192.168.1.254");
    auto adopted = [this] {
        for (const auto& e : events_) {
            if (e.key == "network.change.kernelManaged") return true;
        }
        return false;
    };
    // No power events are raised any more, so what is still to come is the route notification and
    // the adoption, in either order and possibly in different passes.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            handle();
            return adopted() && observed("route");
        },
        10s));
    // Checked one by one, so a timeout shows which of the two was missing.
    EXPECT_TRUE(adopted());
    EXPECT_TRUE(observed("route"));
    EXPECT_EQ(load().session_baseline->next_hop, "192.168.1.254");
}

TEST(NetworkDifferences, InTheirOrderWithTheirForms) {
    BaseNetworkSnapshot before;
    before.interface_index = 12;
    before.interface_alias = "Ethernet";
    before.local_ipv4 = "192.168.1.23";
    before.next_hop = "192.168.1.1";
    before.dns_servers = {"192.168.1.1"};
    before.ipv6_interface_index = 12;
    before.ipv6_interface_alias = "Ethernet";
    before.local_ipv6 = "2001:db8:1::23";
    // Copied first, so only the fields set below differ. The IPv6 address stays the same and must
    // not appear in the list.
    BaseNetworkSnapshot after = before;
    after.interface_index = 13;
    after.interface_alias = "Wi-Fi \"5G\"";
    after.local_ipv4 = "10.0.0.5";
    after.next_hop = "10.0.0.1";
    after.dns_servers = {"10.0.0.1", "8.8.8.8"};
    // Going from a value to none and, for the next hop below, from none to a value covers both
    // directions of an optional field.
    after.ipv6_interface_index.reset();
    after.ipv6_interface_alias = "Wi-Fi";
    after.ipv6_next_hop = "fe80::1";

    // The order is fixed because the joined text identifies a candidate. Names and addresses
    // appear bare, even with quotes inside, while DNS servers are a list of quoted strings.
    const std::vector<std::string> ipv4 = {
        "interfaceIndex 12 -> 13",
        "interfaceAlias Ethernet -> Wi-Fi \"5G\"",
        "localIpv4 192.168.1.23 -> 10.0.0.5",
        "nextHop 192.168.1.1 -> 10.0.0.1",
        "dnsServers [\"192.168.1.1\"] -> [\"10.0.0.1\", \"8.8.8.8\"]",
    };
    EXPECT_EQ(base_network_differences(before, after, false), ipv4);
    auto both = ipv4;
    // IPv6 differences follow the IPv4 ones and wrap their values in Some or None, so an absent
    // value can be told from an empty one.
    both.insert(both.end(),
                {"ipv6InterfaceIndex Some(12) -> None", "ipv6InterfaceAlias Some(\"Ethernet\") -> Some(\"Wi-Fi\")",
                 "ipv6NextHop None -> Some(\"fe80::1\")"});
    EXPECT_EQ(base_network_differences(before, after, true), both);
    // Equal snapshots give an empty list even with IPv6 included, which is what lets a pass treat
    // the network as unchanged.
    EXPECT_TRUE(base_network_differences(before, before, true).empty());
}

}  // namespace
}  // namespace pyrrox::runtime_supervision
