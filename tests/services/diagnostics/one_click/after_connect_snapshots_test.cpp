/*
 * Checks how the after-connect phase turns collector answers into records, from the TUN name the
 * takeover wait is given to the verdict on the exit probes. The phase tests call
 * collect_after_connect_snapshots with CollectorDoubles, whose answers repeat the label, flags and
 * limit they were called with, so comparing a record also checks the arguments that reached the
 * collector. A session and time left on the budget are the two gates that decide between the
 * takeover wait and a plain system snapshot, and between a probe and its skip record. The table
 * tests feed hand-made values straight to the small decision functions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/after_connect_collection.h"
#include "services/diagnostics/one_click/after_connect_snapshots.h"
#include "services/diagnostics/one_click/phase_collector_doubles.h"
#include "services/diagnostics/one_click/snapshot_skips.h"

namespace pyrrox::one_click {
namespace after_connect_snapshots_test {

using namespace std::chrono_literals;
using json::Value;
using runtime_state::IpStrategy;
using testing_support::CollectorDoubles;

// A null name leaves the "tunName" key out instead of storing null, so a case can have the right
// tag and no name. Other values go in as given, which is how 7 becomes a name that is not text.
Value tun_in(Value name) {
    Value inbound{{"tag", "tun-in"}, {"type", "tun"}};
    if (!name.is_null()) inbound["tunName"] = std::move(name);
    return inbound;
}

// The search ends at the first inbound whose tag is exactly "tun-in". If that one has no usable
// name the answer is empty, even when a later "tun-in" inbound has one.
TEST(ExpectedTunNameTest, TheFirstTunInboundDecides) {
    struct Case {
        const char* what;
        Value summary;
        std::optional<std::string> name;
    };
    // A name made of spaces counts as none, yet a name with text keeps its outer spaces. In the
    // row that passes inbounds over, 3 is no object, the tag 5 is no text and the third has no
    // tag, so the fourth decides and gives "z".
    const std::vector<Case> cases = {
        {"an array", Value{{"inbounds", {Value{{"tag", "mixed-in"}}, tun_in("pyrrox-tun")}}}, "pyrrox-tun"},
        {"one object", Value{{"inbounds", tun_in("pyrrox-tun")}}, "pyrrox-tun"},
        {"kept untrimmed", Value{{"inbounds", {tun_in(" pyrrox-tun ")}}}, " pyrrox-tun "},
        {"only spaces", Value{{"inbounds", {tun_in("   ")}}}, std::nullopt},
        {"not text", Value{{"inbounds", {tun_in(7)}}}, std::nullopt},
        {"the first without a name decides", Value{{"inbounds", {tun_in(nullptr), tun_in("second")}}}, std::nullopt},
        {"the tag compared exactly", Value{{"inbounds", {Value{{"tag", "TUN-IN"}, {"tunName", "x"}}}}}, std::nullopt},
        {"non-objects and odd tags passed over",
         Value{{"inbounds", {Value(3), Value{{"tag", 5}}, Value{{"tunName", "y"}}, tun_in("z")}}}, "z"},
        {"no inbounds", Value{{"outbounds", Value::array()}}, std::nullopt},
        {"not an object", Value("inbounds"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_expected_tun_name(c.summary), c.name) << c.what;
    }
}

// A skipped wait has the same keys as a failed one apart from its reason or error, so a reader of
// the report can treat both alike: no time, no samples, no last snapshot.
TEST(ExpectedTunNameTest, SkippedTakeoverWaitRecord) {
    EXPECT_EQ(build_skipped_takeover_wait("pyrrox-tun", "diagnostic_budget_exhausted"),
              (Value{{"status", "skipped"}, {"reason", "diagnostic_budget_exhausted"}, {"elapsedMs", 0},
                     {"expectedTunName", "pyrrox-tun"}, {"samples", Value::array()}, {"lastSnapshot", nullptr}}));
    // An absent name is written as an explicit null and does not drop the key.
    EXPECT_EQ(build_skipped_takeover_wait(std::nullopt, "runtime_not_connected")["expectedTunName"], nullptr);
}

constexpr auto baseline = testing_support::strategy_baseline;

// The requested strategy, the effective strategy and the IPv6 availability are settled one by one:
// the snapshot's value if it is usable, else the baseline's. The probe is wanted when either
// strategy then says ipv6 or auto, or when IPv6 is available.
TEST(AfterConnectIpv6DecisionTest, TheSnapshotFirstThenTheBaseline) {
    // This and the next baseline differ in nothing but the availability flag, so the answer of a
    // case shows which source the flag was taken from.
    const DiagnosticBaseline ipv4_known_available = baseline(IpStrategy::Ipv4, IpStrategy::Ipv4, true);
    const DiagnosticBaseline ipv4_unavailable = baseline(IpStrategy::Ipv4, IpStrategy::Ipv4, false);
    struct Case {
        const char* what;
        Value snapshot;
        DiagnosticBaseline baseline;
        bool wanted;
    };
    // In the override row the snapshot's requested ipv4 replaces the baseline's ipv6, the
    // effective strategy falls back to the baseline's ipv4 and the flag is false, so the answer is
    // no. A null "available" is an answer of its own and does not fall back, unlike an absent one.
    const std::vector<Case> cases = {
        {"requested IPv6 in another case", Value{{"requestedIpStrategy", "IPv6"}}, ipv4_unavailable, true},
        {"effective auto", Value{{"effectiveIpStrategy", "Auto"}}, ipv4_unavailable, true},
        {"available null counts as not available",
         Value{{"requestedIpStrategy", "ipv4"}, {"effectiveIpStrategy", "ipv4"}, {"ipv6EgressState", {{"available", nullptr}}}},
         ipv4_known_available, false},
        {"available true", Value{{"ipv6EgressState", {{"available", true}}}}, ipv4_unavailable, true},
        {"no egress state: the baseline's", Value{{"requestedIpStrategy", "ipv4"}}, ipv4_known_available, true},
        {"egress state without available: the baseline's", Value{{"ipv6EgressState", Value::object()}},
         ipv4_known_available, true},
        {"an empty text falls back", Value{{"requestedIpStrategy", ""}}, baseline(IpStrategy::Ipv6, IpStrategy::Ipv4, false),
         true},
        {"an unknown text falls back", Value{{"requestedIpStrategy", "ipv6-only"}}, ipv4_unavailable, false},
        {"the snapshot's ipv4 overrides the baseline's ipv6", Value{{"requestedIpStrategy", "ipv4"}},
         baseline(IpStrategy::Ipv6, IpStrategy::Ipv4, false), false},
        {"not an object", Value::array(), baseline(IpStrategy::Auto, IpStrategy::Auto, false), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(after_connect_ipv6_probe_wanted(c.snapshot, c.baseline), c.wanted) << c.what;
    }
}

// The record the egress collector is expected to return. The limit is in milliseconds, so the 12s
// given to the phase shows up as 12000.
Value egress(const char* label, bool via_local_proxy, bool ipv6_only, long long limit_ms) {
    return Value{{"from", "egress"}, {"label", label}, {"viaLocalProxy", via_local_proxy}, {"ipv6Only", ipv6_only},
                 {"limitMs", limit_ms}};
}

// Fills the system snapshot slot whenever the takeover wait was chosen, because the wait's record
// already carries the last snapshot it saw.
const Value kPlaceholder{{"label", "after-connect"}, {"skipped", "system snapshot was supplied by system takeover wait"}};
// Enough by itself to make the IPv6 probe wanted, whatever the baseline says.
const Value kWantsIpv6{{"requestedIpStrategy", "ipv6"}};

// The baseline asks for ipv4 and has no IPv6, so the IPv6 probe here is due to the runtime summary
// alone.
TEST(AfterConnectSnapshotPhaseTest, ASessionWithBudgetWaitsForTheTakeover) {
    CollectorDoubles doubles;
    AfterConnectSnapshots values = collect_after_connect_snapshots(
        doubles.collectors(), 12s, "pyrrox-tun", true, baseline(IpStrategy::Ipv4, IpStrategy::Ipv4, false), kWantsIpv6);
    EXPECT_EQ(values.system_takeover_wait,
              (Value{{"from", "takeover"}, {"status", "matched"}, {"expectedTunName", "pyrrox-tun"}, {"limitMs", 12000}}));
    EXPECT_EQ(values.system_snapshot, kPlaceholder);
    // The placeholder in the slot would not show whether the collector ran as well; the call log
    // does.
    EXPECT_FALSE(doubles.was_called("system:after-connect"));
    // The three probes get the full 12 seconds each. The remaining time is handed to them as it is
    // and not divided.
    EXPECT_EQ(values.public_ip_direct, egress("after-direct", false, false, 12000));
    EXPECT_EQ(values.public_ip_local_proxy, egress("after-local-proxy", true, false, 12000));
    EXPECT_EQ(values.public_ipv6, egress("after-ipv6-direct", false, true, 12000));
    EXPECT_EQ(values.traffic, (Value{{"from", "traffic"}}));
    EXPECT_EQ(values.dns_debug, (Value{{"from", "dns"}}));
    EXPECT_EQ(values.proxy_diagnostics, (Value{{"from", "proxy"}, {"limitMs", 12000}}));
}

// Runs the phase once with the budget gate shut and once with the session gate shut. Traffic and
// DNS take no limit, so they still run when the budget is gone.
TEST(AfterConnectSnapshotPhaseTest, WithoutBudgetOrSessionOnlyWhatIsLeftRuns) {
    const DiagnosticBaseline ipv6 = baseline(IpStrategy::Ipv6, IpStrategy::Ipv6, true);
    {
        SCOPED_TRACE("a session, the budget spent");
        CollectorDoubles doubles;
        AfterConnectSnapshots values =
            collect_after_connect_snapshots(doubles.collectors(), 0s, "pyrrox-tun", true, ipv6, kWantsIpv6);
        // With no time left there is no wait, so the plain system snapshot is taken in its place.
        EXPECT_FALSE(values.system_takeover_wait);
        EXPECT_EQ(values.system_snapshot, (Value{{"from", "system"}, {"label", "after-connect"}}));
        // The skip records keep the label of the probe they replace, so the report still tells the
        // three apart.
        EXPECT_EQ(values.public_ip_direct, build_budget_exhausted_probe_skip("after-direct"));
        EXPECT_EQ(values.public_ip_local_proxy, build_budget_exhausted_probe_skip("after-local-proxy"));
        EXPECT_EQ(values.public_ipv6, build_budget_exhausted_probe_skip("after-ipv6-direct"));
        EXPECT_EQ(values.proxy_diagnostics, build_budget_exhausted_skip());
        EXPECT_EQ(values.traffic, (Value{{"from", "traffic"}}));
        EXPECT_EQ(values.dns_debug, (Value{{"from", "dns"}}));
        EXPECT_FALSE(doubles.was_called("proxy"));
    }
    SCOPED_TRACE("no session, budget left: no IPv6 probe whatever the strategies");
    CollectorDoubles doubles;
    AfterConnectSnapshots values =
        collect_after_connect_snapshots(doubles.collectors(), 12s, std::nullopt, false, ipv6, kWantsIpv6);
    EXPECT_FALSE(values.system_takeover_wait);
    EXPECT_EQ(values.system_snapshot, (Value{{"from", "system"}, {"label", "after-connect"}}));
    EXPECT_EQ(values.public_ip_direct, egress("after-direct", false, false, 12000));
    EXPECT_EQ(values.public_ip_local_proxy, egress("after-local-proxy", true, false, 12000));
    // The reason is the strategy skip and not the budget skip, since 12 seconds are left, and it
    // is given although both the baseline and the summary ask for IPv6.
    EXPECT_EQ(values.public_ipv6, build_ipv6_strategy_skip("after-ipv6-direct", ipv6, kWantsIpv6));
    EXPECT_FALSE(doubles.was_called("egress:after-ipv6-direct"));
}

// A collector that fails on its thread costs its own slot and no other. The second block drops the
// session, because with one the plain system snapshot would not run and could not fail.
TEST(AfterConnectSnapshotPhaseTest, PanicFormsAndARefusedThread) {
    const DiagnosticBaseline ipv6 = baseline(IpStrategy::Ipv6, IpStrategy::Ipv6, true);
    {
        CollectorDoubles doubles;
        // The one name "egress" makes the direct, local proxy and IPv6 probes fail together.
        doubles.panicking = {"takeover", "egress", "dns", "proxy"};
        AfterConnectSnapshots values =
            collect_after_connect_snapshots(doubles.collectors(), 12s, "pyrrox-tun", true, ipv6, kWantsIpv6);
        EXPECT_EQ(values.system_takeover_wait,
                  (Value{{"status", "error"}, {"elapsedMs", 0}, {"expectedTunName", "pyrrox-tun"},
                         {"samples", Value::array()}, {"lastSnapshot", nullptr},
                         {"error", "system takeover wait thread panicked"}}));
        // The slot depends on the wait having been chosen and not on how it ended, so the
        // placeholder stays even though no snapshot came of it.
        EXPECT_EQ(values.system_snapshot, kPlaceholder);
        EXPECT_EQ(values.public_ip_direct,
                  (Value{{"label", "after-direct"}, {"status", "error"}, {"error", "public ip snapshot thread panicked"}}));
        EXPECT_EQ(values.public_ip_local_proxy, (Value{{"label", "after-local-proxy"},
                                                       {"status", "error"},
                                                       {"error", "public ip snapshot thread panicked"}}));
        EXPECT_EQ(values.public_ipv6, (Value{{"label", "after-ipv6-direct"},
                                             {"status", "error"},
                                             {"error", "public ipv6 snapshot thread panicked"}}));
        EXPECT_EQ(values.dns_debug, (Value{{"error", "dns debug snapshot thread panicked"}}));
        // Unlike the other collectors, a failed proxy collector leaves null and no error text.
        EXPECT_EQ(values.proxy_diagnostics, nullptr);
        EXPECT_EQ(values.traffic, (Value{{"from", "traffic"}}));
    }
    {
        CollectorDoubles doubles;
        doubles.panicking = {"system", "traffic"};
        AfterConnectSnapshots values =
            collect_after_connect_snapshots(doubles.collectors(), 12s, std::nullopt, false, ipv6, kWantsIpv6);
        EXPECT_EQ(values.system_snapshot, (Value{{"label", "after-connect"}, {"error", "system snapshot thread panicked"}}));
        EXPECT_EQ(values.traffic, (Value{{"error", "traffic snapshot thread panicked"}}));
    }
    CollectorDoubles doubles;
    // Starts are counted from 0. A thread that cannot start must give the same record as one that
    // failed while running, and must not stop the later probes.
    doubles.refused_starts = {0};  // the takeover wait's thread
    AfterConnectSnapshots values =
        collect_after_connect_snapshots(doubles.collectors(), 12s, std::nullopt, true, ipv6, kWantsIpv6);
    EXPECT_EQ(values.system_takeover_wait->at("error"), "system takeover wait thread panicked");
    EXPECT_EQ(values.system_takeover_wait->at("expectedTunName"), nullptr);
    EXPECT_EQ(values.public_ip_direct, egress("after-direct", false, false, 12000));
}

// The step "public-ip-after" ends as its exit probes did: an address is
// done, a probe that asked and had none warns, and probes that all stopped
// before asking (another program on the local proxy's port, no echo service
// in this build, no budget, the IPv6 probe not wanted) read as skipped.
TEST(ExitProbesOutcomeTest, TheStepEndsAsItsProbesDid) {
    // The status tells the cases apart: "ok" has an address, "error" means the probe tried and got
    // none, and "limited" means it stopped before asking.
    const Value ok{{"label", "after-direct"}, {"status", "ok"}, {"ip", "203.0.113.9"}};
    const Value failed{{"label", "after-direct"}, {"status", "error"}, {"errors", {"x: unexpected http status=502"}}};
    const Value unavailable{{"status", "limited"}, {"reason", "IPv4 address echo services are not available in this build"}};
    const Value taken{{"status", "limited"}, {"reason", "127.0.0.1:22109 is used by another program: port_holder"}};
    const Value not_wanted{{"status", "limited"}, {"reason", "ipv6_strategy_not_requested"}};
    struct Case {
        const char* what;
        Value direct, local_proxy, ipv6;
        std::string_view status;
        bool skipped;
    };
    // One "ok" in any position wins, then one "error" gives a plain warning, and otherwise the
    // step is skipped. In the early-end row the first two records are "limited" and the third is
    // "error", so the result is "warn" and not skipped. A skipped step still has the status
    // "warn"; the flag alone marks it.
    const std::vector<Case> cases = {
        {"the direct probe answered", ok, taken, not_wanted, "done", false},
        {"only the local proxy answered", unavailable, ok, not_wanted, "done", false},
        {"asked and had no address", failed, taken, not_wanted, "warn", false},
        {"a probe's thread ended early", unavailable, taken, Value{{"status", "error"}, {"error", "panicked"}}, "warn", false},
        {"nothing was asked", unavailable, taken, not_wanted, "warn", true},
        {"records without a status", Value::object(), Value(nullptr), Value::object(), "warn", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AfterConnectSnapshots after;
        after.public_ip_direct = c.direct;
        after.public_ip_local_proxy = c.local_proxy;
        after.public_ipv6 = c.ipv6;
        const ExitProbesOutcome outcome = exit_probes_outcome(after);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.skipped, c.skipped);
    }
}

}  // namespace after_connect_snapshots_test
}  // namespace pyrrox::one_click
