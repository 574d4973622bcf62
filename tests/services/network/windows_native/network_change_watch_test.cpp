// The network change watch: coalescing, bounded queues with drops counted, the
// drain in sequence order, a delivery that meets a held queue, the refresh
// check on the injected clock, and the registrations on a simulated machine.
#include "services/network/windows_native/network_change_watch.h"

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::windows_native {
namespace {

using namespace std::chrono_literals;

// Delivers network events to a hub, directly or through callbacks registered on a simulated
// machine, and checks what a drain returns. Events wait in separate bounded queues and get a
// sequence number from the hub, by which the drain merges them again. A drain takes the events and
// the drop count with it, so tests that wait for background deliveries must gather the results of
// several drains. Tests of the refresh check and of timestamps use an injected clock and move it
// by hand.
std::vector<std::string> sources_of(const std::vector<NetworkChangeEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.source + "/" + e.change_type);
    return out;
}

TEST(NetworkChangeWatch, IdenticalIpChangesFoldWhileOtherEventsStaySeparate) {
    testing::FakeTime time;
    NetworkChangeHub hub(time);
    // The same GUID goes into both WLAN events, so they are identical and still stay separate;
    // folding is for IP changes.
    const platform::net::Guid guid{0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
    hub.deliver(make_ip_change_event("route", 1, time));
    hub.deliver(*make_wlan_event(8, 10, guid, time));
    // The gap lets the first and the last observation of the folded event be told apart.
    time.advance(1500ms);
    hub.deliver(make_ip_change_event("route", 1, time));
    hub.deliver(*make_wlan_event(8, 10, guid, time));
    // The source is the same but the code is 2 and not 1, so this starts an event of its own.
    hub.deliver(make_ip_change_event("route", 2, time));

    auto drained = hub.drain();
    EXPECT_EQ(drained.dropped_occurrences, 0u);
    ASSERT_EQ(sources_of(drained.events),
              (std::vector<std::string>{"route/change", "wlan-notification/connection-complete",
                                        "wlan-notification/connection-complete", "route/change"}));
    const auto& folded = drained.events[0];
    // The two route events with code 1 fold although a WLAN event was delivered between them. The
    // result keeps the place and first time of the earlier one and takes its last time from the
    // later one: 05:06:07 plus 1.5 s is 05:06:08.500.
    EXPECT_EQ(folded.occurrence_count, 2u);
    EXPECT_EQ(folded.last_monotonic_elapsed_ms, folded.monotonic_elapsed_ms + 1500);
    EXPECT_EQ(folded.last_observed_at, "2025-03-04T05:06:08.500+00:00");
    EXPECT_NE(folded.last_observed_at, folded.observed_at);
    EXPECT_EQ(drained.events[3].notification_code, 2u);

    auto written = folded.to_value();
    EXPECT_EQ(written["occurrenceCount"], 2);
    EXPECT_TRUE(written["errorClass"].is_null());
    // The sequence serves the merge inside the hub and is not written out. The count appears for
    // the folded IP change but not for a WLAN event.
    EXPECT_FALSE(written.contains("sequence"));
    EXPECT_FALSE(drained.events[1].to_value().contains("occurrenceCount"));
    EXPECT_EQ(drained.events[1].interface_guid_hash, windows_tun_recovery::guid_fingerprint(guid));
    EXPECT_TRUE(hub.drain().events.empty());
}

TEST(NetworkChangeWatch, AFullQueueEvictsItsOldestAndCountsIt) {
    struct Case {
        std::size_t capacity;
        std::function<NetworkChangeEvent(std::uint32_t)> make;
    };
    // Each event is made from a different number. For IP changes this is essential, since equal
    // ones would fold into one entry and never fill the queue.
    const Case cases[] = {
        {kIpChangeQueueCapacity, [](std::uint32_t i) { return make_ip_change_event("ip-interface", i); }},
        {kOtherQueueCapacity, [](std::uint32_t i) { return make_power_event(i); }},
        {kLimitedQueueCapacity,
         [](std::uint32_t i) { return make_watch_registration_failed_event("wlan-registration", std::to_string(i)); }},
    };
    for (const auto& c : cases) {
        NetworkChangeHub hub;
        // The loop runs one past the capacity, with numbers 0 to capacity. The last delivery
        // pushes out number 0, so one drop is counted, the queue stays full and its front has
        // sequence 1.
        for (std::uint32_t i = 0; i <= c.capacity; ++i) hub.deliver(c.make(i));
        auto drained = hub.drain();
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(drained.dropped_occurrences, 1u);
        ASSERT_EQ(drained.events.size(), c.capacity);
        EXPECT_EQ(drained.events.front().sequence, 1u);  // the first one went
        EXPECT_EQ(hub.drain().dropped_occurrences, 0u);  // taken and reset
    }
}

TEST(NetworkChangeWatch, TheDrainRestoresTheOrderAcrossQueues) {
    NetworkChangeHub hub;
    // The four events go to three queues, with the two power events at the ends. Joining the
    // queues one after another would put the power events side by side; sorting by sequence
    // restores the order of delivery.
    hub.deliver(make_power_event(4));
    hub.deliver(make_ip_change_event("unicast-address", 1));
    // Limited without ending in "-registration": the limited queue all the same.
    auto odd = make_watch_registration_failed_event("network-watch", "event-queue-unavailable");
    EXPECT_EQ(NetworkChangeHub::queue_for(odd), WatchQueue::Limited);
    hub.deliver(odd);
    hub.deliver(make_power_event(18));
    auto drained = hub.drain();
    EXPECT_EQ(sources_of(drained.events),
              (std::vector<std::string>{"suspend-resume/power-change", "unicast-address/change",
                                        "network-watch/registration-failed", "suspend-resume/power-change"}));
    // Numbering starts at 0 and is shared by the queues, so without drops or folds it matches the
    // position in the drain.
    for (std::size_t i = 0; i < drained.events.size(); ++i) EXPECT_EQ(drained.events[i].sequence, i);
}

TEST(NetworkChangeWatch, ADeliveryToAHeldQueueIsDroppedButStillCounted) {
    testing::FakeTime time;
    NetworkChangeHub hub(time);
    // Asking takes the flag. Since the clock is not moved in this test, a true answer at the end
    // can come from a delivery but not from elapsed time.
    EXPECT_TRUE(hub.base_refresh_due());  // the flag starts set
    {
        // The hold lasts to the end of the block, so the queue is free again when the drain runs.
        // A delivery does not wait for a held queue: it gives up the event and counts it.
        auto held = hub.hold_queue(WatchQueue::IpChange);
        ASSERT_TRUE(held.has_value());
        hub.deliver(make_ip_change_event("route", 0, time));
        hub.deliver(make_power_event(4, time));  // another queue is free
    }
    auto drained = hub.drain();
    EXPECT_EQ(drained.dropped_occurrences, 1u);
    EXPECT_EQ(sources_of(drained.events), (std::vector<std::string>{"suspend-resume/power-change"}));
    EXPECT_TRUE(hub.base_refresh_due());  // set by the lost delivery too
}

TEST(NetworkChangeWatch, TheBaseRefreshIsDueOnAChangeOrEveryFiveSeconds) {
    testing::FakeTime time;
    NetworkChangeHub hub(time);
    EXPECT_TRUE(hub.base_refresh_due());
    time.advance(4999ms);
    // 4999 ms have passed since the refresh above, one short of the interval.
    EXPECT_FALSE(hub.base_refresh_due());
    hub.deliver(make_ip_change_event("route", 0, time));
    // This answer also restarts the interval. At the next false answer 9998 ms have passed since
    // the first refresh but only 4999 since this one.
    EXPECT_TRUE(hub.base_refresh_due());
    time.advance(4999ms);
    EXPECT_FALSE(hub.base_refresh_due());
    time.advance(1ms);
    EXPECT_TRUE(hub.base_refresh_due());  // 5 s since the refresh the delivery made due
    // The clock has not moved since the true answer above, so this shows that asking used it up.
    EXPECT_FALSE(hub.base_refresh_due());
}

// Drains until `ready` holds for what was gathered, for at most five seconds.
std::vector<NetworkChangeEvent> gather(NetworkChangeHub& hub,
                                       const std::function<bool(const std::vector<NetworkChangeEvent>&)>& ready) {
    // A drain empties the hub, so what earlier rounds returned has to be kept here. `ready` is
    // called on every round, even if nothing new came, and after five seconds the events so far
    // are returned as they are; callers have to check that they got what they needed.
    std::vector<NetworkChangeEvent> all;
    testing::wait_until(
        [&] {
            auto drained = hub.drain();
            all.insert(all.end(), drained.events.begin(), drained.events.end());
            return ready(all);
        },
        5s);
    return all;
}

bool has_source(const std::vector<NetworkChangeEvent>& events, const std::string& source) {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.source == source; });
}

TEST(NetworkChangeWatch, RegisteredCallbacksDeliverEveryKindOfChange) {
    testing::TempMachine machine;
    auto* hub = new NetworkChangeHub();  // the registrations outlive the test: never freed
    register_network_change_callbacks(*hub);
    const auto guid = platform::sim::parse_guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // Raising succeeds even though the watch ignores this source. Code 10 would show up as
    // "connection-complete", so its absence from the list checked below proves the filter.
    ASSERT_TRUE(platform::sim::raise_wlan_event(0x4, 10, guid));  // not the ACM source
    ASSERT_TRUE(platform::sim::raise_wlan_event(0x8, 28, guid));
    ASSERT_TRUE(platform::sim::raise_power_event(7));
    // Adding an adapter is what causes the ip-interface event.
    testing::add_adapter(testing::ethernet_adapter("Wi-Fi", 14));
    auto events = gather(*hub, [](const auto& all) {
        return has_source(all, "ip-interface") && has_source(all, "suspend-resume");
    });
    ASSERT_TRUE(has_source(events, "ip-interface") && has_source(events, "suspend-resume"));
    std::vector<std::string> wlan;
    for (const auto& e : events) {
        if (e.source == "wlan-notification") wlan.push_back(e.change_type + " " + *e.interface_guid_hash);
    }
    // Code 28 has no name of its own and is reported as "other", with the GUID as a fingerprint.
    // Exactly one entry also means that the event from the other source did not get through.
    EXPECT_EQ(wlan, (std::vector<std::string>{"other " + windows_tun_recovery::guid_fingerprint(guid)}));
    EXPECT_FALSE(has_source(events, "wlan-registration"));
}

TEST(NetworkChangeWatch, AfterAFailedIpHelperRegistrationNoWlanOrPowerEventArrives) {
    testing::TempMachine machine;
    // The interface registration comes before this one and stays in place. The failure stops the
    // sequence, so route, WLAN and power are not registered afterwards.
    testing::inject_fault(testing::fault("NotifyUnicastIpAddressChange", platform::sim::FaultKind::Fail, 8));
    auto* hub = new NetworkChangeHub();
    register_network_change_callbacks(*hub);
    const auto guid = platform::sim::parse_guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // Raising an event succeeds even if nobody is registered for it, so these checks cover the
    // simulation and not the delivery.
    ASSERT_TRUE(platform::sim::raise_wlan_event(0x8, 10, guid));
    ASSERT_TRUE(platform::sim::raise_power_event(4));
    testing::add_adapter(testing::ethernet_adapter("Wi-Fi", 14));
    // The interface registration made before the failure still delivers.
    auto events = gather(*hub, [](const auto& all) { return has_source(all, "ip-interface"); });
    ASSERT_TRUE(has_source(events, "ip-interface"));
    ASSERT_FALSE(events.empty());
    // The failure is delivered during registration, before the adapter is added, so it is the
    // first event. It carries an error class but no code: the status 8 of the failed call does not
    // appear as one.
    EXPECT_EQ(events.front().source, "network-watch-registration");
    EXPECT_EQ(events.front().error_class, "ip-helper-registration-failed");
    EXPECT_FALSE(events.front().notification_code.has_value());
    EXPECT_FALSE(has_source(events, "wlan-notification"));
    EXPECT_FALSE(has_source(events, "suspend-resume"));
    EXPECT_FALSE(has_source(events, "route"));
}

TEST(NetworkChangeWatch, TheProcessWatchStartsOnFirstUseAndRegistersOnItsThread) {
    testing::TempMachine machine;
    // The first call starts the watch, so the simulated machine has to be there already for its
    // thread to register on.
    NetworkChangeHub& hub = network_change_watch();
    EXPECT_EQ(&hub, &network_change_watch());
    EXPECT_TRUE(hub.base_refresh_due());
    // Its thread registers in the background: a power event arrives once it has.
    auto events = gather(hub, [](const auto& all) {
        // An event raised before the thread has registered is lost, so a new one is raised on each
        // round until one arrives. The result is ignored because the next round tries again.
        if (!has_source(all, "suspend-resume")) (void)platform::sim::raise_power_event(4);
        return has_source(all, "suspend-resume");
    });
    EXPECT_TRUE(has_source(events, "suspend-resume"));
    // A failed registration would have been reported under this source.
    EXPECT_FALSE(has_source(events, "network-watch-registration"));
}

}  // namespace
}  // namespace pyrrox::windows_native
