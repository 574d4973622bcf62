// The shared entry readings (app TUN name, interface index, paired flags) and
// the app TUN, public IP and route readers built on them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"

namespace pyrrox::diagnostic_evaluation {
namespace tun_route_readers_test {

using testing::clean_after_snapshot;
using testing::parsed;
using testing::varied;

// The match is case-sensitive and tied to the start of the name: "Pyrrox" and a space come first,
// and "TUN" follows as a later word, with other words allowed between them and any suffix after.
// "PyrroxTUN" fails for want of the space, and "My Pyrrox TUN" because the product word is not at
// the front.
TEST(EvaluationEntries, TheAppTunNameIsTheProductWordThenTunByteForByte) {
    const std::pair<const char*, bool> cases[] = {
        {"Pyrrox TUN", true},           {"Pyrrox TUN 2", true},  {"Pyrrox Something TUN", true},
        {"Pyrrox TUN-013000-4242", true}, {"pyrrox TUN", false}, {"PyrroxTUN", false},
        {"My Pyrrox TUN", false},       {"Pyrrox tun", false},   {"Wintun Userspace Tunnel", false},
        {"Pyrrox", false},              {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_app_tun_name(name), expected) << name;
}

// Keys are tried in the order InterfaceIndex, interfaceIndex, ifIndex. An unusable value does not
// end the search, it only passes the turn on: null and true are skipped until ifIndex gives 3,
// while 5, 6 and 7 together give 5.
TEST(EvaluationEntries, TheInterfaceIndexIsTheFirstKeyHoldingANonNegativeInteger) {
    // 7.0 is a floating-point number in JSON, so the next key's 8 is taken. 18446744073709551615
    // is the largest 64-bit value and is kept; one more no longer fits and gives nothing. Zero
    // counts as an index here, although the up-adapter check later refuses it.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {R"({"InterfaceIndex":"7","ifIndex":7})", 7},
        {R"({"InterfaceIndex":-1})", std::nullopt},
        {R"({"InterfaceIndex":7.0,"interfaceIndex":8})", 8},
        {R"({"InterfaceIndex":null,"interfaceIndex":true,"ifIndex":3})", 3},
        {R"({"InterfaceIndex":5,"interfaceIndex":6,"ifIndex":7})", 5},
        {R"({"ifIndex":18446744073709551615})", 18446744073709551615ULL},
        {R"({"ifIndex":18446744073709551616})", std::nullopt},
        {R"({"interfaceIndex":0})", 0},
        {R"([{"ifIndex":3}])", std::nullopt},
    };
    for (const auto& [entry, expected] : cases) EXPECT_EQ(read_interface_index(parsed(entry)), expected) << entry;
}

// A camelCase false is an answer and hides a PascalCase true. Only a value that is not a boolean,
// such as the text "true" or the number 1, lets the second key speak.
TEST(EvaluationEntries, APairedFlagIsTheCamelCaseBooleanElseThePascalCaseOne) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {R"({"isExact":true})", true},
        {R"({"isExact":false,"IsExact":true})", false},
        {R"({"isExact":"true","IsExact":true})", true},
        {R"({"IsExact":false})", false},
        {R"({"isExact":1,"IsExact":null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [entry, expected] : cases) {
        EXPECT_EQ(read_paired_flag(parsed(entry), "isExact", "IsExact"), expected) << entry;
        // The second reader must agree with the first with "no answer" folded into false, so its
        // callers cannot tell a missing flag from a false one.
        EXPECT_EQ(paired_flag_is_true(parsed(entry), "isExact", "IsExact"), expected.value_or(false)) << entry;
    }
}

// Each matching adapter adds one index, and repeats are kept. In the three-adapter row the first
// has a text "30" and falls through to ifIndex 31, the second has only -4 and drops out, and the
// third adds 31 again, giving {31, 31}.
TEST(EvaluationTunRoutes, TheAppTunIndexesComeFromNamedTunAdaptersInOrder) {
    // A lone object is read as a list of one, but a bare text is not. Adding Name "Ethernet"
    // beside the existing name hides the app's adapter, because the PascalCase key is read first.
    const std::pair<json::Value, std::vector<std::uint64_t>> cases[] = {
        {clean_after_snapshot(), {30}},
        {varied(clean_after_snapshot(), "/tunAdapters", R"({"name":"Pyrrox TUN","ifIndex":30})"), {30}},
        {varied(clean_after_snapshot(), "/tunAdapters/0/name", R"("pyrrox TUN")"), {}},
        {varied(clean_after_snapshot(), "/tunAdapters/0/Name", R"("Ethernet")"), {}},
        {varied(clean_after_snapshot(), "/tunAdapters/0/interfaceIndex", R"("30")"), {}},
        {varied(clean_after_snapshot(), "/tunAdapters",
                R"([{"name":"Pyrrox TUN","InterfaceIndex":"30","ifIndex":31},{"name":"Pyrrox TUN 2","ifIndex":-4},
                    {"Name":"Pyrrox TUN","interfaceIndex":31}])"),
         {31, 31}},
        {varied(clean_after_snapshot(), "/tunAdapters", R"("Pyrrox TUN")"), {}},
        {parsed(R"([{"tunAdapters":[{"name":"Pyrrox TUN","interfaceIndex":30}]}])"), {}},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(collect_app_tun_interface_indexes(snapshot), expected) << snapshot.dump();
    }
}

// Either sign is enough: an "Ethernet" alias still counts when the index is 30 and 30 is listed.
// For the alias the PascalCase key wins if it holds text, so "Ethernet" there hides "Pyrrox TUN"
// in the camelCase key, while the number 5 does not.
TEST(EvaluationTunRoutes, ARouteUsesTheAppTunByItsAliasOrItsIndex) {
    // Rows that pass an empty list instead of this one leave the alias as the only possible match.
    const std::vector<std::uint64_t> tun{30};
    const std::tuple<const char*, std::vector<std::uint64_t>, bool> cases[] = {
        {R"({"interfaceAlias":"Ethernet","interfaceIndex":30})", tun, true},
        {R"({"interfaceAlias":"Ethernet","interfaceIndex":30})", {}, false},
        {R"({"interfaceAlias":"Pyrrox TUN"})", {}, true},
        {R"({"InterfaceAlias":5,"interfaceAlias":"Pyrrox TUN 2"})", {}, true},
        {R"({"InterfaceAlias":"Ethernet","interfaceAlias":"Pyrrox TUN"})", {}, false},
        {R"({"interfaceIndex":"30"})", tun, false},
        {R"({})", tun, false},
        {R"(30)", tun, false},
    };
    for (const auto& [route, indexes, expected] : cases) {
        EXPECT_EQ(route_uses_app_tun(parsed(route), indexes), expected) << route;
    }
}

// The status is compared without regard to case but is not trimmed, so "oK" passes and "ok "
// fails. The address is trimmed, Unicode spaces included, then parsed and written back in its
// shortest form.
TEST(EvaluationTunRoutes, APublicIpProbeGivesItsAddressInCanonicalForm) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"status":"OK","ip":" 2001:0DB8:0000:0000:0000:0000:0000:0001 "})", "2001:db8::1"},
        {R"({"status":"oK","ip":"203.0.113.7"})", "203.0.113.7"},
        {R"({"status":"ok","ip":"\u00a0203.0.113.7\u3000"})", "203.0.113.7"},
        {R"({"status":"ok","ip":"::FFFF:CB00:7107"})", "::ffff:203.0.113.7"},
        {R"({"status":"ok ","ip":"203.0.113.7"})", std::nullopt},
        {R"({"status":"okay","ip":"203.0.113.7"})", std::nullopt},
        {R"({"status":"limited","ip":"203.0.113.7"})", std::nullopt},
        {R"({"status":"ok","ip":"203.000.113.7"})", std::nullopt},
        {R"({"status":"ok","ip":"[2001:db8::1]"})", std::nullopt},
        {R"({"status":"ok","ip":"fe80::1%3"})", std::nullopt},
        {R"({"status":"ok","ip":3405803783})", std::nullopt},
        {R"({"status":"ok"})", std::nullopt},
        {R"(["ok","203.0.113.7"])", std::nullopt},
    };
    for (const auto& [probe, expected] : cases) EXPECT_EQ(public_ip_from_probe(parsed(probe)), expected) << probe;
}

// Routes are ranked by routeMetric plus interfaceMetric, and a tie goes to the one listed first:
// 5+5 against 0+10 keeps "a", while 4+5 gives "b".
TEST(EvaluationTunRoutes, TheLowestMetricRouteIsTheEarliestOfTheSmallestSum) {
    // An empty result becomes "none" and a winner without an id becomes "?", so one string
    // comparison covers every row.
    auto ids = [](std::optional<json::Value> route) { return route ? route->value("id", "?") : std::string("none"); };
    // If a missing metric were zero, the row without metrics would tie with "b" and win by
    // position, so it has to weigh more. In the huge row both sums are one past the 64-bit
    // maximum, whichever metric is the large one, and the tie again goes to "a".
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"id":"a","routeMetric":5,"interfaceMetric":5},{"id":"b","RouteMetric":0,"InterfaceMetric":10}])", "a"},
        {R"([{"id":"a","routeMetric":5,"interfaceMetric":5},{"id":"b","routeMetric":4,"interfaceMetric":5}])", "b"},
        {R"([{"id":"a"},{"id":"b","routeMetric":0}])", "b"},
        {R"([{"id":"a","routeMetric":18446744073709551615,"interfaceMetric":1},
             {"id":"b","routeMetric":1,"interfaceMetric":18446744073709551615}])", "a"},
        {R"([])", "none"},
    };
    for (const auto& [routes, expected] : cases) {
        // The parsed list needs a name because begin and end must come from the same living object
        // while the vector is filled.
        const json::Value list = parsed(routes);
        EXPECT_EQ(ids(select_lowest_metric_route(std::vector<json::Value>(list.begin(), list.end()))), expected)
            << routes;
    }
}

// The TUN indexes come from the same snapshot as the routes. Index 30 therefore marks a TUN route
// only while the adapter holding it bears the app's name: rename that adapter to "pyrrox TUN" and
// the same route counts as non-TUN. No routes at all means false.
TEST(EvaluationTunRoutes, ANonTunIpv6DefaultRouteIsOneTheAppTunDoesNotCarry) {
    const std::pair<json::Value, bool> cases[] = {
        {clean_after_snapshot(), true},
        {varied(clean_after_snapshot(), "/defaultRoutesV6/0/interfaceIndex", "30"), false},
        {varied(varied(clean_after_snapshot(), "/defaultRoutesV6/0/interfaceIndex", "-"),
                "/defaultRoutesV6/0/interfaceAlias", R"("Pyrrox TUN")"),
         false},
        {varied(varied(clean_after_snapshot(), "/defaultRoutesV6/0/interfaceIndex", "30"), "/tunAdapters/0/name",
                R"("pyrrox TUN")"),
         true},
        {varied(clean_after_snapshot(), "/defaultRoutesV6", "-"), false},
        {varied(clean_after_snapshot(), "/defaultRoutesV6", "[]"), false},
        {varied(clean_after_snapshot(), "/defaultRoutesV6", R"({"interfaceIndex":12})"), true},
        {parsed("null"), false},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(has_non_tun_ipv6_default_route(snapshot), expected) << snapshot.dump();
    }
}

// An empty source is still text and comes back empty. "unknown" is kept for a source that is not
// text or cannot be read, so callers must not take an empty result for it.
TEST(EvaluationTunRoutes, TheSourceIsAnyTextElseUnknown) {
    const std::pair<json::Value, std::string> cases[] = {
        {clean_after_snapshot(), "nativeWindowsApi"},
        {varied(clean_after_snapshot(), "/source", R"("")"), ""},
        {varied(clean_after_snapshot(), "/source", "5"), "unknown"},
        {varied(clean_after_snapshot(), "/source", "-"), "unknown"},
        {parsed(R"(["nativeWindowsApi"])"), "unknown"},
    };
    for (const auto& [snapshot, expected] : cases) EXPECT_EQ(snapshot_source_or_unknown(snapshot), expected);
}

}  // namespace tun_route_readers_test
}  // namespace pyrrox::diagnostic_evaluation
