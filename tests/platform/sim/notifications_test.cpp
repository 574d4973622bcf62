/*
 * Registers for route, address, interface, WLAN and power changes on a simulated machine and
 * checks which calls arrive, in what order and with what content. Each callback turns its
 * arguments into one line of text and appends it to the Seen object passed as its context, so a
 * test compares plain lists of strings. Changes come from the platform calls, from a forked
 * process, from a direct edit of the network store or from the end of an owning process. Later
 * calls may arrive after the change itself has returned, so the tests poll with wait_until before
 * comparing.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/ip_helper.h"
#include "platform/power.h"
#include "platform/sim/network_state.h"
#include "platform/wlan.h"
#include "platform/child_process.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::platform::net {
namespace {

using pyrrox::testing::TempMachine;
using pyrrox::testing::wait_until;
namespace sim = pyrrox::platform::sim;

// What the callbacks saw, one text per call.
struct Seen {
    // Calls can arrive while the test thread is polling, so add and get both take this lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so the caller can compare or iterate without the lock. Two successive gets
    // may differ if a call lands between them.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The number is the kind of change: the tests expect 1 after a create, 0 after a set, 2 after a
// delete and 3 for the initial call. That initial call has no row, hence the null check and the
// bare text "route 3".
void on_route(void* context, const MibIpforwardRow2* row, std::uint32_t type) {
    std::string text = "route " + std::to_string(type);
    if (row) text += " " + std::to_string(row->interface_index) + " " + sim::ip_text(row->destination_prefix.prefix) + "/" +
                     std::to_string(row->destination_prefix.prefix_length);
    static_cast<Seen*>(context)->add(text);
}

void on_unicast(void* context, const MibUnicastIpAddressRow* row, std::uint32_t type) {
    static_cast<Seen*>(context)->add("unicast " + std::to_string(type) + (row ? " " + sim::ip_text(row->address) : ""));
}

// The family comes before the metric: "interface 0 2 metric 5" is a changed row (0) of family 2,
// kAfInet, whose metric is now 5.
void on_interface(void* context, const MibIpinterfaceRow* row, std::uint32_t type) {
    static_cast<Seen*>(context)->add("interface " + std::to_string(type) +
                                     (row ? " " + std::to_string(row->family) + " metric " + std::to_string(row->metric) : ""));
}

// Interface and next hop are fixed, so two rows built from the same prefix and length name the
// same route, even in different processes. The prefix must be a valid address, because the parse
// result is dereferenced unchecked.
MibIpforwardRow2 route_row(const char* prefix, std::uint8_t length) {
    MibIpforwardRow2 row;
    initialize_ip_forward_entry(&row);
    row.interface_index = 12;
    row.destination_prefix.prefix = *sim::parse_ip(prefix);
    row.destination_prefix.prefix_length = length;
    row.next_hop = *sim::parse_ip("192.168.1.1");
    return row;
}

TEST(SimNotifications, ChangesOfAnyProcessReachTheCallbacksOnlyAfterRegistering) {
    TempMachine machine;
    auto before = route_row("10.1.0.0", 16);
    ASSERT_EQ(create_ip_forward_entry2(&before), kNoError);  // made before registering: never notified

    Seen v4, v6, addresses, interfaces;
    NotificationHandle h4 = nullptr, h6 = nullptr, hu = nullptr, hi = nullptr;
    // Passing true asks for the initial call. It is checked below without waiting, so it must have
    // been delivered by the time the registration returns.
    ASSERT_EQ(notify_route_change2(kAfInet, on_route, &v4, true, &h4), kNoError);
    ASSERT_EQ(notify_route_change2(kAfInet6, on_route, &v6, false, &h6), kNoError);
    ASSERT_EQ(notify_unicast_ip_address_change(kAfUnspec, on_unicast, &addresses, false, &hu), kNoError);
    ASSERT_EQ(notify_ip_interface_change(kAfUnspec, on_interface, &interfaces, false, &hi), kNoError);
    EXPECT_EQ(v4.get(), (std::vector<std::string>{"route 3"}));  // the initial call: type 3, no row

    // Another process adds a route.
    pid_t pid = ::fork();
    // The child leaves through _exit, so the destructors and exit handlers it inherited,
    // TempMachine's among them, don't run a second time.
    if (pid == 0) {
        auto row = route_row("10.2.0.0", 16);
        ::_exit(create_ip_forward_entry2(&row) == kNoError ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The wait also guards the index on the next line, which needs a second element.
    ASSERT_TRUE(wait_until([&] { return v4.get().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(v4.get()[1], "route 1 12 10.2.0.0/16");

    // Same key as the route the child made, so this process changes and then deletes a route it
    // did not create. The two calls give "route 0" and "route 2".
    auto added = route_row("10.2.0.0", 16);
    added.metric = 5;
    ASSERT_EQ(set_ip_forward_entry2(&added), kNoError);
    ASSERT_EQ(delete_ip_forward_entry2(&added), kNoError);
    MibUnicastIpAddressRow address;
    initialize_unicast_ip_address_entry(&address);
    address.interface_index = 12;
    address.address = *sim::parse_ip("2001:db8:1::99");
    address.on_link_prefix_length = 64;
    ASSERT_EQ(create_unicast_ip_address_entry(&address), kNoError);
    MibIpinterfaceRow metric;
    initialize_ip_interface_entry(&metric);
    metric.family = kAfInet;
    metric.interface_index = 12;
    // Reads the current row first, so that the set below changes the metric and writes the other
    // values back as they were.
    ASSERT_EQ(get_ip_interface_entry(&metric), kNoError);
    metric.metric = 5;
    ASSERT_EQ(set_ip_interface_entry(&metric), kNoError);

    ASSERT_TRUE(wait_until([&] { return v4.get().size() == 4 && !interfaces.get().empty() && !v6.get().empty(); },
                           std::chrono::seconds(5)));
    EXPECT_EQ(v4.get(), (std::vector<std::string>{"route 3", "route 1 12 10.2.0.0/16", "route 0 12 10.2.0.0/16",
                                                  "route 2 12 10.2.0.0/16"}));
    // The IPv6 address brought its stack routes; only the IPv6 registration saw them.
    EXPECT_EQ(v6.get(), (std::vector<std::string>{"route 1 12 2001:db8:1::99/128"}));
    EXPECT_EQ(addresses.get(), (std::vector<std::string>{"unicast 1 2001:db8:1::99"}));
    EXPECT_EQ(interfaces.get(), (std::vector<std::string>{"interface 0 2 metric 5"}));

    // Once cancelled, a registration hears nothing more.
    ASSERT_EQ(cancel_mib_change_notify2(h4), kNoError);
    // The handle is spent after the first cancel, so a second one is refused.
    EXPECT_EQ(cancel_mib_change_notify2(h4), kErrorInvalidParameter);
    auto later = route_row("10.3.0.0", 16);
    ASSERT_EQ(create_ip_forward_entry2(&later), kNoError);
    ASSERT_EQ(delete_unicast_ip_address_entry(&address), kNoError);
    ASSERT_TRUE(wait_until([&] { return addresses.get().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(v4.get().size(), 4u);
    for (auto h : {h6, hu, hi}) EXPECT_EQ(cancel_mib_change_notify2(h), kNoError);
}

void on_wlan(const wlan::NotificationData* data, void* context) {
    static_cast<Seen*>(context)->add("wlan " + std::to_string(data->notification_source) + " " +
                                     std::to_string(data->notification_code) + " " + sim::guid_text(data->interface_guid));
}

std::uint32_t on_power(void* context, std::uint32_t type, void*) {
    static_cast<Seen*>(context)->add("power " + std::to_string(type));
    return 0;
}

// Nobody writes when a virtual adapter's owner ends; the watch still sees the
// adapter go, also after many looks at an unchanged store.
TEST(SimNotifications, AnAdapterGoneWithItsOwnerIsNotified) {
    TempMachine machine;
    // The owner only has to stay alive until the test ends it; 30 seconds is ample for the steps
    // below.
    auto owner = ChildProcess::start([] {
        LaunchRequest request;
        request.executable = "/bin/sleep";
        request.arguments = {"30"};
        return request;
    }());
    ASSERT_TRUE(owner) << owner.error();
    const auto index = testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 40));
    testing::edit_network([&](nlohmann::json& network) {
        // The pid is paired with the creation time, so a later process that reuses the pid is not
        // taken for the owner.
        testing::adapter_at(network, index)["owner"] = {{"pid", owner->identity().pid},
                                                        {"creationTime", owner->identity().creation_time}};
    });
    Seen interfaces;
    NotificationHandle handle = nullptr;
    // Registered after the adapter was added, so its arrival is not reported and the list starts
    // empty.
    ASSERT_EQ(notify_ip_interface_change(kAfUnspec, on_interface, &interfaces, false, &handle), kNoError);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(interfaces.get().empty());

    ASSERT_TRUE(owner->terminate(1));
    // EXPECT rather than ASSERT: a failure here must still reach the cancel below, since the
    // registration holds a pointer to the local Seen.
    EXPECT_TRUE(wait_until([&] {
        auto calls = interfaces.get();
        // The space after the 2 ends the type number, so only removals match. Family and metric
        // are left open, and other calls may be in the list.
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("interface 2 "); });
    })) << ::testing::PrintToString(interfaces.get());
    EXPECT_EQ(cancel_mib_change_notify2(handle), kNoError);
}

TEST(SimNotifications, WlanAndPowerEventsComeFromTheMachine) {
    TempMachine machine;
    Seen wlan_seen, power_seen;
    std::uint32_t negotiated = 0;
    wlan::Handle handle = nullptr;
    ASSERT_EQ(wlan::open_handle(2, &negotiated, &handle), 0u);
    EXPECT_EQ(negotiated, 2u);
    // Only the ACM source is asked for. Its events carry source 8, as the first raised event below
    // does, so the one with source 4 must leave no line.
    ASSERT_EQ(wlan::register_notification(handle, wlan::kNotificationSourceAcm, false, on_wlan, &wlan_seen), 0u);
    power::Handle power_handle = nullptr;
    ASSERT_EQ(power::register_suspend_resume_notification(on_power, &power_seen, &power_handle), 0u);

    const Guid guid = sim::parse_guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    ASSERT_TRUE(sim::raise_wlan_event(0x8, 21, guid));
    ASSERT_TRUE(sim::raise_wlan_event(0x4, 7, guid));  // another source: not asked for
    ASSERT_TRUE(sim::raise_power_event(power::kPbtApmSuspend));
    ASSERT_TRUE(sim::raise_power_event(power::kPbtApmResumeAutomatic));
    ASSERT_TRUE(wait_until([&] { return power_seen.get().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(wlan_seen.get(), (std::vector<std::string>{"wlan 8 21 {01234567-89AB-CDEF-0123-456789ABCDEF}"}));
    // Suspend is 4 and automatic resume 18, and they must arrive in the order they were raised.
    EXPECT_EQ(power_seen.get(), (std::vector<std::string>{"power 4", "power 18"}));
    EXPECT_EQ(power::unregister_suspend_resume_notification(power_handle), 0u);
    EXPECT_EQ(wlan::close_handle(handle), 0u);
}

}  // namespace
}  // namespace pyrrox::platform::net
