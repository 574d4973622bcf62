// Virtual-adapter competition observations and their completeness, the
// native snapshot summary and the proxy environment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/virtual_competition.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"

namespace pyrrox::diagnostic_evaluation {
namespace competition_summary_test {

using testing::clean_after_snapshot;
using testing::parsed;
using testing::varied;

// The clean snapshot with a competing "vEthernet" adapter (index 40) beside it.
json::Value with_competitor(const std::string& pointer = "", const std::string& value = "") {
    json::Value snapshot = clean_after_snapshot();
    snapshot["defaultRoutes"].push_back(parsed(R"({"interfaceIndex":40,"routeMetric":5,"interfaceMetric":5})"));
    snapshot["systemDnsServers"] = parsed(R"(["192.168.1.1","10.8.0.1","fd00::53","10.8.0.1"])");
    // The variation comes last, so a row can also replace or remove what was just added. An empty
    // JSON pointer would name the whole document, so here it stands for no variation.
    return pointer.empty() ? snapshot : varied(snapshot, pointer, value);
}

// The `dns` text is spliced in as raw JSON, so it must be a complete array. That lets a row
// include entries that are not strings, such as 7.
json::Value competitor(const std::string& dns = R"(["10.8.0.1"])") {
    return parsed(R"({"interfaceAlias":"vEthernet","interfaceIndex":40,"dnsServers":)" + dns + "}");
}

// Builds the complete expected object. Its last two members are the same for all rows, and since
// whole objects are compared, a missing or extra member fails too.
json::Value observation(std::uint64_t index, std::uint64_t v4, std::uint64_t v6, std::uint64_t local,
                        std::uint64_t dns) {
    return {{"interfaceIndex", index},
            {"ipv4DefaultRouteCount", v4},
            {"ipv6DefaultRouteCount", v6},
            {"effectiveLocalRouteCount", local},
            {"reportedNonPhysicalDnsMatchCount", dns},
            {"dnsResolverSelectionObserved", false},
            {"writerAttribution", "not-established-by-configuration-match"}};
}

// Runs the collector for a single adapter, so the result holds one observation or none.
std::vector<json::Value> observe(const json::Value& snapshot, const json::Value& adapter) {
    return collect_virtual_adapter_competition(snapshot, std::vector<json::Value>{adapter});
}

TEST(EvaluationCompetition, AnAdapterCompetesByItsRoutesAndItsNonPhysicalSystemDnsServers) {
    // The route leaves through 40 for a local address on 12, so it counts. The later rows with
    // local index 40, or with none, leave the count at 0.
    const std::string effective_route =
        R"({"routeInterfaceIndex":40,"isEffectiveForLocalAddress":true,"localInterfaceIndex":12})";
    struct Case {
        json::Value snapshot;
        json::Value adapter;
        std::vector<json::Value> expected;
    };
    const Case cases[] = {
        {with_competitor(), competitor(), {observation(40, 1, 0, 0, 1)}},
        {with_competitor("/defaultRoutesV6/1", R"({"ifIndex":40})"), competitor(), {observation(40, 1, 1, 0, 1)}},
        {with_competitor("/localNetworkRoutes/1", effective_route), competitor(), {observation(40, 1, 0, 1, 1)}},
        {with_competitor("/localNetworkRoutes/1",
                         R"({"routeInterfaceIndex":40,"isEffectiveForLocalAddress":true,"localInterfaceIndex":40})"),
         competitor(), {observation(40, 1, 0, 0, 1)}},
        {with_competitor("/localNetworkRoutes/1", R"({"routeInterfaceIndex":40,"isEffectiveForLocalAddress":true})"),
         competitor(), {observation(40, 1, 0, 0, 1)}},
        // Repeats count each time; physical, zoned, padded, loopback and unspecified servers never count.
        {with_competitor(), competitor(R"(["10.8.0.1","10.8.0.1","fd00::53"])"), {observation(40, 1, 0, 0, 3)}},
        {with_competitor("/systemDnsServers/4", R"("fe80::1%7")"),
         competitor(R"(["192.168.1.1","fe80::1%7","10.8.0.1 ","127.0.0.1","::1","0.0.0.0","::",7])"),
         {observation(40, 1, 0, 0, 0)}},
        {with_competitor("/systemDnsServers", R"(["127.0.0.1","::1","0.0.0.0","::"])"),
         competitor(R"(["127.0.0.1","::1","0.0.0.0","::"])"), {observation(40, 1, 0, 0, 0)}},
        // Without physical DNS servers every matching valid server counts.
        {with_competitor("/activePhysicalAdapters/0/dnsServers", "[]"), competitor(R"(["192.168.1.1","10.8.0.1"])"),
         {observation(40, 1, 0, 0, 2)}},
        {with_competitor("/systemDnsServers", "-"), competitor(), {observation(40, 1, 0, 0, 0)}},
        // No count at all, or no index: no observation.
        {clean_after_snapshot(), competitor(R"(["192.168.1.1"])"), {}},
        {with_competitor(), parsed(R"({"InterfaceIndex":"40","dnsServers":["10.8.0.1"]})"), {}},
        {with_competitor(), parsed(R"({"InterfaceIndex":"40","ifIndex":40})"), {observation(40, 1, 0, 0, 0)}},
        {with_competitor(), parsed("[40]"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(observe(c.snapshot, c.adapter), c.expected) << c.snapshot.dump() << "\n" << c.adapter.dump();
    }
}

// Adapter 41 has one IPv6 default route, 42 has nothing and 40 has an IPv4 route and a DNS match.
// So 42 drops out and the others keep the order of the adapter list, 41 before 40, not the order
// of their indexes.
TEST(EvaluationCompetition, ObservationsFollowTheAdapterOrder) {
    const json::Value snapshot =
        with_competitor("/defaultRoutesV6/1", R"({"interfaceIndex":41})");
    const std::vector<json::Value> adapters{parsed(R"({"ifIndex":41})"), parsed(R"({"ifIndex":42})"), competitor()};
    EXPECT_EQ(collect_virtual_adapter_competition(snapshot, adapters),
              (std::vector<json::Value>{observation(41, 0, 1, 0, 0), observation(40, 1, 0, 0, 1)}));
}

TEST(EvaluationCompetition, IncompletenessTakesTheFirstRuleThatApplies) {
    const std::vector<json::Value> adapters{competitor()};
    // Appends one route behind the clean one, which is complete, so the outcome depends on the
    // added route alone.
    auto route = [](const std::string& r) { return varied(clean_after_snapshot(), "/localNetworkRoutes/1", r); };
    struct Case {
        json::Value snapshot;
        std::vector<json::Value> adapters;
        bool incomplete;
    };
    // Without adapters nothing can be incomplete, even when the snapshot has an error. With
    // adapters, an error, a snapshot that is not an object or a default route list that is not an
    // array is enough, while a missing or malformed local route list is not. An effective route
    // counts as incomplete if its route index is 0 or text, or if it leads to a listed adapter and
    // its local index is missing or 0. A route to 41 is ignored, as only 40 is listed, and an
    // adapter whose index is text matches no route.
    const Case cases[] = {
        {clean_after_snapshot(), adapters, false},
        {varied(clean_after_snapshot(), "/error", R"("boom")"), {}, false},
        {varied(clean_after_snapshot(), "/error", R"("boom")"), adapters, true},
        {parsed("[]"), adapters, true},
        {varied(clean_after_snapshot(), "/defaultRoutes", "-"), adapters, true},
        {varied(clean_after_snapshot(), "/defaultRoutesV6", R"({"interfaceIndex":12})"), adapters, true},
        {varied(clean_after_snapshot(), "/localNetworkRoutes", "-"), adapters, false},
        {varied(clean_after_snapshot(), "/localNetworkRoutes", "5"), adapters, false},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":0,"localInterfaceIndex":12})"), adapters,
         true},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":"40","localInterfaceIndex":12})"), adapters,
         true},
        {route(R"({"isEffectiveForLocalAddress":false,"routeInterfaceIndex":0})"), adapters, false},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":40})"), adapters, true},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":40,"localInterfaceIndex":0})"), adapters,
         true},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":41})"), adapters, false},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":40,"localInterfaceIndex":40})"), adapters,
         false},
        {route(R"({"isEffectiveForLocalAddress":true,"routeInterfaceIndex":40})"),
         {parsed(R"({"InterfaceIndex":"40"})")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_virtual_adapter_observation_incomplete(c.snapshot, c.adapters), c.incomplete) << c.snapshot.dump();
    }
}

TEST(EvaluationSummary, TheSummaryCountsListsCopiesWarningsAndAlwaysHasTwelveMembers) {
    // All twelve members are written out, so the comparison also fails when one is added or lost.
    const json::Value clean = parsed(R"({
        "activePhysicalAdapters":1, "activeVirtualAdapters":1, "commandErrors":[], "defaultRoutes":1,
        "defaultRoutesV6":1, "localNetworkRoutes":1, "localNetworks":1, "networkAdapters":3, "proxyPresent":false,
        "snapshotWarnings":[], "source":"nativeWindowsApi", "tunAdapters":1})");
    EXPECT_EQ(summarize_native_snapshot(clean_after_snapshot()), clean);

    // A single object in place of a list is taken as a list of one, so the expected warnings are
    // wrapped in an array.
    json::Value varied_snapshot = varied(clean_after_snapshot(), "/snapshotWarnings", R"({"code":"w"})");
    varied_snapshot = varied(varied_snapshot, "/commandErrors", R"([{"command":"a"},"b"])");
    // The items are plain numbers: entries are counted without regard to what they hold.
    varied_snapshot = varied(varied_snapshot, "/networkAdapters", "[1,2,3,4,5,6,7,8,9,10]");
    // A lone object counts as 1, the same as the clean list, which is why `expected` has no line
    // for it.
    varied_snapshot = varied(varied_snapshot, "/tunAdapters", R"({"name":"Pyrrox TUN"})");
    // A bare string is neither a list nor an object, so it counts as 0 and not as 1.
    varied_snapshot = varied(varied_snapshot, "/localNetworks", R"("192.168.1.0/24")");
    varied_snapshot = varied(varied_snapshot, "/proxyEnvironment/env/allProxyPresent", "true");
    varied_snapshot = varied(varied_snapshot, "/source", "-");
    json::Value expected = clean;
    expected["snapshotWarnings"] = parsed(R"([{"code":"w"}])");
    expected["commandErrors"] = parsed(R"([{"command":"a"},"b"])");
    expected["networkAdapters"] = 10;
    expected["localNetworks"] = 0;
    expected["proxyPresent"] = true;
    expected["source"] = "unknown";
    EXPECT_EQ(summarize_native_snapshot(varied_snapshot), expected);

    // The same rule for the copied lists: a bare string gives an empty array, not an array holding
    // the string.
    EXPECT_EQ(summarize_native_snapshot(varied(clean_after_snapshot(), "/snapshotWarnings", R"("warn")"))["snapshotWarnings"],
              json::Value::array());
    const json::Value empty = parsed(R"({
        "activePhysicalAdapters":0, "activeVirtualAdapters":0, "commandErrors":[], "defaultRoutes":0,
        "defaultRoutesV6":0, "localNetworkRoutes":0, "localNetworks":0, "networkAdapters":0, "proxyPresent":false,
        "snapshotWarnings":[], "source":"unknown", "tunAdapters":0})");
    // A snapshot that is not an object still gives the full summary with zeros and "unknown". Even
    // the text "nativeWindowsApi" is not taken as the source.
    for (const char* other : {"null", "[]", R"("nativeWindowsApi")", "7"}) {
        EXPECT_EQ(summarize_native_snapshot(parsed(other)), empty) << other;
    }
}

TEST(EvaluationSummary, AnyOfTheNineProxyFlagsAsJsonTrueIsAProxySetting) {
    // The last three rows must stay false: the two bypass flags only list exceptions, and
    // "autoDetect" counts under winInet but not under winHttp.
    const std::pair<std::string, bool> cases[] = {
        {"/proxyEnvironment/winInet/enabled", true},        {"/proxyEnvironment/winInet/serverPresent", true},
        {"/proxyEnvironment/winInet/autoDetect", true},     {"/proxyEnvironment/winInet/autoConfigUrlPresent", true},
        {"/proxyEnvironment/winHttp/enabled", true},        {"/proxyEnvironment/winHttp/serverPresent", true},
        {"/proxyEnvironment/env/httpProxyPresent", true},   {"/proxyEnvironment/env/httpsProxyPresent", true},
        {"/proxyEnvironment/env/allProxyPresent", true},    {"/proxyEnvironment/env/noProxyPresent", false},
        {"/proxyEnvironment/winInet/bypassPresent", false}, {"/proxyEnvironment/winHttp/autoDetect", false},
    };
    // The clean snapshot already has its bypass and no-proxy flags set to true, so this also shows
    // that they do not count.
    EXPECT_FALSE(has_proxy_environment_settings(clean_after_snapshot()));
    for (const auto& [flag, expected] : cases) {
        EXPECT_EQ(has_proxy_environment_settings(varied(clean_after_snapshot(), flag, "true")), expected) << flag;
    }
    // Only the JSON value true counts; the text "true" and the number 1 do not.
    for (const char* other : {R"("true")", "1"}) {
        EXPECT_FALSE(has_proxy_environment_settings(varied(clean_after_snapshot(), "/proxyEnvironment/winInet/enabled", other)));
    }
    // An object inside an array is not searched, so a true flag there has no effect.
    EXPECT_FALSE(has_proxy_environment_settings(varied(clean_after_snapshot(), "/proxyEnvironment/env", R"([{"allProxyPresent":true}])")));
}

}  // namespace competition_summary_test
}  // namespace pyrrox::diagnostic_evaluation
