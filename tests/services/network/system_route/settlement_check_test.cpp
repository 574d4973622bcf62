// Whether recovery may finish: a settled network, or a safely offline machine
// whose own TUN adapters carry nothing.
#include <gtest/gtest.h>

#include <functional>

#include "services/network/system_route/physical_baseline.h"

namespace pyrrox::system_route {
namespace {

using windows_tun_recovery::NativePhysicalDnsBaseline;
using windows_tun_recovery::NativeTunDnsObservation;

// Builds two passing baselines, one settled and one offline, then spoils them one field at a time
// and checks whether physical_network_allows_recovery still agrees. Its first argument permits the
// offline path. The settled path needs a ready route half and working physical DNS; the offline
// path needs every sign that the own TUN adapters are inert. Each case starts from a fresh
// baseline, so a changed answer comes from that case's change alone.
PhysicalRouteBaseline settled_routes() {
    PhysicalRouteBaseline b;
    b.checked = b.route_journal_valid = b.defensive_scan_attempted = true;
    b.ipv4_default_present = true;
    b.ipv4_interface_index = 12;
    b.ipv4_gateway = "192.168.1.1";
    return b;
}

NativePhysicalDnsBaseline settled_dns() {
    NativePhysicalDnsBaseline d;
    d.checked = true;
    d.physical_adapter_count = 1;
    d.physical_dns_server_count = 2;
    return d;
}

PhysicalRouteBaseline offline_routes() {
    PhysicalRouteBaseline b;
    b.checked = b.route_journal_valid = b.defensive_scan_attempted = true;
    b.offline_retirement_safe = true;
    // These errors are what a machine without a network is expected to report. On the settled path
    // an error refuses recovery, but here the pair does not stand in the way.
    b.errors = {"no physical ipv4 default route or current recoverable gateway baseline",
                "no physical IPv4 default route after recovery"};
    return b;
}

NativePhysicalDnsBaseline offline_dns() {
    NativePhysicalDnsBaseline d;
    d.checked = true;
    d.errors = {"no usable physical adapter for DNS baseline"};
    NativeTunDnsObservation inert;
    // The flag has to be set by hand: a default observation counts as not inert, which the cases
    // below use to spoil a baseline.
    inert.recovery_inert = true;
    d.tun_dns_observations = {inert};
    return d;
}

TEST(SettlementCheck, RouteHalfIsOnePredicate) {
    struct Case {
        std::string name;
        std::function<void(PhysicalRouteBaseline&)> change;
        bool ready;
    };
    // IPv6 matters only when it is expected: then its default route, interface and gateway are
    // required, and otherwise its absence is fine. IPv4 is always required with all three.
    const std::vector<Case> cases = {
        {"settled", [](auto&) {}, true},
        {"not checked", [](auto& b) { b.checked = false; }, false},
        {"journal invalid", [](auto& b) { b.route_journal_valid = false; }, false},
        {"tun default left", [](auto& b) { b.tun_default_present = true; }, false},
        {"no ipv4 default", [](auto& b) { b.ipv4_default_present = false; }, false},
        {"no ipv4 gateway", [](auto& b) { b.ipv4_gateway.reset(); }, false},
        {"no ipv4 interface", [](auto& b) { b.ipv4_interface_index.reset(); }, false},
        {"an error", [](auto& b) { b.errors = {"Pyrrox TUN adapter scan: x"}; }, false},
        {"ipv6 expected and missing", [](auto& b) { b.ipv6_expected = true; }, false},
        {"ipv6 expected and present",
         [](auto& b) {
             b.ipv6_expected = b.ipv6_default_present = true;
             b.ipv6_interface_index = 12;
             b.ipv6_gateway = "fe80::1";
         },
         true},
        {"ipv6 expected without its gateway",
         [](auto& b) {
             b.ipv6_expected = b.ipv6_default_present = true;
             b.ipv6_interface_index = 12;
         },
         false},
        {"ipv6 default without expectation", [](auto& b) { b.ipv6_default_present = false; }, true},
    };
    for (const auto& c : cases) {
        auto routes = settled_routes();
        c.change(routes);
        EXPECT_EQ(routes.is_ready(), c.ready) << c.name;
        // With the offline path closed and DNS settled, only the routes can sway the answer, so it
        // must match is_ready in every case.
        EXPECT_EQ(physical_network_allows_recovery(false, routes, settled_dns()), c.ready) << c.name;
    }
}

TEST(SettlementCheck, SettledNetworkNeedsPhysicalDnsAndNoneOnTheTun) {
    struct Case {
        std::string name;
        std::function<void(NativePhysicalDnsBaseline&)> change;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"settled", [](auto&) {}, true},
        {"not checked", [](auto& d) { d.checked = false; }, false},
        {"no physical adapter", [](auto& d) { d.physical_adapter_count = 0; }, false},
        {"no physical dns", [](auto& d) { d.physical_dns_server_count = 0; }, false},
        {"dns left on the tun", [](auto& d) { d.pyrrox_tun_dns_server_count = 1; }, false},
        {"an error", [](auto& d) { d.errors = {"x"}; }, false},
        // The TUN observations belong to the offline path only.
        {"a tun that is not inert", [](auto& d) { d.tun_dns_observations = {NativeTunDnsObservation{}}; }, true},
    };
    for (const auto& c : cases) {
        auto dns = settled_dns();
        c.change(dns);
        // The offline path is permitted here, yet it does not rescue a settled network whose DNS
        // is wrong.
        EXPECT_EQ(physical_network_allows_recovery(true, settled_routes(), dns), c.allowed) << c.name;
    }
}

TEST(SettlementCheck, OfflineRetirementOnlyWhenAllowedAndEverythingIsLeftInert) {
    EXPECT_TRUE(physical_network_allows_recovery(true, offline_routes(), offline_dns()));
    // The same inert baselines are refused once the caller does not permit the offline path.
    EXPECT_FALSE(physical_network_allows_recovery(false, offline_routes(), offline_dns()));

    struct Case {
        std::string name;
        std::function<void(PhysicalRouteBaseline&, NativePhysicalDnsBaseline&)> change;
    };
    // Each entry breaks one condition of the pair accepted above. A single TUN that is not inert
    // is enough, even beside an inert one, and an observation error overrides an inert flag that
    // is still set.
    const std::vector<Case> refused = {
        {"not safe", [](auto& b, auto&) { b.offline_retirement_safe = false; }},
        {"journal invalid", [](auto& b, auto&) { b.route_journal_valid = false; }},
        {"not checked", [](auto& b, auto&) { b.checked = false; }},
        {"tun default", [](auto& b, auto&) { b.tun_default_present = true; }},
        {"dns not checked", [](auto&, auto& d) { d.checked = false; }},
        {"a physical adapter", [](auto&, auto& d) { d.physical_adapter_count = 1; }},
        {"dns on the tun", [](auto&, auto& d) { d.pyrrox_tun_dns_server_count = 1; }},
        {"a tun not inert",
         [](auto&, auto& d) { d.tun_dns_observations.push_back(NativeTunDnsObservation{}); }},
        {"an inert tun with an observation error",
         [](auto&, auto& d) { d.tun_dns_observations[0].identity_observation_error = "x"; }},
    };
    for (const auto& c : refused) {
        auto routes = offline_routes();
        auto dns = offline_dns();
        c.change(routes, dns);
        EXPECT_FALSE(physical_network_allows_recovery(true, routes, dns)) << c.name;
    }
}

}  // namespace
}  // namespace pyrrox::system_route
