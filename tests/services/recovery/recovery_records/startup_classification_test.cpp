// The startup recovery verdict over one table of observations, and the two
// observation values the report carries.
#include "services/recovery/recovery_records/startup_classification.h"

#include <functional>

#include <gtest/gtest.h>

namespace pyrrox::recovery_records {
namespace {

using kill_switch_cleanup::WfpObservation;
using kill_switch_cleanup::WfpPolicyPresence;
using startup_recovery::StartupRecoveryStatus;
using system_proxy::SystemProxyLease;
using system_proxy::SystemProxyState;

// Gives the observations of a machine on which nothing is left over and both baselines hold, which
// the first table case expects to be Clean. Each case starts from a new copy and changes one
// aspect of it, so a different verdict comes from that change. A value altered here shifts the
// starting point of the whole table.
StartupRecoveryObservations sound_machine() {
    StartupRecoveryObservations o;
    // The nested health object says the kernel runs while the top-level key says it does not. As
    // the unchanged machine must come out Clean, the nested value must not decide the verdict.
    o.health = json::Value::parse(
        R"({"processRunning":false,"portsReady":false,"routeStatePresent":false,"oldTunExists":false,)"
        R"("health":{"processRunning":true}})");
    system_route::PhysicalRouteBaseline routes;
    // This is an IPv4 baseline and the IPv6 fields stay at their defaults. The case that expects
    // IPv6 has to fill them in itself.
    routes.checked = true;
    routes.route_journal_valid = true;
    routes.ipv4_default_present = true;
    routes.ipv4_interface_index = 12;
    routes.ipv4_gateway = "192.168.1.1";
    o.route_baseline = routes;
    windows_tun_recovery::NativePhysicalDnsBaseline dns;
    dns.checked = true;
    dns.physical_adapter_count = 1;
    dns.physical_dns_server_count = 2;
    o.dns_baseline = dns;
    // A default presence is a successful probe that found nothing, which differs from a probe that
    // failed. The same holds for the default proxy state below.
    o.wfp_state = WfpPolicyPresence{};
    o.system_proxy = SystemProxyState{};
    return o;
}

// Proxy settings that the classifier takes for its own. The match needs more than the server: the
// table changes the server in one case and auto-detect in another, and both come out Clean without
// a lease being read.
SystemProxyState managed_proxy() {
    SystemProxyState s;
    s.enabled = true;
    s.server = "127.0.0.1:22109";
    s.proxy_override = "localhost;127.*;<local>";
    s.auto_detect = false;
    return s;
}

// A null value removes the key instead of storing null, so an observation can be made unknown as
// well as true or false.
void set_health(StartupRecoveryObservations& o, const char* key, json::Value value) {
    if (value.is_null()) o.health.erase(key);
    else o.health[key] = std::move(value);
}

// What the lease reader answers in a case: no lease, a stored lease, or an error. The last two
// give the same verdict, because a lease that cannot be read is not counted as a missing one.
enum class Lease { None, Stored, Fails };

TEST(StartupRecoveryClassification, VerdictFollowsTheObservations) {
    using S = StartupRecoveryStatus;
    using W = WfpObservation;
    const std::string ownerless(kOwnerlessSystemProxy);
    // The defaults describe a quiet outcome: clean filters, no failure reason, no ownerless proxy
    // and no lease read. A plain Clean case therefore needs just a name, a change and a status.
    struct Case {
        std::string name;
        // The change also receives the error list, since errors gathered before the classification
        // take part in the verdict and its reason.
        std::function<void(StartupRecoveryObservations&, std::vector<std::string>&)> change;
        S status;
        W wfp = W::ConfirmedClean;
        std::optional<std::string> reason = std::nullopt;
        bool ownerless = false;
        Lease lease = Lease::None;
        // Says whether the lease reader must run exactly once or not at all.
        bool lease_read = false;
    };
    const std::vector<Case> cases = {
        {"nothing in place, sound baselines", [](auto&, auto&) {}, S::Clean},
        {"filter probe failed",
         [](auto& o, auto& e) {
             // The failure is set in the observation and also listed as an error. The reason is
             // then the listed text; the failed proxy read further down lists nothing and gets the
             // general "observation_limited".
             o.wfp_state = fail("engine down");
             e.push_back("wfp-readback: engine down");
         },
         S::Limited, W::ObservationLimited, "wfp-readback: engine down"},
        {"filters of other software only", [](auto& o, auto&) { o.wfp_state->filter_count = 12; }, S::Clean},
        {"own policy enabled", [](auto& o, auto&) { o.wfp_state->enabled = true; }, S::Residue, W::ConfirmedResidue,
         "confirmed_residue"},
        {"a filter naming the own sublayer", [](auto& o, auto&) { o.wfp_state->referenced_filter_count = 1; },
         S::Residue, W::ConfirmedResidue, "confirmed_residue"},
        {"the user's own proxy",
         [](auto& o, auto&) {
             auto s = managed_proxy();
             s.server = "proxy.example:8080";
             o.system_proxy = s;
         },
         S::Clean},
        {"managed values with auto-detect",
         [](auto& o, auto&) {
             auto s = managed_proxy();
             s.auto_detect = true;
             o.system_proxy = s;
         },
         S::Clean},
        {"managed proxy without a lease",
         [](auto& o, auto& e) {
             // Managed values without a lease make the proxy ownerless. The classifier adds its
             // own text to the list, and the reason joins both entries with "; ", so "earlier"
             // comes first.
             o.system_proxy = managed_proxy();
             e.push_back("earlier");
         },
         S::Residue, W::ConfirmedClean, "earlier; " + ownerless, true, Lease::None, true},
        {"managed proxy with a lease", [](auto& o, auto&) { o.system_proxy = managed_proxy(); }, S::Residue,
         W::ConfirmedClean, "confirmed_residue", false, Lease::Stored, true},
        {"managed proxy, lease unreadable", [](auto& o, auto&) { o.system_proxy = managed_proxy(); }, S::Residue,
         W::ConfirmedClean, "confirmed_residue", false, Lease::Fails, true},
        {"proxy read failed", [](auto& o, auto&) { o.system_proxy = fail("key gone"); }, S::Limited,
         W::ConfirmedClean, "observation_limited"},
        {"DNS left on an own TUN", [](auto& o, auto&) { o.dns_baseline->pyrrox_tun_dns_server_count = 1; },
         S::Residue, W::ConfirmedClean, "confirmed_residue"},
        {"DNS baseline with an error", [](auto& o, auto&) { o.dns_baseline->errors = {"x"}; }, S::Limited,
         W::ConfirmedClean, "observation_limited"},
        {"no DNS baseline", [](auto& o, auto&) { o.dns_baseline.reset(); }, S::Limited, W::ConfirmedClean,
         "observation_limited"},
        {"route baseline without IPv4 gateway", [](auto& o, auto&) { o.route_baseline->ipv4_gateway.reset(); },
         S::Limited, W::ConfirmedClean, "observation_limited"},
        {"IPv6 expected, no IPv6 default",
         [](auto& o, auto&) {
             // Index and gateway are given but ipv6_default_present is not set, so the absent
             // default route is what limits the verdict.
             o.route_baseline->ipv6_expected = true;
             o.route_baseline->ipv6_interface_index = 12;
             o.route_baseline->ipv6_gateway = "fe80::1";
         },
         S::Limited, W::ConfirmedClean, "observation_limited"},
        {"TUN default route", [](auto& o, auto&) { o.route_baseline->tun_default_present = true; }, S::Residue,
         W::ConfirmedClean, "confirmed_residue"},
        {"route state with a valid journal", [](auto& o, auto&) { set_health(o, "routeStatePresent", true); },
         S::Residue, W::ConfirmedClean, "confirmed_residue"},
        {"route state without route baseline",
         [](auto& o, auto&) {
             // Route state found in the health snapshot is residue even when the route baseline is
             // missing. Without that state, the next case gives just Limited for the same missing
             // baseline.
             set_health(o, "routeStatePresent", true);
             o.route_baseline.reset();
         },
         S::Residue, W::ConfirmedClean, "confirmed_residue"},
        {"neither route state nor route baseline", [](auto& o, auto&) { o.route_baseline.reset(); }, S::Limited,
         W::ConfirmedClean, "observation_limited"},
        {"kernel running", [](auto& o, auto&) { set_health(o, "processRunning", true); }, S::Residue,
         W::ConfirmedClean, "confirmed_residue"},
        {"only the nested health says running", [](auto& o, auto&) { set_health(o, "processRunning", "yes"); },
         S::Clean},
        {"old TUN down and not inert",
         [](auto& o, auto&) {
             // An old TUN is judged by three keys, and its existence alone is no residue. One
             // known to be inactive is Clean although it is not inert.
             set_health(o, "oldTunExists", true);
             set_health(o, "oldTunActive", false);
             set_health(o, "oldTunInert", false);
         },
         S::Clean},
        {"old TUN activity unknown",
         [](auto& o, auto&) {
             // oldTunActive is left out, and an unknown value must not pass for false: the result
             // is Limited, not Clean.
             set_health(o, "oldTunExists", true);
             set_health(o, "oldTunInert", false);
         },
         S::Limited, W::ConfirmedClean, "observation_limited"},
        {"old TUN active, inertness unknown",
         [](auto& o, auto&) {
             // Here activity is known but oldTunInert is missing, which again gives Limited.
             // Residue needs both answers, as in the next case.
             set_health(o, "oldTunExists", true);
             set_health(o, "oldTunActive", true);
         },
         S::Limited, W::ConfirmedClean, "observation_limited"},
        {"old TUN active and not inert",
         [](auto& o, auto&) {
             set_health(o, "oldTunExists", true);
             set_health(o, "oldTunActive", true);
             set_health(o, "oldTunInert", false);
         },
         S::Residue, W::ConfirmedClean, "confirmed_residue"},
        {"old TUN inert",
         [](auto& o, auto&) {
             // An inert TUN is Clean even while it is active.
             set_health(o, "oldTunExists", true);
             set_health(o, "oldTunActive", true);
             set_health(o, "oldTunInert", true);
         },
         S::Clean},
        {"health snapshot not an object", [](auto& o, auto&) { o.health = json::Value::array({true}); }, S::Clean},
        {"intent moved", [](auto& o, auto&) { o.intent_changed = true; }, S::Limited, W::ConfirmedClean,
         "observation_limited"},
        {"an earlier error alone", [](auto&, auto& e) { e = {"a", "b"}; }, S::Limited, W::ConfirmedClean, "a; b"},
    };
    for (const auto& c : cases) {
        auto observed = sound_machine();
        std::vector<std::string> errors;
        c.change(observed, errors);
        // Copied before the call, because the classifier may append to the list it is given.
        const auto errors_before = errors;
        int lease_reads = 0;
        // The result has three outcomes: an error, a success holding an empty optional for no
        // lease, and a success holding a lease. The counter shows whether the classifier asked.
        auto read_lease = [&]() -> Result<std::optional<SystemProxyLease>> {
            ++lease_reads;
            if (c.lease == Lease::Fails) return fail("parse system proxy lease failed (x): y");
            if (c.lease == Lease::Stored) return std::optional<SystemProxyLease>(SystemProxyLease{});
            return std::optional<SystemProxyLease>{};
        };
        const auto verdict = classify_startup_recovery(errors, observed, read_lease);
        EXPECT_EQ(verdict.status, c.status) << c.name;
        // Automatic recovery is allowed for Clean and refused for both Limited and Residue.
        EXPECT_EQ(verdict.allow_auto_recovery, c.status == S::Clean) << c.name;
        EXPECT_EQ(verdict.wfp_observation, c.wfp) << c.name;
        EXPECT_EQ(verdict.failure_reason, c.reason) << c.name;
        EXPECT_EQ(verdict.ownerless_system_proxy, c.ownerless) << c.name;
        // The lease is read when the proxy carries the managed values and left alone otherwise,
        // even when the proxy read itself failed.
        EXPECT_EQ(lease_reads, c.lease_read ? 1 : 0) << c.name;
        // The ownerless text is the one entry the classifier may add. An unreadable lease decides
        // no error entry, so its message must not turn up here.
        auto expected_errors = errors_before;
        if (c.ownerless) expected_errors.push_back(ownerless);
        EXPECT_EQ(errors, expected_errors) << c.name;
    }
}

// The first half pins the JSON of successful observations, with sorted keys; the second half pins
// what stands in their place after a failure.
TEST(StartupRecoveryClassification, ObservationValuesAreSortedOrCarryTheFailure) {
    auto observed = sound_machine();
    WfpPolicyPresence presence;
    presence.filter_count = 3;
    presence.exact_remote_ips = {*ip::parse_address("203.0.113.9")};
    observed.wfp_state = presence;
    auto proxy = managed_proxy();
    // An unset optional must be written as null and keep its key.
    proxy.auto_detect.reset();
    // The bytes are expected as a JSON array of numbers, with 0 and 255 as the two ends of the
    // range.
    proxy.default_connection_settings = system_proxy::Bytes{70, 0, 255};
    observed.system_proxy = proxy;
    std::vector<std::string> errors;
    auto verdict = classify_startup_recovery(errors, observed, [] { return std::optional<SystemProxyLease>{}; });
    EXPECT_EQ(json::to_compact(verdict.system_proxy),
              R"({"autoConfigUrl":null,"autoDetect":null,"defaultConnectionSettings":[70,0,255],"enabled":true,)"
              R"("proxyOverride":"localhost;127.*;<local>","savedLegacySettings":null,"server":"127.0.0.1:22109"})");
    EXPECT_EQ(json::to_compact(verdict.wfp_status),
              R"({"enabled":false,"exactRemoteIps":["203.0.113.9"],"filterCount":3,"hasIpv4Block":false,)"
              R"("hasIpv6Block":false,"managedFilterCount":0,"providerPresent":false,"referencedFilterCount":0,)"
              R"("runtimeNodeIps":[],"sublayerPresent":false,"unknownReferenceCount":0})");

    // A failed observation becomes an object with the single key collectionError, so a reader can
    // tell it from a successful one.
    observed.wfp_state = fail("FwpmEngineOpen0 failed status=0x00000005");
    observed.system_proxy = fail("open Internet Settings failed");
    verdict = classify_startup_recovery(errors, observed);
    EXPECT_EQ(json::to_compact(verdict.wfp_status), R"({"collectionError":"FwpmEngineOpen0 failed status=0x00000005"})");
    EXPECT_EQ(json::to_compact(verdict.system_proxy), R"({"collectionError":"open Internet Settings failed"})");
}

}  // namespace
}  // namespace pyrrox::recovery_records
