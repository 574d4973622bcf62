// The normaliser's dispatch: each key family in each mode, keys in other
// letter cases, the runtime verification rule, the walk, and the nesting bound.
#include "services/diagnostics/evidence/value_normalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/diagnostics/evidence/node_rows.h"
#include "services/diagnostics/evidence/normalizer_cases.h"
#include "services/diagnostics/evidence/route_evidence.h"
#include "services/diagnostics/evidence/row_normalizers.h"
#include "services/diagnostics/evidence/tun_alias_observation.h"

namespace pyrrox::diagnostic_evidence {
namespace value_normalizer_test {

using cases::parsed;
using json::Value;

std::vector<Value> elements(const Value& array) { return std::vector<Value>(array.begin(), array.end()); }

struct Dispatch {
    std::string key;
    std::string input;
    std::string plain;  // the result with the debug mode off
    std::string debug;  // and on
};

void expect_dispatch(const std::vector<Dispatch>& table) {
    for (const Dispatch& c : table) {
        const Value input = parsed(c.input);
        const Value before = input;
        cases::expect_same(normalize_diagnostic_value(input, c.key, false), parsed(c.plain), "default " + c.key + " " + c.input);
        cases::expect_same(normalize_diagnostic_value(input, c.key, true), parsed(c.debug), "debug " + c.key + " " + c.input);
        cases::expect_same(input, before, "the input stays as it was");
    }
}

TEST(NormalizeDiagnosticValue, EvidenceKindsInEitherModeAnyLetterCase) {
    const std::string preservation_in = R"({"checked":true,"collectionError":"C:\\x","nextHop":"192.168.1.1"})";
    const std::string preservation_out = normalize_legacy_preservation(parsed(preservation_in)).dump();
    const std::string tun_in = R"({"associationStatus":"matched","requestedAlias":"Pyrrox TUN"})";
    const std::string tun_out = normalize_tun_alias_observation(parsed(tun_in)).dump();
    std::vector<Dispatch> table;
    for (const char* key : {"legacyPreservation", "LEGACYPRESERVATION", "legacyRouteCompatibility"}) {
        table.push_back({key, preservation_in, preservation_out, preservation_out});
    }
    for (const char* key : {"tunAliasObservation", "oldTunAliasObservation", "OldTunAliasobservation"}) {
        table.push_back({key, tun_in, tun_out, tun_out});
    }
    // A blank or a non-ASCII letter selects nothing: the walk.
    const std::string walked = R"({"checked":true,"collectionError":"C:\\x","nextHop":"[REDACTED-IP]"})";
    const std::string walked_debug = R"({"checked":true,"collectionError":"C:\\x","nextHop":"192.168.1.1"})";
    for (const char* key : {"legacy preservation", " legacyPreservation", "legacyPreservatıon", "legacyPreservation\u017F"}) {
        table.push_back({key, preservation_in, walked, walked_debug});
    }
    expect_dispatch(table);
}

TEST(NormalizeDiagnosticValue, RuntimeVerification) {
    const std::string marker = cases::kMarker;
    const std::string all_null = R"({"status":null,"ownerObservation":null,"managedProcessStable":null,
        "socksTcpReachable":null,"httpTcpReachable":null,"socksProtocolReady":null,"httpProtocolReady":null,
        "elapsedMs":null,"budgetMs":null,"reason":null,"reasonPresent":false,"socksFailureClass":null,
        "httpFailureClass":null})";
    const std::string unlisted = R"({"status":"ready","reason":"listener held by C:\\other.exe","elapsedMs":-5,
        "budgetMs":1500,"socksTcpReachable":true,"pid":4242,"socksFailureClass":"Connect"})";
    const std::string unlisted_out = R"({"status":null,"ownerObservation":null,"managedProcessStable":null,
        "socksTcpReachable":true,"httpTcpReachable":null,"socksProtocolReady":null,"httpProtocolReady":null,
        "elapsedMs":null,"budgetMs":1500,"reason":null,"reasonPresent":true,"socksFailureClass":null,
        "httpFailureClass":null})";
    const std::string listed = R"({"status":"foreign-owner","ownerObservation":"foreign","managedProcessStable":false,
        "socksTcpReachable":true,"httpTcpReachable":false,"socksProtocolReady":true,"httpProtocolReady":false,
        "elapsedMs":250,"budgetMs":2.0,"reason":"foreign-listener-owner","socksFailureClass":"worker-panic",
        "httpFailureClass":"invalid-response"})";
    const std::string listed_out = R"({"status":"foreign-owner","ownerObservation":"foreign",
        "managedProcessStable":false,"socksTcpReachable":true,"httpTcpReachable":false,"socksProtocolReady":true,
        "httpProtocolReady":false,"elapsedMs":250,"budgetMs":null,"reason":"foreign-listener-owner",
        "reasonPresent":true,"socksFailureClass":"worker-panic","httpFailureClass":"invalid-response"})";
    expect_dispatch({
        {"runtimeVerification", unlisted, unlisted_out, unlisted_out},
        {"RUNTIMEverification", listed, listed_out, listed_out},
        {"runtimeVerification", "{}", all_null, all_null},
        {"runtimeVerification", R"({"reason":""})", all_null, all_null},
        {"runtimeVerification", R"({"reason":5})", all_null, all_null},
        {"runtimeVerification", "null", "null", "null"},
        {"runtimeVerification", "[{}]", marker, marker},
        {"runtimeVerification", "\"ok\"", marker, marker},
        {"runtimeVerification", "3", marker, marker},
    });
}

TEST(NormalizeDiagnosticValue, CollectionsOnlyWithTheDebugModeOff) {
    const std::string marker = cases::kMarker;
    const std::string listeners = R"([{"localAddress":"127.0.0.1","localPort":7890,"owningPid":12,"token":"abc"}])";
    const std::string listener_rows = normalize_tcp_listener_rows(elements(parsed(listeners))).dump();
    const std::string listeners_walked = R"([{"localAddress":"127.0.0.1","localPort":7890,"owningPid":12,"token":"[REDACTED]"}])";
    const std::string state = R"({"checked":true,"phase":"applied","baseNextHop":"192.168.1.1"})";
    const std::string state_summary = normalize_route_state_summary(parsed(state)).dump();
    const std::string empty_summary = normalize_route_state_summary(Value::array()).dump();
    const std::string state_walked = R"({"checked":true,"phase":"applied","baseNextHop":"192.168.1.1"})";
    expect_dispatch({
        {"tcpListeners", listeners, listener_rows, listeners_walked},
        {"TCPLISTENERS", listeners, listener_rows, listeners_walked},
        {"tcpListeners", "\"127.0.0.1:7890\"", marker, "\"127.0.0.1:7890\""},
        {"tcpListeners", R"({"localPort":7890})", marker, R"({"localPort":7890})"},
        {"tcpListeners", "5", "5", "5"},
        {"tcpListeners", "-2.5", "-2.5", "-2.5"},
        {"tcpListeners", "null", "null", "null"},
        {"tcpListeners", "false", "false", "false"},
        {"tcp Listeners", listeners, listeners_walked, listeners_walked},
        {"routeState", state, state_summary, state_walked},
        {"routeState", "[1]", empty_summary, "[1]"},
        {"routeState", "\"applied\"", marker, "\"applied\""},
        {"routeState", "7", "7", "7"},
        // DNS server lists element by element, each string under the list's key.
        {"dnsServers", R"(["8.8.8.8",["1.1.1.1"],5,null,{"a":1},"dns.example"])",
         "[\"[REDACTED-IP]\"," + marker + ",5,null," + marker + ",\"dns.example\"]",
         R"(["8.8.8.8",["1.1.1.1"],5,null,{"a":1},"dns.example"])"},
        {"SystemDnsServers", R"(["fe80::1"])", R"(["[REDACTED-IP]"])", R"(["fe80::1"])"},
        {"dnsServers", "\"8.8.8.8\"", marker, "\"8.8.8.8\""},
    });
}

TEST(NormalizeDiagnosticValue, EachCollectionKeyReachesItsRows) {
    // One element with both spellings of every field the rows read, so that
    // each row normaliser gives a row of its own.
    const Value element = parsed(R"({"pid":1,"localPort":7890,"remotePort":443,"port":53,"localNetworkCidr":"10.0.0.0/8",
        "InterfaceIndex":12,"interfaceIndex":13,"Name":"TUN","ipv4":["10.0.0.1"],"RouteMetric":5,"routeMetric":7,
        "localInterfaceIndex":3,"prefixLength":8})");
    const std::vector<Value> one{element};
    struct Family {
        std::vector<const char*> keys;
        Value rows;
    };
    const Family families[] = {
        {{"singBoxProcesses", "xrayProcesses", "legacyXrayProcesses", "managedCoreProcesses"}, normalize_process_rows(one)},
        {{"tcpListeners"}, normalize_tcp_listener_rows(one)},
        {{"tcpConnections"}, normalize_tcp_connection_rows(one)},
        {{"ports", "portObservations", "externalPortConflicts"}, normalize_port_owner_rows(one)},
        {{"localNetworkRoutes"}, normalize_local_network_route_rows(one)},
        {{"localNetworks"}, normalize_local_network_rows(one)},
        {{"tunAdapters", "externalTunAdapters"}, normalize_tun_adapter_rows(one)},
        {{"defaultRoutes", "defaultRoutesV6", "defaultRouteCandidatesV4", "defaultRouteCandidatesV6"},
         normalize_route_rows(one)},
        {{"networkAdapters", "activePhysicalAdapters", "activeVirtualAdapters"}, normalize_adapter_rows(one)},
        {{"nodes"}, normalize_node_rows(one, false)},
    };
    for (const Family& family : families) {
        for (const char* key : family.keys) {
            cases::expect_same(normalize_diagnostic_value(Value::array({element}), key, false), family.rows, key);
        }
    }
}

TEST(NormalizeDiagnosticValue, NodesInEitherMode) {
    const std::string marker = cases::kMarker;
    const std::string list = R"([{"id":"n1","url":"vless://u@h:1","serverHost":"h"}])";
    expect_dispatch({
        {"nodes", list, normalize_node_rows(elements(parsed(list)), false).dump(),
         normalize_node_rows(elements(parsed(list)), true).dump()},
        {"NODES", list, normalize_node_rows(elements(parsed(list)), false).dump(),
         normalize_node_rows(elements(parsed(list)), true).dump()},
        {"nodes", R"({"id":"n1"})", marker, marker},
        {"nodes", "\"vless://u@h:1\"", marker, marker},
        {"nodes", "true", "true", "true"},
        {"nodes", "null", "null", "null"},
        // Not the node list's key: walked.
        {"node", list, R"([{"id":"n1","url":"[REDACTED-PROXY-URL]","serverHost":"[REDACTED]"}])",
         R"([{"id":"n1","url":"[REDACTED-PROXY-URL]","serverHost":"h"}])"},
    });
}

TEST(NormalizeDiagnosticValue, TheWalkKeepsEveryKeyAndRedactsUnderEachKey) {
    expect_dispatch({
        // A top-level string goes to the leaf redaction with the empty key.
        {"", "\"10.0.0.1\"", "\"[REDACTED-IP]\"", "\"10.0.0.1\""},
        {"", "\"vless://u@h:1#x\"", "\"[REDACTED-PROXY-URL]\"", "\"[REDACTED-PROXY-URL]\""},
        // An empty key walks whatever the value; array elements keep their order.
        {"", R"([{"ip":"10.0.0.1"},{"ip":"10.0.0.2"},3])", R"([{"ip":"[REDACTED-IP]"},{"ip":"[REDACTED-IP]"},3])",
         R"([{"ip":"10.0.0.1"},{"ip":"10.0.0.2"},3])"},
        // Nested arrays pass their strings under the outer key.
        {"", R"({"ipv4":[["10.0.0.1","x"],["192.168.1.1"]]})", R"({"ipv4":[["[REDACTED-IP]","x"],["[REDACTED-IP]"]]})",
         R"({"ipv4":[["10.0.0.1","x"],["192.168.1.1"]]})"},
        // Numbers keep their kind; every key stays.
        {"details", R"({"a":5,"b":5.0,"c":-1,"d":null,"e":{},"f":[],"serverHost":"edge.example.net"})",
         R"({"a":5,"b":5.0,"c":-1,"d":null,"e":{},"f":[],"serverHost":"[REDACTED]"})",
         R"({"a":5,"b":5.0,"c":-1,"d":null,"e":{},"f":[],"serverHost":"edge.example.net"})"},
    });
    // Bytes that are no UTF-8 pass as they are, in the walk, a DNS list and a node row.
    Value raw = Value::object();
    raw["note"] = std::string("caf\xc3\x28 \xff");
    raw["dnsServers"] = Value::array({std::string("\xfe\xff")});
    raw["nodes"] = Value::array({Value::object()});
    raw["nodes"][0]["name"] = std::string("\xc0\xaf");
    for (bool debug : {false, true}) {
        const Value normalized = normalize_diagnostic_value(raw, "", debug);
        // Compared without printing: the writer refuses such bytes.
        EXPECT_TRUE(normalized["note"] == raw["note"]);
        EXPECT_TRUE(normalized["dnsServers"] == raw["dnsServers"]);
        EXPECT_TRUE(normalized["nodes"][0]["name"] == raw["nodes"][0]["name"]);
    }
    // Evidence below a walked collection is still reduced in debug mode.
    const Value nested = parsed(R"({"tcpListeners":[{"legacyPreservation":{"checked":true,"nextHop":"192.168.1.1"}}]})");
    cases::expect_same(normalize_diagnostic_value(nested, "", true)["tcpListeners"][0]["legacyPreservation"],
                       normalize_legacy_preservation(parsed(R"({"checked":true})")), "nested evidence");
}

// `n` arrays, each holding the next; the innermost holds `inner`.
Value nested_arrays(int n, Value inner) {
    Value v = std::move(inner);
    for (int i = 0; i < n; ++i) {
        Value outer = Value::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

// {"key": value} without copying the value.
Value holding(const char* key, Value value) {
    Value object = Value::object();
    object[key] = std::move(value);
    return object;
}

Value list_of(Value value) {
    Value array = Value::array();
    array.push_back(std::move(value));
    return array;
}

// `n` levels of {"nodes":[{"allows": ...}]}: each level three deep.
Value nested_node_lists(int n) {
    Value v = "vless://u@h:1";
    for (int i = 0; i < n; ++i) v = holding("nodes", list_of(holding("allows", std::move(v))));
    return v;
}

TEST(NormalizeDiagnosticValue, DeepValuesStopAtTheNestingBound) {
    const Value marker = parsed(cases::kMarker);
    // As deep as the JSON reader allows: kept whole.
    const Value allowed = nested_arrays(128, Value(1));
    EXPECT_TRUE(diagnostic_model::json_equal(normalize_diagnostic_value(allowed, "", false), allowed));
    // One deeper: the innermost array becomes the marker.
    const Value deeper = normalize_diagnostic_value(nested_arrays(129, Value(1)), "", false);
    EXPECT_TRUE(diagnostic_model::json_equal(deeper, nested_arrays(128, marker)));

    const Value deep = nested_arrays(10000, Value("10.0.0.1"));
    for (bool debug : {false, true}) {
        EXPECT_LE(cases::nesting_of(normalize_diagnostic_value(deep, "ipv4", debug)), 129);
        // The two normalisers calling each other stop there too.
        EXPECT_LE(cases::nesting_of(normalize_diagnostic_value(nested_node_lists(4000), "", debug)), 129);
        // A node's delay is copied only as deep as a result may go.
        const Value deep_delay = list_of(holding("delay", nested_arrays(10000, Value(5))));
        const Value rows = normalize_diagnostic_value(deep_delay, "nodes", debug);
        EXPECT_LE(cases::nesting_of(rows), 129);
        EXPECT_TRUE(diagnostic_model::json_equal(rows[0]["delay"], marker));
    }
    // A fixed shape that would reach past the bound is the marker.
    const Value preservation = parsed(R"({"legacyPreservation":{"entries":[{}]}})");
    for (int above = 124; above <= 128; ++above) {
        const Value result = normalize_diagnostic_value(nested_arrays(above, preservation), "", false);
        EXPECT_LE(cases::nesting_of(result), 129) << above;
    }
    // The shape at level 127 stands on three levels: kept, 129 in all.
    EXPECT_EQ(cases::nesting_of(normalize_diagnostic_value(nested_arrays(125, preservation), "", false)), 129);
}

}  // namespace value_normalizer_test
}  // namespace pyrrox::diagnostic_evidence
