/*
 * Fixes the JSON records that fill a slot when its probe or collector was not run, and tests two
 * yes-or-no rules beside them: whether an IPv6 probe is wanted, and whether a list of snapshots
 * agrees with an expected object. The functions are called directly on values built here, so no
 * phase is run. The records are compared whole, so an added, missing or renamed key fails a test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "services/diagnostics/one_click/phase_collector_doubles.h"
#include "services/diagnostics/one_click/snapshot_skips.h"

namespace pyrrox::one_click {
namespace snapshot_skips_test {

using json::Value;
using runtime_state::IpStrategy;

// A pointer to the shared helper under a shorter name. Its arguments are the requested strategy,
// the effective one and whether IPv6 egress is available, with nullopt for not known; all three
// have to be given at each call.
constexpr auto strategies = testing_support::strategy_baseline;

// The three forms differ in more than their reason. Only the reused-session record has
// `trustedBeforeBaseline`, `viaLocalProxy` and `ipv6Only`, and the last form has neither a label
// nor `probeAttempted`; the before phase puts that one in its proxy slot.
TEST(SnapshotSkipRecordTest, TheFixedRecords) {
    EXPECT_EQ(build_reused_session_probe_skip("before-ipv6-direct", true),
              (Value{{"label", "before-ipv6-direct"}, {"status", "limited"}, {"reason", "existing_session_reused"},
                     {"trustedBeforeBaseline", false}, {"probeAttempted", false}, {"skipped", true},
                     {"viaLocalProxy", false}, {"ipv6Only", true}}));
    EXPECT_EQ(build_budget_exhausted_probe_skip("final-direct"),
              (Value{{"label", "final-direct"}, {"status", "limited"}, {"reason", "diagnostic_budget_exhausted"},
                     {"probeAttempted", false}, {"skipped", true}}));
    EXPECT_EQ(build_budget_exhausted_skip(),
              (Value{{"status", "limited"}, {"reason", "diagnostic_budget_exhausted"}, {"skipped", true}}));
}

// The fallback works field by field. In the row with a boolean `available`, false comes from the
// snapshot while both strategies come from the baseline. Any text is taken as it stands, even an
// empty one or one with other capitals, but a number in its place gives way to the baseline's
// "auto".
TEST(SnapshotSkipRecordTest, Ipv6StrategySkipReadsTheSnapshotThenTheBaseline) {
    const DiagnosticBaseline baseline = strategies(IpStrategy::Auto, IpStrategy::Ipv4, std::nullopt);
    struct Case {
        const char* what;
        std::optional<Value> snapshot;
        Value requested, effective, available;
    };
    const std::vector<Case> cases = {
        {"no snapshot: the baseline, unknown egress as null", std::nullopt, "auto", "ipv4", nullptr},
        {"not an object counts as none", Value::array(), "auto", "ipv4", nullptr},
        {"texts copied unchanged", Value{{"requestedIpStrategy", "IPv6"}, {"effectiveIpStrategy", ""}}, "IPv6", "",
         nullptr},
        {"a number falls back", Value{{"requestedIpStrategy", 6}}, "auto", "ipv4", nullptr},
        {"available as a boolean", Value{{"ipv6EgressState", {{"available", false}}}}, "auto", "ipv4", false},
        {"available as a string is null", Value{{"ipv6EgressState", {{"available", "yes"}}}}, "auto", "ipv4", nullptr},
        {"egress state without available falls back", Value{{"ipv6EgressState", Value::object()}}, "auto", "ipv4",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build_ipv6_strategy_skip("after-ipv6-direct", baseline, c.snapshot),
                  (Value{{"label", "after-ipv6-direct"}, {"status", "skipped"},
                         {"reason", "ipv4_strategy_without_ipv6_egress"}, {"probeAttempted", false},
                         {"skipped", true}, {"ipv6Only", true}, {"requestedIpStrategy", c.requested},
                         {"effectiveIpStrategy", c.effective}, {"ipv6EgressAvailable", c.available}}));
    }
    // The baseline in the rows above does not know its egress and so yields null. Here it does,
    // and without a snapshot its true must reach the record.
    EXPECT_EQ(build_ipv6_strategy_skip("x", strategies(IpStrategy::Ipv4, IpStrategy::Ipv4, true))["ipv6EgressAvailable"],
              true);
}

// One sign of IPv6 is enough: Ipv6 requested, Auto or Ipv6 in effect, or egress known to be
// available. Requesting Auto is not such a sign while ipv4 is in effect, and unknown egress counts
// like none.
TEST(SnapshotSkipRecordTest, Ipv6ProbeRule) {
    struct Case {
        IpStrategy requested, effective;
        std::optional<bool> egress;
        bool wanted;
    };
    const std::vector<Case> cases = {
        {IpStrategy::Ipv6, IpStrategy::Ipv4, false, true},   {IpStrategy::Ipv4, IpStrategy::Auto, false, true},
        {IpStrategy::Ipv4, IpStrategy::Ipv6, std::nullopt, true}, {IpStrategy::Ipv4, IpStrategy::Ipv4, true, true},
        {IpStrategy::Auto, IpStrategy::Ipv4, std::nullopt, false}, {IpStrategy::Ipv4, IpStrategy::Ipv4, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipv6_probe_wanted(strategies(c.requested, c.effective, c.egress)), c.wanted)
            << json::enum_name(c.requested) << "/" << json::enum_name(c.effective);
    }
}

TEST(SnapshotSkipRecordTest, SnapshotsAgreeWithoutError) {
    const Value expected{{"sessionActive", false}, {"activeNodeId", "n1"}};
    // The label is not among the expected keys. Extra keys in a snapshot do not matter; only the
    // expected ones are looked up and compared.
    const Value agrees{{"label", "final"}, {"sessionActive", false}, {"activeNodeId", "n1"}};
    struct Case {
        const char* what;
        std::vector<Value> snapshots;
        Value expected;
        bool agree;
    };
    // An empty list agrees with anything, even an expected value that is no object, while a list
    // with entries does not. The failed snapshot is paired with an empty expected object, so that
    // `snapshotError` alone must cause the refusal. Plain values such as 3 pass an empty object
    // because there is no key to look up in them.
    const std::vector<Case> cases = {
        {"empty list", {}, Value("anything"), true},
        {"all agree", {agrees, agrees}, expected, true},
        {"one failed snapshot", {agrees, Value{{"label", "final"}, {"snapshotError", "x"}}}, Value::object(), false},
        {"a different value", {Value{{"sessionActive", true}, {"activeNodeId", "n1"}}}, expected, false},
        {"a missing key", {Value{{"sessionActive", false}}}, expected, false},
        {"kinds differ: 1 is not 1.0", {Value{{"n", 1}}}, Value{{"n", 1.0}}, false},
        {"expected not an object", {agrees}, Value::array(), false},
        {"non-objects pass an empty expected object", {Value(3), Value("x")}, Value::object(), true},
        {"non-objects fail a non-empty one", {Value(3)}, expected, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snapshots_agree_without_error(c.snapshots, c.expected), c.agree) << c.what;
    }
}

}  // namespace snapshot_skips_test
}  // namespace pyrrox::one_click
