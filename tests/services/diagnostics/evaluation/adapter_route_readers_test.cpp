// Snapshot errors and default routes, the app TUN, loopback and physical
// adapter tests, the positive integer and text set readers, the DoH line
// filter, and the local network routes with their interface class.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/local_network_routes.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"

namespace pyrrox::diagnostic_evaluation {
namespace adapter_route_readers_test {

using testing::clean_after_snapshot;
using testing::parsed;
using testing::varied;

// Runs each reader over tables of small JSON values, either written inline or made from one clean
// snapshot by varied, which changes the place a JSON pointer names; "-" in that position stands
// for a member taken away. Many cases turn on the spelling of a key or the kind of a value,
// because the readers accept several spellings and pass over a value of the wrong kind. indexes_of
// reduces adapters to their interfaceIndex, 0 when there is none, so that number and order are
// compared together.
std::vector<std::uint64_t> indexes_of(const std::vector<json::Value>& entries) {
    std::vector<std::uint64_t> out;
    for (const auto& e : entries) out.push_back(e.value("interfaceIndex", std::uint64_t{0}));
    return out;
}

TEST(EvaluationSnapshot, ErrorsAreAnErrorTextOrACommandError) {
    // A text under error counts even when empty, a number does not. commandErrors counts as a
    // filled array or as a single object, but not as text. A snapshot that is itself an array has
    // no such members and so no errors.
    const std::pair<json::Value, bool> cases[] = {
        {clean_after_snapshot(), false},
        {varied(clean_after_snapshot(), "/error", R"("")"), true},
        {varied(clean_after_snapshot(), "/error", "5"), false},
        {varied(clean_after_snapshot(), "/commandErrors", R"([{"command":"GetIpForwardTable2"}])"), true},
        {varied(clean_after_snapshot(), "/commandErrors", R"({"command":"GetIpForwardTable2"})"), true},
        {varied(clean_after_snapshot(), "/commandErrors", R"("failed")"), false},
        {parsed(R"(["error"])"), false},
    };
    for (const auto& [snapshot, expected] : cases) EXPECT_EQ(snapshot_has_errors(snapshot), expected) << snapshot.dump();
}

TEST(EvaluationSnapshot, DefaultRoutesAreLackingWithoutAnItem) {
    // A single object is taken as a list of one, so it is not lacking, while text in its place is
    // no route. The two families are judged apart, and a snapshot that is a plain number lacks
    // both.
    const std::tuple<json::Value, bool, bool> cases[] = {
        {clean_after_snapshot(), false, false},
        {varied(clean_after_snapshot(), "/defaultRoutes", "[]"), true, false},
        {varied(clean_after_snapshot(), "/defaultRoutes", R"({"interfaceIndex":12})"), false, false},
        {varied(clean_after_snapshot(), "/defaultRoutes", R"("0.0.0.0/0")"), true, false},
        {varied(clean_after_snapshot(), "/defaultRoutesV6", "-"), false, true},
        {parsed("7"), true, true},
    };
    for (const auto& [snapshot, v4, v6] : cases) {
        EXPECT_EQ(lacks_ipv4_default_routes(snapshot), v4) << snapshot.dump();
        EXPECT_EQ(lacks_ipv6_default_routes(snapshot), v6) << snapshot.dump();
    }
}

TEST(EvaluationAdapters, TheAppTunAdapterIsFlaggedOrNamed) {
    // A true flag is enough, but a false one is not final: the name "Pyrrox TUN 2" still counts,
    // with its letter case respected. The first name that is a text decides, so "Ethernet" hides
    // an alias that would match, and the description is not consulted.
    const std::pair<const char*, bool> cases[] = {
        {R"({"isPyrroxTun":true,"Name":"Ethernet"})", true},
        {R"({"isPyrroxTun":false,"Name":"Pyrrox TUN 2"})", true},
        {R"({"isPyrroxTun":false,"Name":"pyrrox TUN 2"})", false},
        {R"({"isPyrroxTun":"true","interfaceAlias":"Pyrrox TUN"})", true},
        {R"({"name":"Ethernet","interfaceAlias":"Pyrrox TUN"})", false},
        {R"({"InterfaceDescription":"Pyrrox TUN"})", false},
        {R"("Pyrrox TUN")", false},
    };
    for (const auto& [adapter, expected] : cases) EXPECT_EQ(is_app_tun_adapter(parsed(adapter)), expected) << adapter;
}

TEST(EvaluationAdapters, LoopbackIsDecidedByTheTypesBeforeAnyName) {
    // Either type can say yes, ifType 24 or accessType 1. If an integer type was read and neither
    // says yes, names no longer count: ifType 6 with a loopback description is false. The text
    // "24" is not read as a type, so IfType or a name decides instead. Of the names the first text
    // is tested, ignoring case but not a leading space, so "Ethernet" hides a loopback
    // description.
    const std::pair<const char*, bool> cases[] = {
        {R"({"ifType":24})", true},
        {R"({"ifType":6,"InterfaceDescription":"Software Loopback Interface 1"})", false},
        {R"({"ifType":6,"accessType":1})", true},
        {R"({"ifType":6,"accessType":2,"Name":"Loopback Pseudo-Interface 1"})", false},
        {R"({"ifType":"24","IfType":24})", true},
        {R"({"ifType":"24","Name":"Loopback Pseudo-Interface 1"})", true},
        {R"({"ifType":"24","Name":"Ethernet"})", false},
        {R"({"accessType":1,"Name":"Ethernet"})", true},
        {R"({"AccessType":2,"Name":"Loopback Pseudo-Interface 1"})", false},
        {R"({"Name":"Ethernet","InterfaceDescription":"SOFTWARE LOOPBACK INTERFACE 1"})", false},
        {R"({"interfaceDescription":"SOFTWARE LOOPBACK INTERFACE 1"})", true},
        {R"({"name":" Loopback Pseudo-Interface 1"})", false},
        {R"({"ifType":24.0,"accessType":-1})", false},
        {R"({})", false},
    };
    for (const auto& [adapter, expected] : cases) EXPECT_EQ(is_loopback_adapter(parsed(adapter)), expected) << adapter;
}

TEST(EvaluationAdapters, ActivePhysicalAdaptersAreTheListedOnesElseFilteredFromAllAdapters) {
    // Emptying the list forces the second path, the filter over networkAdapters. That array holds
    // the loopback with index 1, the Ethernet adapter with 12 and the app TUN with 30, at
    // positions 0, 1 and 2.
    const json::Value fallback = varied(clean_after_snapshot(), "/activePhysicalAdapters", "[]");
    // Listed adapters are taken as they are: 40 stays although its status is Down. The filter
    // wants the status up in any letter case but untrimmed, so "Up " drops adapter 12, and a
    // number there passes on to the next spelling. For the loopback it reads accessType in that
    // spelling alone. Clearing the app TUN's flag does not bring 30 back until isVirtual is false
    // as well.
    const std::pair<json::Value, std::vector<std::uint64_t>> cases[] = {
        {clean_after_snapshot(), {12}},
        {varied(clean_after_snapshot(), "/activePhysicalAdapters", R"({"interfaceIndex":40,"status":"Down"})"), {40}},
        {fallback, {12}},  // the loopback's "accessType" is 1
        {varied(fallback, "/networkAdapters/0/accessType", "-"), {1, 12}},  // its type 24 is not read here
        {varied(varied(fallback, "/networkAdapters/0/accessType", "-"), "/networkAdapters/0/AccessType", "1"), {1, 12}},
        {varied(fallback, "/networkAdapters/1/status", R"("UP")"), {12}},
        {varied(fallback, "/networkAdapters/1/status", R"("Up ")"), {}},
        {varied(varied(fallback, "/networkAdapters/1/status", "5"), "/networkAdapters/1/Status", R"("up")"), {12}},
        {varied(fallback, "/networkAdapters/1/isVirtual", "true"), {}},
        {varied(fallback, "/networkAdapters/2/isPyrroxTun", "false"), {12}},
        {varied(varied(fallback, "/networkAdapters/2/isPyrroxTun", "false"), "/networkAdapters/2/isVirtual", "false"),
         {12, 30}},
        {parsed("[]"), {}},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(indexes_of(collect_active_physical_adapters(snapshot)), expected) << snapshot.dump();
    }
}

TEST(EvaluationReaders, TheFirstPositiveIntegerFieldReadsIntegersAndPlainDecimalText) {
    // A field that does not give a positive integer is skipped, not final: mtu 0 leads on to "
    // +1400 ", which is trimmed, may carry one plus sign and gives 1400. The text
    // 18446744073709551616 is one above the 64-bit maximum, so the next field's
    // 18446744073709551615 is taken. 1400.0 is a decimal and not an integer, whatever its value.
    // Trimming also covers the no-break space and the em space.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {R"({"mtu":0,"Mtu":" +1400 "})", 1400},
        {R"({"mtu":1400,"Mtu":9000})", 1400},
        {R"({"mtu":"-5"})", std::nullopt},
        {R"({"mtu":"1e3"})", std::nullopt},
        {R"({"mtu":1400.5,"Mtu":1280})", 1280},
        {R"({"mtu":1400.0})", std::nullopt},
        {R"({"mtu":"18446744073709551616","Mtu":"18446744073709551615"})", 18446744073709551615ULL},
        {R"({"mtu":18446744073709551616})", std::nullopt},
        {R"({"mtu":"+","Mtu":"++1"})", std::nullopt},
        {R"({"mtu":-1400,"Mtu":"0"})", std::nullopt},
        {R"({"mtu":"\u00a01500\u2003"})", 1500},
        {R"({"mtu":true})", std::nullopt},
        {R"([{"mtu":1400}])", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(first_positive_integer_field(parsed(value), {"mtu", "Mtu"}), expected) << value;
    }
}

TEST(EvaluationReaders, TheNonBlankTextSetKeepsTextsUntrimmedSortedOnce) {
    // Blank means white space alone: the ideographic space U+3000 counts as such, the zero width
    // space U+200B does not. " b" and "b" stay two entries, while the second "b" is dropped. The
    // order is by bytes, which puts the leading space first and U+200B, starting with 0xE2 in
    // UTF-8, last.
    EXPECT_EQ(collect_nonblank_string_set({"b", "   ", "", " b", "a", "b", "\u3000", "\u200b"}),
              (std::vector<std::string>{" b", "a", "b", "\u200b"}));
}

TEST(EvaluationReaders, DohLinesHoldAppDnsAndAQueryMarkerInAnyCase) {
    // The last three lines each miss one half: a marker without the component, the component with
    // plain UDP, and a component broken by a space. The first two are kept in their order and
    // original case.
    const std::vector<std::string> lines{
        "ERROR APP/DNS: exchange DOH//resolver.example failed",
        "app/dns: https://resolver.example/dns-query answered",
        "dns-query without the component",
        "app/dns: udp://8.8.8.8 timeout",
        "app/dn s doh//",
    };
    EXPECT_EQ(collect_app_doh_lines(lines), (std::vector<std::string>{lines[0], lines[1]}));
}

TEST(EvaluationLocalRoutes, RoutesOfANetworkMatchItsCidrOfEqualLengthIgnoringCase) {
    // Near misses for a comparison that ignores letter case and nothing else. Route 1 ends in a
    // space and is found just by a query with the same space, route 5 is one character short of
    // /24, and route 3 has a number under the first spelling, so its second spelling decides.
    const json::Value snapshot = parsed(R"({"localNetworkRoutes":[
        {"id":1,"localNetworkCidr":"192.168.1.0/24 "},
        {"id":2,"localNetworkCidr":"FD00:ABCD::/64"},
        {"id":3,"localNetworkCidr":5,"LocalNetworkCidr":"192.168.1.0/24"},
        {"id":4,"LocalNetworkCidr":"192.168.1.0/24"},
        {"id":5,"localNetworkCidr":"192.168.1.0/2"}]})");
    // Keeps the order in which the routes came back, so the expectations below fix that too.
    auto ids = [](const std::vector<json::Value>& routes) {
        std::vector<int> out;
        for (const auto& r : routes) out.push_back(r["id"].get<int>());
        return out;
    };
    EXPECT_EQ(ids(find_local_network_routes(snapshot, "192.168.1.0/24")), (std::vector<int>{3, 4}));
    EXPECT_EQ(ids(find_local_network_routes(snapshot, "192.168.1.0/24 ")), (std::vector<int>{1}));
    EXPECT_EQ(ids(find_local_network_routes(snapshot, "fd00:abcd::/64")), (std::vector<int>{2}));
    EXPECT_TRUE(find_local_network_routes(parsed("[]"), "192.168.1.0/24").empty());
}

TEST(EvaluationLocalRoutes, TheSelectedRouteIsEffectiveFirstThenExact) {
    auto routes = [](const char* list) { return parsed(std::string(R"({"localNetworkRoutes":)") + list + "}"); };
    // An effective route beats an exact one listed before it, so the second case gives 2. In the
    // third, the false under the first spelling settles route 1 and its second spelling is not
    // consulted, which leaves the exact route 2. The text "true" is no flag, and a matching
    // network without a flag selects nothing. Of two effective routes the first wins.
    const std::pair<json::Value, std::optional<int>> cases[] = {
        {clean_after_snapshot(), std::nullopt},  // the clean route serves 192.168.1.0/24, not this network
        {routes(R"([{"id":1,"localNetworkCidr":"10.0.0.0/8","isExactLocalNetworkRoute":true},
                    {"id":2,"localNetworkCidr":"10.0.0.0/8","IsEffectiveForLocalAddress":true}])"), 2},
        {routes(R"([{"id":1,"localNetworkCidr":"10.0.0.0/8","isEffectiveForLocalAddress":false,
                     "IsEffectiveForLocalAddress":true},
                    {"id":2,"localNetworkCidr":"10.0.0.0/8","IsExactLocalNetworkRoute":true}])"), 2},
        {routes(R"([{"id":1,"localNetworkCidr":"10.0.0.0/8","isExactLocalNetworkRoute":"true"}])"), std::nullopt},
        {routes(R"([{"id":1,"localNetworkCidr":"10.0.0.0/8","isEffectiveForLocalAddress":true},
                    {"id":2,"localNetworkCidr":"10.0.0.0/8","isEffectiveForLocalAddress":true}])"), 1},
    };
    for (const auto& [snapshot, expected] : cases) {
        auto selected = select_local_network_route(snapshot, "10.0.0.0/8");
        EXPECT_EQ(selected ? std::optional<int>((*selected)["id"].get<int>()) : std::nullopt, expected)
            << snapshot.dump();
    }
    // Compares the whole entry, so the route must come back unchanged and not just with the right
    // id.
    EXPECT_EQ(select_local_network_route(clean_after_snapshot(), "192.168.1.0/24"),
              clean_after_snapshot()["localNetworkRoutes"][0]);
}

TEST(EvaluationLocalRoutes, TheRouteInterfaceClassFollowsItsPrecedence) {
    const json::Value route = clean_after_snapshot()["localNetworkRoutes"][0];
    // Alias and flag disagree here, which shows which of the two is followed.
    const json::Value tun_alias = varied(route, "/routeInterfaceAlias", R"("Pyrrox TUN")");
    // The TUN and virtual cases win although the route is also flagged as active physical. A false
    // TUN flag ends the TUN question, unlike in is_app_tun_adapter, where the name still counts;
    // the alias is read once the flag is gone in both spellings. No route at all is "missing",
    // while an entry that is not an object, or whose physical flag is the text "true", is
    // "unknown".
    const std::pair<std::optional<json::Value>, std::string> cases[] = {
        {std::nullopt, "missing"},
        {route, "physical"},
        {tun_alias, "physical"},  // the flag false: the alias is not looked at
        {varied(tun_alias, "/routeInterfaceIsPyrroxTun", "-"), "pyrroxTun"},
        {varied(varied(route, "/routeInterfaceIsPyrroxTun", "-"), "/RouteInterfaceIsPyrroxTun", "true"), "pyrroxTun"},
        {varied(varied(tun_alias, "/routeInterfaceIsPyrroxTun", "-"), "/routeInterfaceAlias", R"("pyrrox TUN")"),
         "physical"},
        {varied(varied(route, "/routeInterfaceIsPyrroxTun", "-"), "/RouteInterfaceAlias", R"("Pyrrox TUN 3")"),
         "physical"},  // "routeInterfaceAlias" is the first text
        {varied(route, "/routeInterfaceIsVirtual", "true"), "otherVirtual"},
        {varied(route, "/routeInterfaceIsActivePhysical", "false"), "unknown"},
        {varied(varied(route, "/routeInterfaceIsActivePhysical", "-"), "/RouteInterfaceIsActivePhysical", "true"),
         "physical"},
        {varied(route, "/routeInterfaceIsActivePhysical", R"("true")"), "unknown"},
        {parsed("[1]"), "unknown"},
    };
    for (const auto& [entry, expected] : cases) {
        EXPECT_EQ(classify_route_interface(entry), expected) << (entry ? entry->dump() : "none");
    }
}

}  // namespace adapter_route_readers_test
}  // namespace pyrrox::diagnostic_evaluation
