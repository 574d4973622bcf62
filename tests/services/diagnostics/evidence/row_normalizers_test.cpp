// The nine row normalisers, one table per kind: element in, the row's fields
// out, every row with exactly its kind's keys.
#include "services/diagnostics/evidence/row_normalizers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/diagnostics/evidence/normalizer_cases.h"

namespace pyrrox::diagnostic_evidence {
namespace row_normalizers_test {

using cases::parsed;
using json::Value;

using RowNormalizer = std::function<Value(Elements)>;

// Fields may name just the members a case is about. The others are checked for presence through
// the key set, not for their values.
struct RowCase {
    const char* element;
    const char* fields;  // the fields to check, as a JSON object
};

// Every case as a one-element list, its row checked against `fields` and
// against the key set of the row for null; a list of all the cases' elements
// gives their rows in order.
void expect_rows(const RowNormalizer& normalize, const char* defaults_row, const std::vector<RowCase>& table) {
    // Only the keys of the default row matter in this function; expect_defaults is the one that
    // compares its values.
    const Value shape = parsed(defaults_row);
    std::vector<Value> all;
    std::vector<Value> rows;
    for (const RowCase& c : table) {
        const std::vector<Value> one{parsed(c.element)};
        const Value result = normalize(one);
        // The size is asserted before result[0] is read. Because the ASSERT sits in a helper,
        // failing it leaves expect_rows without the whole-list check, while the calling test goes
        // on with its next statement.
        ASSERT_TRUE(result.is_array() && result.size() == 1) << c.element << " gave " << result.dump();
        cases::expect_fields(result[0], shape, parsed(c.fields), c.element);
        // The element and the row it gave are collected side by side, so the lists stay aligned
        // for the comparison after the loop.
        all.push_back(one[0]);
        rows.push_back(result[0]);
    }
    // Running all the elements in one call shows that a row depends on its own element alone.
    // State carried from one element to the next, a dropped row or a changed order would make this
    // differ from the rows gathered one by one.
    const Value together = normalize(all);
    cases::expect_same(together, Value(rows), "the whole list, in order");
    // No elements must give an empty array, not null.
    EXPECT_EQ(normalize({}), Value::array());
}

// For the kinds whose non-object elements still produce a row. The comparison is of the whole
// value, so it pins each default and its kind, where expect_rows looks at the keys and the named
// fields.
void expect_defaults(const RowNormalizer& normalize, const char* defaults_row) {
    // The last element is itself an array. It counts as one unusable element and is not flattened
    // into two.
    for (const char* element : {"null", "5", "-1", "2.5", "\"text\"", "true", "[1,2]"}) {
        const std::vector<Value> one{parsed(element)};
        cases::expect_same(normalize(one)[0], parsed(defaults_row), element);
    }
}

// Process rows read camelCase keys only and reduce what identifies a process to flags and counts.
TEST(RowNormalizers, Processes) {
    // The two counts start at 0 and not null, so a missing list and an empty one look the same in
    // the row.
    const char* defaults = R"({"pidPresent":false,"stillActive":false,"executablePathPresent":false,
        "processCreationTimePresent":false,"tcpListenerCount":0,"tcpConnectionCount":0,"kernelKind":null})";
    expect_defaults(normalize_process_rows, defaults);
    // Two notions of presence are at work: pid and processCreationTime count as present even when
    // null, while executablePath has to be a string, though "" will do. The flag stillActive must
    // be a real boolean, so "true" gives false. Connection lists count every element, so
    // [1,{},null] is 3; a single object is 1, and a string or number is 0.
    expect_rows(normalize_process_rows, defaults,
                {
                    {R"({"pid":null,"processCreationTime":null,"executablePath":""})",
                     R"({"pidPresent":true,"processCreationTimePresent":true,"executablePathPresent":true})"},
                    {R"({"pid":4242,"executablePath":5,"stillActive":"true","kernelKind":7})",
                     R"({"pidPresent":true,"executablePathPresent":false,"stillActive":false,"kernelKind":null})"},
                    {R"({"Pid":1,"ExecutablePath":"C:\\sing-box.exe","StillActive":true,"stillActive":true,
                         "kernelKind":"sing-box"})",
                     R"({"pidPresent":false,"executablePathPresent":false,"stillActive":true,"kernelKind":"sing-box"})"},
                    {R"({"tcpListeners":{"localPort":1},"tcpConnections":[1,{},null]})",
                     R"({"tcpListenerCount":1,"tcpConnectionCount":3})"},
                    {R"({"tcpListeners":"7890","tcpConnections":3})", R"({"tcpListenerCount":0,"tcpConnectionCount":0})"},
                });
}

// Both kinds accept either spelling of a key. The first spelling holding a usable value wins, so a
// value of the wrong kind falls through to the other spelling instead of ending the search.
TEST(RowNormalizers, TcpListenersAndConnections) {
    // The address and the owner are reported only as flags; the port is the one value that is
    // passed on.
    const char* listener = R"({"localAddressPresent":false,"localPort":null,"owningPidPresent":false})";
    expect_defaults(normalize_tcp_listener_rows, listener);
    // Ports must be non-negative integers: "7890" gives null, and -1 gives way to LocalPort 7890.
    // No upper bound applies, since 18446744073709551615 is kept. An owner of 0 is present but -1
    // is not, and 2.0 yields to OwningPid 9. An address needs to be a string, and an empty one
    // counts.
    expect_rows(normalize_tcp_listener_rows, listener,
                {
                    {R"({"localAddress":"127.0.0.1","localPort":"7890","owningPid":0})",
                     R"({"localAddressPresent":true,"localPort":null,"owningPidPresent":true})"},
                    {R"({"LocalAddress":"","localPort":-1,"LocalPort":7890,"owningPid":-1})",
                     R"({"localAddressPresent":true,"localPort":7890,"owningPidPresent":false})"},
                    // camelCase first; a wrong kind never wins.
                    {R"({"localPort":1,"LocalPort":2,"owningPid":2.0,"OwningPid":9})",
                     R"({"localPort":1,"owningPidPresent":true})"},
                    {R"({"localAddress":5,"localPort":18446744073709551615})",
                     R"({"localAddressPresent":false,"localPort":18446744073709551615})"},
                });
    const char* connection = R"({"remoteAddressPresent":false,"remotePort":null,"state":null})";
    expect_defaults(normalize_tcp_connection_rows, connection);
    // The state is taken only as a number: "ESTABLISHED" alone gives null, and next to State 5 it
    // gives 5. When both spellings are usable, as with 4 and 5, the camelCase one is kept.
    expect_rows(normalize_tcp_connection_rows, connection,
                {
                    {R"({"remoteAddress":"203.0.113.9","remotePort":443,"state":"ESTABLISHED"})",
                     R"({"remoteAddressPresent":true,"remotePort":443,"state":null})"},
                    {R"({"state":"ESTABLISHED","State":5,"RemotePort":2.0})", R"({"state":5,"remotePort":null})"},
                    {R"({"state":4,"State":5,"RemoteAddress":null})", R"({"state":4,"remoteAddressPresent":false})"},
                });
}

// Owner process ids never reach the row; each list is reduced to its length.
TEST(RowNormalizers, PortOwners) {
    const char* defaults = R"({"port":null,"kind":null,"listening":false,"pyrroxOwned":false,"ownerCount":0,
        "pyrroxOwnerCount":0,"currentCoreOwnerCount":0,"legacyCoreOwnerCount":0,"unknownOwnerCount":0})";
    expect_defaults(normalize_port_owner_rows, defaults);
    // Lists are counted as in the process rows: three ids give 3, a lone object 1, an empty list
    // 0, the string "12" 0, and [null] 1. Unlike the listener rows, there is no second spelling to
    // fall back on, so port -5 gives null even though Port holds 1.
    expect_rows(normalize_port_owner_rows, defaults,
                {
                    {R"({"port":7890,"kind":"mixed","listening":true,"pyrroxOwned":true,"ownerPids":[11,12,13],
                         "pyrroxOwnerPids":{"pid":11},"currentCoreOwnerPids":[],"legacyCoreOwnerPids":"12",
                         "unknownOwnerPids":[null]})",
                     R"({"port":7890,"kind":"mixed","listening":true,"pyrroxOwned":true,"ownerCount":3,
                         "pyrroxOwnerCount":1,"currentCoreOwnerCount":0,"legacyCoreOwnerCount":0,"unknownOwnerCount":1})"},
                    // One key each, read exactly.
                    {R"({"Port":1,"Kind":"http","Listening":true,"port":-5,"kind":3})",
                     R"({"port":null,"kind":null,"listening":false})"},
                });
}

// Addresses, CIDRs, aliases and next hops become flags, while indexes, metrics and the prefix
// length keep their values.
TEST(RowNormalizers, LocalNetworkRoutesReadCamelCaseFirst) {
    const char* defaults = R"({"localNetworkCidrPresent":false,"localInterfaceIndex":null,
        "localInterfaceAliasPresent":false,"localIpv4Present":false,"destinationCidrPresent":false,
        "destinationPrefixLength":null,"routeInterfaceIndex":null,"routeInterfaceAliasPresent":false,
        "nextHopPresent":false,"routeMetric":null,"interfaceMetric":null,"routeInterfaceIsPyrroxTun":false,
        "routeInterfaceIsVirtual":false,"routeInterfaceIsActivePhysical":false,"isExactLocalNetworkRoute":false,
        "isEffectiveForLocalAddress":false})";
    expect_defaults(normalize_local_network_route_rows, defaults);
    // With both spellings usable, routeMetric 7 beats RouteMetric 5. With the camelCase one
    // unusable, as in interfaceMetric "2" or isExactLocalNetworkRoute "yes", the PascalCase value
    // 1 or true is taken. An empty NextHop still counts as present.
    expect_rows(normalize_local_network_route_rows, defaults,
                {
                    {R"({"localNetworkCidr":"192.168.1.0/24","localInterfaceIndex":12,"localInterfaceAlias":"Ethernet",
                         "localIpv4":"192.168.1.23","destinationCidr":"192.168.1.0/24","destinationPrefixLength":24,
                         "routeInterfaceIndex":12,"routeInterfaceAlias":"Ethernet","nextHop":"0.0.0.0",
                         "routeMetric":256,"interfaceMetric":25,"routeInterfaceIsPyrroxTun":false,
                         "routeInterfaceIsVirtual":true,"routeInterfaceIsActivePhysical":true,
                         "isExactLocalNetworkRoute":true,"isEffectiveForLocalAddress":true})",
                     R"({"localNetworkCidrPresent":true,"localInterfaceIndex":12,"localInterfaceAliasPresent":true,
                         "localIpv4Present":true,"destinationCidrPresent":true,"destinationPrefixLength":24,
                         "routeInterfaceIndex":12,"routeInterfaceAliasPresent":true,"nextHopPresent":true,
                         "routeMetric":256,"interfaceMetric":25,"routeInterfaceIsVirtual":true,
                         "routeInterfaceIsActivePhysical":true,"isExactLocalNetworkRoute":true,
                         "isEffectiveForLocalAddress":true})"},
                    {R"({"RouteMetric":5,"routeMetric":7,"InterfaceMetric":1,"interfaceMetric":"2"})",
                     R"({"routeMetric":7,"interfaceMetric":1})"},
                    {R"({"LocalNetworkCidr":"10.0.0.0/8","NextHop":"","RouteInterfaceIsPyrroxTun":true,
                         "IsExactLocalNetworkRoute":true,"isExactLocalNetworkRoute":"yes"})",
                     R"({"localNetworkCidrPresent":true,"nextHopPresent":true,"routeInterfaceIsPyrroxTun":true,
                         "isExactLocalNetworkRoute":true})"},
                });
}

TEST(RowNormalizers, LocalNetworksReadCamelCaseFirst) {
    const char* defaults = R"({"localNetworkCidrPresent":false,"interfaceIndex":null,"interfaceAliasPresent":false,
        "localIpv4Present":false,"prefixLength":null,"isPyrroxTun":false,"isVirtual":false,"isActivePhysical":false})";
    expect_defaults(normalize_local_network_rows, defaults);
    // A camelCase false is a real answer and not a gap: isVirtual false stands against IsVirtual
    // true. The string "4", on the other hand, is no index, so InterfaceIndex 3 is used.
    expect_rows(normalize_local_network_rows, defaults,
                {
                    {R"({"IsPyrroxTun":true,"InterfaceIndex":3,"interfaceIndex":"4","PrefixLength":24})",
                     R"({"isPyrroxTun":true,"interfaceIndex":3,"prefixLength":24})"},
                    {R"({"interfaceIndex":4,"InterfaceIndex":3,"isVirtual":false,"IsVirtual":true,
                         "localIpv4":"10.1.2.3","interfaceAlias":"Wi-Fi","isActivePhysical":true})",
                     R"({"interfaceIndex":4,"isVirtual":false,"localIpv4Present":true,"interfaceAliasPresent":true,
                         "isActivePhysical":true})"},
                });
}

// The one kind here whose non-object elements become the marker in place of a default row, which
// is why expect_defaults is not used.
TEST(RowNormalizers, TunAdaptersReadPascalCaseFirstAndMarkNonObjects) {
    for (const char* element : {"null", "5", "\"Pyrroxx TUN\"", "[]", "false"}) {
        const std::vector<Value> one{parsed(element)};
        cases::expect_same(normalize_tun_adapter_rows(one)[0], parsed(cases::kMarker), element);
    }
    // The four observation flags default to null instead of false, so "not reported" can be told
    // from a reported false.
    const char* shape = R"({"interfaceIndex":null,"namePresent":false,"interfaceDescriptionPresent":false,
        "status":null,"recoveryInert":null,"recoveryInactivePreserved":null,"interfaceActive":null,
        "recoveryObservationLimited":null})";
    // PascalCase is tried first for the status and the index, with ifIndex as the last resort for
    // the index. InterfaceIndex -1 and interfaceIndex 2.0 are both refused, so ifIndex 9 is used,
    // whereas InterfaceIndex 30 settles it at once. Status 5 is no string, so "Down" is taken. For
    // recoveryInert the camelCase true holds against a PascalCase false.
    expect_rows(normalize_tun_adapter_rows, shape,
                {
                    {"{}", shape},
                    {R"({"name":"Pyrrox TUN"})", R"({"namePresent":true})"},
                    {R"({"Status":"Up","status":"Down","InterfaceIndex":-1,"interfaceIndex":2.0,"ifIndex":9})",
                     R"({"status":"Up","interfaceIndex":9})"},
                    {R"({"Status":5,"status":"Down","InterfaceIndex":30,"ifIndex":9})",
                     R"({"status":"Down","interfaceIndex":30})"},
                    {R"({"InterfaceDescription":"","recoveryInert":true,"recoveryInactivePreserved":false,
                         "interfaceActive":false,"recoveryObservationLimited":true,"RecoveryInert":false})",
                     R"({"interfaceDescriptionPresent":true,"recoveryInert":true,"recoveryInactivePreserved":false,
                         "interfaceActive":false,"recoveryObservationLimited":true})"},
                });
}

// The effective metric is the sum of the two metrics, and it is always a number, even when one or
// both of them are null in the row.
TEST(RowNormalizers, RoutesReadPascalCaseFirstWithTheEffectiveMetric) {
    // A missing metric enters the sum as 4611686018427387903, so two missing ones give
    // 9223372036854775806. The substitute shows only in the sum; the metrics themselves stay null.
    const char* defaults = R"({"interfaceIndex":null,"interfaceAliasPresent":false,"nextHopPresent":false,
        "routeMetric":null,"interfaceMetric":null,"effectiveMetric":9223372036854775806})";
    expect_defaults(normalize_route_rows, defaults);
    // With routeMetric 5 alone the sum is 5 + 4611686018427387903 = 4611686018427387908. An
    // InterfaceMetric of 0 is a real value, so 5 + 0 stays 5. Adding 1 to 18446744073709551615
    // stays at that maximum and does not wrap round to 0. RouteMetric -1 is refused, and the
    // camelCase 5 with 10 gives 15. For the index, "12" is refused and interfaceIndex 13 comes
    // before ifIndex 14.
    expect_rows(normalize_route_rows, defaults,
                {
                    {R"({"routeMetric":5})",
                     R"({"routeMetric":5,"interfaceMetric":null,"effectiveMetric":4611686018427387908})"},
                    {R"({"RouteMetric":5,"routeMetric":7,"InterfaceMetric":0})",
                     R"({"routeMetric":5,"interfaceMetric":0,"effectiveMetric":5})"},
                    {R"({"RouteMetric":18446744073709551615,"InterfaceMetric":1})",
                     R"({"effectiveMetric":18446744073709551615})"},
                    {R"({"RouteMetric":-1,"routeMetric":5,"interfaceMetric":10})",
                     R"({"routeMetric":5,"interfaceMetric":10,"effectiveMetric":15})"},
                    {R"({"InterfaceAlias":5,"interfaceAlias":"Wi-Fi","NextHop":"","InterfaceIndex":"12",
                         "interfaceIndex":13,"ifIndex":14})",
                     R"({"interfaceAliasPresent":true,"nextHopPresent":true,"interfaceIndex":13})"},
                });
}

// The order of spellings differs by field in this kind, so a change to one lookup should not be
// carried over to the others.
TEST(RowNormalizers, Adapters) {
    // Two sorts of flag sit side by side: isPyrroxTun and isVirtual default to false, while the
    // recovery flags and interfaceActive default to null.
    const char* defaults = R"({"interfaceIndex":null,"ipv6InterfaceIndex":null,"interfaceAliasPresent":false,
        "interfaceDescriptionPresent":false,"status":null,"ifType":null,"accessType":null,"connectionType":null,
        "isPyrroxTun":false,"isVirtual":false,"recoveryInert":null,"recoveryInactivePreserved":null,
        "interfaceActive":null,"recoveryObservationLimited":null,"ipv4Count":0,"ipv6Count":0,"dnsServerCount":0})";
    expect_defaults(normalize_adapter_rows, defaults);
    // The index and status take PascalCase first (12 over 13, "Up" over "Down"), but
    // ipv6InterfaceIndex and ifType take camelCase first (14 over 15, 6 over 71). IsPyrroxTun and
    // IsVirtual in PascalCase have no effect. Address lists count only their strings, unlike the
    // process lists: ["fe80::1",["::1"],{}] gives 1, ["a","b",1,null] gives 2, and a bare string
    // gives 0.
    expect_rows(normalize_adapter_rows, defaults,
                {
                    {R"({"Name":"Ethernet","IsPyrroxTun":true,"IsVirtual":true})",
                     R"({"interfaceAliasPresent":true,"isPyrroxTun":false,"isVirtual":false,"recoveryInert":null})"},
                    {R"({"ipv4":"10.0.0.1","ipv6":["fe80::1",["::1"],{}],"dnsServers":["a","b",1,null]})",
                     R"({"ipv4Count":0,"ipv6Count":1,"dnsServerCount":2})"},
                    {R"({"InterfaceIndex":12,"interfaceIndex":13,"ipv6InterfaceIndex":14,"IPv6InterfaceIndex":15,
                         "ifType":6,"IfType":71,"accessType":2,"connectionType":1,"Status":"Up","status":"Down",
                         "interfaceDescription":"Realtek","isPyrroxTun":true,"isVirtual":true,"recoveryInert":false,
                         "interfaceActive":true})",
                     R"({"interfaceIndex":12,"ipv6InterfaceIndex":14,"ifType":6,"accessType":2,"connectionType":1,
                         "status":"Up","interfaceDescriptionPresent":true,"isPyrroxTun":true,"isVirtual":true,
                         "recoveryInert":false,"interfaceActive":true})"},
                    // The alias's four forms, in order; access and connection types stay unsigned.
                    {R"({"InterfaceAlias":null,"interfaceAlias":1,"Name":"","accessType":-1,"connectionType":1.0})",
                     R"({"interfaceAliasPresent":true,"accessType":null,"connectionType":null})"},
                });
}

}  // namespace row_normalizers_test
}  // namespace pyrrox::diagnostic_evidence
