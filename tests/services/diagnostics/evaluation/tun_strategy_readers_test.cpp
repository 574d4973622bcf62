// The kernel-owned TUN read-back per family, the up app TUN adapter, the
// runtime's TUN mode and IPv6 baseline, the IPv6 evidence and the IP
// strategies.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"

namespace pyrrox::diagnostic_evaluation {
namespace tun_strategy_readers_test {

using testing::clean_after_snapshot;
using testing::parsed;
using testing::varied;

// The value is JSON text, not a plain string: "30" passed as such is a number, and a JSON string
// needs its own inner quotes. That is how the rows below tell a wrong kind from a wrong value.
json::Value with_network(const std::string& member, const std::string& value) {
    return varied(clean_after_snapshot(), "/nativeTunNetwork/" + member, value);
}

// Shared conditions (snapshot source, network source and owner, flags, index, adapter) fail both
// families at once, while route coverage and route count fail only their own. A new shared
// condition belongs among the rows ending in false, false.
TEST(EvaluationTunVerification, EachFamilyNeedsTheStableReadBackAndTheUpTunAdapter) {
    // Both verdicts sit in one row so that a change meant for one family also shows whether it
    // leaked into the other.
    struct Case {
        json::Value snapshot;
        bool v4;
        bool v6;
    };
    // Missing or wrong-kind members never count as a pass: the text "true", a 0 in place of a
    // boolean and a null all fail. The snapshot source ignores case but not a trailing space, and
    // the network's own source must not be the snapshot's "nativeWindowsApi". Route counts must be
    // positive integers, so 0, 2.0 and -2 fail. 4294967296 is one past the 32-bit range, and 12 is
    // a number of the right kind that matches no up app TUN adapter.
    const Case cases[] = {
        {clean_after_snapshot(), true, true},
        {varied(clean_after_snapshot(), "/source", R"("NativeWindowsAPI")"), true, true},
        {varied(clean_after_snapshot(), "/source", R"("nativeWindowsApi ")"), false, false},
        {varied(clean_after_snapshot(), "/source", "-"), false, false},
        {varied(clean_after_snapshot(), "/nativeTunNetwork", "-"), false, false},
        {with_network("source", R"("nativeWindowsApi")"), false, false},
        {with_network("owner", R"("Sing-Box")"), false, false},
        {with_network("checked", R"("true")"), false, false},
        {with_network("clientNetworkMutation", "-"), false, false},
        {with_network("clientNetworkMutation", "0"), false, false},
        {with_network("configurationStable", "false"), false, false},
        {with_network("addressesVerified", "-"), false, false},
        {with_network("dnsVerified", "null"), false, false},
        // Each family is blind to the other's members.
        {with_network("ipv6RouteCoverageVerified", "false"), true, false},
        {with_network("ipv6RouteCount", "0"), true, false},
        {with_network("ipv6RouteCount", "-"), true, false},
        {with_network("ipv4RouteCoverageVerified", "-"), false, true},
        {with_network("ipv4RouteCount", "2.0"), false, true},
        {with_network("ipv4RouteCount", "-2"), false, true},
        // The index must be that of an up app TUN adapter.
        {with_network("interfaceIndex", "0"), false, false},
        {with_network("interfaceIndex", "4294967296"), false, false},
        {with_network("interfaceIndex", R"("30")"), false, false},
        {with_network("interfaceIndex", "12"), false, false},
        {varied(clean_after_snapshot(), "/tunAdapters/0/status", R"("Down")"), false, false},
        {varied(clean_after_snapshot(), "/tunAdapters/0/name", R"("pyrrox TUN")"), false, false},
        {parsed("null"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_native_tun_network_verified(c.snapshot, ip::Family::V4), c.v4) << c.snapshot.dump();
        EXPECT_EQ(is_native_tun_network_verified(c.snapshot, ip::Family::V6), c.v6) << c.snapshot.dump();
    }
}

// The facts may not be gathered from different entries. With index 7 down on the app TUN, up on
// Ethernet, and the app TUN up only on index 8, asking for 7 gives false. An earlier down entry
// does not block a later one with the same index that is up.
TEST(EvaluationTunVerification, AnUpAppTunAdapterHasIndexNameAndStatusInOneEntry) {
    // The built snapshot holds nothing but the adapters, so the answer cannot lean on the source,
    // routes or network members.
    auto tun = [](const char* adapters) { return parsed(std::string(R"({"tunAdapters":)") + adapters + "}"); };
    // Usable indexes run from 1 to 4294967295: zero and 4294967296 are refused even though an
    // adapter carries exactly that index. Status ignores case, but "up " with a space is not up.
    const std::tuple<json::Value, std::uint64_t, bool> cases[] = {
        {clean_after_snapshot(), 30, true},
        {tun(R"([{"name":"Pyrrox TUN","ifIndex":7,"Status":"Disconnected"},
                 {"name":"Pyrrox TUN","ifIndex":7,"status":"UP"}])"), 7, true},
        {tun(R"([{"name":"Pyrrox TUN","ifIndex":7,"status":"Down"},{"name":"Ethernet","ifIndex":7,"status":"Up"},
                 {"name":"Pyrrox TUN","ifIndex":8,"status":"Up"}])"), 7, false},
        {tun(R"({"Name":"Pyrrox TUN 2","InterfaceIndex":4294967295,"Status":"up"})"), 4294967295ULL, true},
        {tun(R"({"Name":"Pyrrox TUN","InterfaceIndex":4294967296,"Status":"up"})"), 4294967296ULL, false},
        {tun(R"({"Name":"Pyrrox TUN","InterfaceIndex":0,"Status":"up"})"), 0, false},
        {tun(R"({"Name":"Pyrrox TUN","InterfaceIndex":7,"Status":"up "})"), 7, false},
    };
    for (const auto& [snapshot, index, expected] : cases) {
        EXPECT_EQ(has_up_app_tun_adapter(snapshot, index), expected) << snapshot.dump() << " " << index;
    }
}

// Both proxyType and proxyMode have to match, each without regard to case and without trimming. A
// missing mode is not taken as global.
TEST(EvaluationRuntime, GlobalTunModeAndTheIpv6Baseline) {
    const std::pair<const char*, bool> modes[] = {
        {R"({"proxyType":"TUN","proxyMode":"Global"})", true},
        {R"({"proxyType":"tun ","proxyMode":"global"})", false},
        {R"({"proxyType":"tun","proxyMode":"rule"})", false},
        {R"({"proxyType":"tun"})", false},
    };
    for (const auto& [runtime, expected] : modes) EXPECT_EQ(is_tun_global_mode(parsed(runtime)), expected) << runtime;

    // The baseline is judged by kind, not by content: index 0 and an empty next hop are accepted,
    // while -1 and null are not. A list around the baseline is not unwrapped, unlike the adapter
    // and route lists, where a lone object and a list are both read.
    const std::pair<const char*, bool> baselines[] = {
        {R"({"sessionBaseline":{"ipv6Checked":true,"ipv6InterfaceIndex":0,"ipv6NextHop":""}})", true},
        {R"({"sessionBaseline":{"ipv6Checked":true,"ipv6InterfaceIndex":-1,"ipv6NextHop":"fe80::1"}})", false},
        {R"({"sessionBaseline":{"ipv6Checked":true,"ipv6InterfaceIndex":12,"ipv6NextHop":null}})", false},
        {R"({"sessionBaseline":{"ipv6Checked":"true","ipv6InterfaceIndex":12,"ipv6NextHop":"fe80::1"}})", false},
        {R"({"sessionBaseline":[{"ipv6Checked":true,"ipv6InterfaceIndex":12,"ipv6NextHop":"fe80::1"}]})", false},
    };
    for (const auto& [runtime, expected] : baselines) {
        EXPECT_EQ(baseline_has_ipv6_route(parsed(runtime)), expected) << runtime;
    }
}

TEST(EvaluationRuntime, Ipv6EvidenceNamesComeSortedAndOnlyWhenTheyHold) {
    // Index 30 is the clean snapshot's app TUN, so this moves its IPv6 default route onto the
    // tunnel and leaves the rest alone.
    const json::Value through_tun = varied(clean_after_snapshot(), "/defaultRoutesV6/0/interfaceIndex", "30");
    diagnostic_model::RunnerInput input;
    // An untouched input has no snapshots, probes or runtimes, and that must give an empty list
    // rather than an error.
    EXPECT_TRUE(collect_ipv6_availability_evidence(input).empty());

    // A route through the app's TUN counts before the connection, not after it.
    input.system_snapshot_before = through_tun;
    input.system_snapshot_after = through_tun;
    EXPECT_EQ(collect_ipv6_availability_evidence(input), (std::vector<std::string>{"nativeSnapshotBefore"}));

    // The clean snapshot's IPv6 route lies outside the tunnel, so the after side now counts as
    // well.
    input.system_snapshot_after = clean_after_snapshot();
    input.public_ipv6_before = parsed(R"({"status":"ok","ip":"2001:db8::7"})");
    input.after_runtime = parsed(R"({"sessionBaseline":{"ipv6Checked":true,"ipv6InterfaceIndex":12,"ipv6NextHop":"fe80::1"}})");
    // The vectors are compared in order, so the sorted sequence is part of the contract:
    // "nativeSnapshotAfter" comes before "nativeSnapshotBefore" although the before snapshot was
    // set first.
    EXPECT_EQ(collect_ipv6_availability_evidence(input),
              (std::vector<std::string>{"nativeSnapshotAfter", "nativeSnapshotBefore", "publicIpv6ProbeBefore",
                                        "sessionBaseline"}));

    // The route is now a lone object instead of a list and still counts. Only the probe's status
    // changes below, and "limited" is enough to drop its name even though the address itself is
    // valid.
    input.system_snapshot_before = varied(through_tun, "/defaultRoutesV6", R"({"interfaceIndex":30})");
    input.public_ipv6_before = parsed(R"({"status":"limited","ip":"2001:db8::7"})");
    EXPECT_EQ(collect_ipv6_availability_evidence(input),
              (std::vector<std::string>{"nativeSnapshotAfter", "nativeSnapshotBefore", "sessionBaseline"}));
}

// Outer spaces, Unicode ones included, and case are ignored, but spaces inside the word are not.
// Whatever is left unrecognised becomes "ipv4", even "prefer_ipv6", so a target strategy's wording
// must not be fed in here in the hope of getting "ipv6".
TEST(EvaluationStrategies, OnlyAutoAndIpv6AreRecognisedTrimmedAndFolded) {
    const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
        {std::nullopt, "ipv4"},   {" IPV6\u3000", "ipv6"},   {"Auto", "auto"},   {"ipv4", "ipv4"},
        {"ipv4_only", "ipv4"},    {"prefer_ipv6", "ipv4"},   {"", "ipv4"},       {"i p v 6", "ipv4"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_ip_strategy(text), expected) << text.value_or("none");
}

// Any text in requestedIpStrategy settles the matter, even an empty one, which normalises to
// "ipv4" although the nodes say otherwise. The number 6 is not text, so the active node after the
// connection is asked next.
TEST(EvaluationStrategies, TheRequestedStrategyPrefersTheRuntimeThenTheActiveNodeAfterThenBefore) {
    // "auto" is neither the default nor what the after node says in the rows that fall past the
    // requested text, so there it proves that the before runtime was used.
    const char* before_node = R"({"activeNodeId":"n","nodes":[{"id":"n","ipStrategy":"auto"}]})";
    struct Case {
        const char* after;
        const char* before;
        std::string_view requested;
    };
    // Finding the active node in the after runtime ends the search even if it has no strategy: the
    // result is "ipv4", not the before node's "auto". Only when the id matches no node, as with
    // "m", does the before runtime get its turn. Ids are compared exactly, so "n" does not find
    // "N".
    const Case cases[] = {
        {R"({"requestedIpStrategy":" IPv6 ","activeNodeId":"n","nodes":[{"id":"n","ipStrategy":"auto"}]})", "null",
         "ipv6"},
        {R"({"requestedIpStrategy":"","activeNodeId":"n","nodes":[{"id":"n","ipStrategy":"ipv6"}]})", before_node,
         "ipv4"},
        {R"({"requestedIpStrategy":6,"activeNodeId":"n","nodes":[{"id":"n","ipStrategy":"ipv6"}]})", before_node,
         "ipv6"},
        {R"({"activeNodeId":"n","nodes":[{"id":"n"}]})", before_node, "ipv4"},
        {R"({"activeNodeId":"m","nodes":[{"id":"n","ipStrategy":"ipv6"}]})", before_node, "auto"},
        {"null", before_node, "auto"},
        {"null", R"({"activeNodeId":"n","nodes":[{"id":"N","ipStrategy":"auto"}]})", "ipv4"},
    };
    for (const auto& c : cases) {
        // A fresh input per row keeps one row's runtimes from feeding the next.
        diagnostic_model::RunnerInput input;
        input.after_runtime = parsed(c.after);
        input.before_runtime = parsed(c.before);
        EXPECT_EQ(resolve_requested_ip_strategy(input), c.requested) << c.after << " " << c.before;
    }
}

// An effective strategy that is present wins over a differing requested one: "AUTO" gives "auto"
// beside "ipv6". A list is not text, even with a valid word inside, and gives the default.
TEST(EvaluationStrategies, TheEffectiveStrategyAndTheSelectedProxyTargetStrategy) {
    diagnostic_model::RunnerInput input;
    EXPECT_EQ(resolve_effective_ip_strategy(input), "ipv4");
    input.after_runtime = parsed(R"({"effectiveIpStrategy":"AUTO","requestedIpStrategy":"ipv6"})");
    EXPECT_EQ(resolve_effective_ip_strategy(input), "auto");
    input.after_runtime = parsed(R"({"effectiveIpStrategy":["ipv6"]})");
    EXPECT_EQ(resolve_effective_ip_strategy(input), "ipv4");

    // The first outbound tagged exactly "selected-proxy" decides. If it has no text strategy the
    // result is empty, and a second one with the same tag is not tried. The text comes back
    // untouched, so " Prefer_IPv6 " keeps its spaces and capitals and a caller has to fold it
    // before comparing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"outbounds":[{"tag":"direct","targetStrategy":"ipv4_only"},
                          {"tag":"selected-proxy","targetStrategy":" Prefer_IPv6 "}]})", " Prefer_IPv6 "},
        {R"({"outbounds":[{"tag":"selected-proxy"},{"tag":"selected-proxy","targetStrategy":"ipv4_only"}]})",
         std::nullopt},
        {R"({"outbounds":[{"tag":"Selected-Proxy","targetStrategy":"ipv4_only"},{"tag":7},
                          {"tag":"selected-proxy","targetStrategy":"ipv6_only"}]})", "ipv6_only"},
        {R"({"outbounds":{"tag":"selected-proxy","targetStrategy":"ipv6_only"}})", "ipv6_only"},
        {R"({"outbounds":[{"tag":"selected-proxy","targetStrategy":6}]})", std::nullopt},
        {R"([{"outbounds":[{"tag":"selected-proxy","targetStrategy":"ipv6_only"}]}])", std::nullopt},
    };
    for (const auto& [summary, expected] : cases) {
        // The input is reused on purpose: only the summary changes, and the runtime left from
        // above plays no part in the answer.
        input.sing_box_config_summary_after = parsed(summary);
        EXPECT_EQ(selected_proxy_target_strategy(input), expected) << summary;
    }
}

}  // namespace tun_strategy_readers_test
}  // namespace pyrrox::diagnostic_evaluation
