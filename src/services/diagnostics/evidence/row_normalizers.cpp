#include "services/diagnostics/evidence/row_normalizers.h"

#include <cstdint>
#include <string_view>

#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evidence {
namespace {

namespace model = diagnostic_model;
using model::Keys;
using json::Value;

// The field rules of the rows, each over an ordered list of input keys.
bool presence(const Value& e, Keys keys) { return model::first_string_field(e, keys).has_value(); }
Value number(const Value& e, Keys keys) { return json::or_null(model::read_unsigned_field(e, keys)); }
bool flag(const Value& e, Keys keys) { return model::read_bool_field(e, keys).value_or(false); }
Value flag_or_null(const Value& e, Keys keys) { return json::or_null(model::read_bool_field(e, keys)); }
Value text(const Value& e, Keys keys) { return json::or_null(model::first_string_field(e, keys)); }
std::uint64_t item_count(const Value& e, std::string_view key) { return model::count_json_items_at(e, key); }

bool has_key(const Value& e, std::string_view key) { return e.is_object() && e.contains(key); }

// The strings among the elements of the array under `key`.
std::uint64_t string_count(const Value& e, std::string_view key) {
    if (!e.is_object()) return 0;
    auto found = e.find(key);
    if (found == e.end() || !found->is_array()) return 0;
    std::uint64_t n = 0;
    for (const Value& item : *found) n += item.is_string() ? 1 : 0;
    return n;
}

template <class Row>
Value rows(Elements elements, Row row) {
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(elements.size());
    for (const Value& e : elements) out.push_back(row(e));
    return out;
}

Value process_row(const Value& e) {
    return {{"pidPresent", has_key(e, "pid")},
            {"stillActive", flag(e, {"stillActive"})},
            {"executablePathPresent", presence(e, {"executablePath"})},
            {"processCreationTimePresent", has_key(e, "processCreationTime")},
            {"tcpListenerCount", item_count(e, "tcpListeners")},
            {"tcpConnectionCount", item_count(e, "tcpConnections")},
            {"kernelKind", text(e, {"kernelKind"})}};
}

Value tcp_listener_row(const Value& e) {
    return {{"localAddressPresent", presence(e, {"localAddress", "LocalAddress"})},
            {"localPort", number(e, {"localPort", "LocalPort"})},
            {"owningPidPresent", model::read_unsigned_field(e, {"owningPid", "OwningPid"}).has_value()}};
}

Value tcp_connection_row(const Value& e) {
    return {{"remoteAddressPresent", presence(e, {"remoteAddress", "RemoteAddress"})},
            {"remotePort", number(e, {"remotePort", "RemotePort"})},
            {"state", number(e, {"state", "State"})}};
}

Value port_owner_row(const Value& e) {
    return {{"port", number(e, {"port"})},
            {"kind", text(e, {"kind"})},
            {"listening", flag(e, {"listening"})},
            {"pyrroxOwned", flag(e, {"pyrroxOwned"})},
            {"ownerCount", item_count(e, "ownerPids")},
            {"pyrroxOwnerCount", item_count(e, "pyrroxOwnerPids")},
            {"currentCoreOwnerCount", item_count(e, "currentCoreOwnerPids")},
            {"legacyCoreOwnerCount", item_count(e, "legacyCoreOwnerPids")},
            {"unknownOwnerCount", item_count(e, "unknownOwnerPids")}};
}

Value local_network_route_row(const Value& e) {
    return {{"localNetworkCidrPresent", presence(e, {"localNetworkCidr", "LocalNetworkCidr"})},
            {"localInterfaceIndex", number(e, {"localInterfaceIndex", "LocalInterfaceIndex"})},
            {"localInterfaceAliasPresent", presence(e, {"localInterfaceAlias", "LocalInterfaceAlias"})},
            {"localIpv4Present", presence(e, {"localIpv4", "LocalIpv4"})},
            {"destinationCidrPresent", presence(e, {"destinationCidr", "DestinationCidr"})},
            {"destinationPrefixLength", number(e, {"destinationPrefixLength", "DestinationPrefixLength"})},
            {"routeInterfaceIndex", number(e, {"routeInterfaceIndex", "RouteInterfaceIndex"})},
            {"routeInterfaceAliasPresent", presence(e, {"routeInterfaceAlias", "RouteInterfaceAlias"})},
            {"nextHopPresent", presence(e, {"nextHop", "NextHop"})},
            {"routeMetric", number(e, {"routeMetric", "RouteMetric"})},
            {"interfaceMetric", number(e, {"interfaceMetric", "InterfaceMetric"})},
            {"routeInterfaceIsPyrroxTun", flag(e, {"routeInterfaceIsPyrroxTun", "RouteInterfaceIsPyrroxTun"})},
            {"routeInterfaceIsVirtual", flag(e, {"routeInterfaceIsVirtual", "RouteInterfaceIsVirtual"})},
            {"routeInterfaceIsActivePhysical",
             flag(e, {"routeInterfaceIsActivePhysical", "RouteInterfaceIsActivePhysical"})},
            {"isExactLocalNetworkRoute", flag(e, {"isExactLocalNetworkRoute", "IsExactLocalNetworkRoute"})},
            {"isEffectiveForLocalAddress", flag(e, {"isEffectiveForLocalAddress", "IsEffectiveForLocalAddress"})}};
}

Value local_network_row(const Value& e) {
    return {{"localNetworkCidrPresent", presence(e, {"localNetworkCidr", "LocalNetworkCidr"})},
            {"interfaceIndex", number(e, {"interfaceIndex", "InterfaceIndex"})},
            {"interfaceAliasPresent", presence(e, {"interfaceAlias", "InterfaceAlias"})},
            {"localIpv4Present", presence(e, {"localIpv4", "LocalIpv4"})},
            {"prefixLength", number(e, {"prefixLength", "PrefixLength"})},
            {"isPyrroxTun", flag(e, {"isPyrroxTun", "IsPyrroxTun"})},
            {"isVirtual", flag(e, {"isVirtual", "IsVirtual"})},
            {"isActivePhysical", flag(e, {"isActivePhysical", "IsActivePhysical"})}};
}

Value tun_adapter_row(const Value& e) {
    if (!e.is_object()) return model::unsupported_collection_placeholder();
    return {{"interfaceIndex", number(e, {"InterfaceIndex", "interfaceIndex", "ifIndex"})},
            {"namePresent", presence(e, {"Name", "name"})},
            {"interfaceDescriptionPresent", presence(e, {"InterfaceDescription", "interfaceDescription"})},
            {"status", text(e, {"Status", "status"})},
            {"recoveryInert", flag_or_null(e, {"recoveryInert"})},
            {"recoveryInactivePreserved", flag_or_null(e, {"recoveryInactivePreserved"})},
            {"interfaceActive", flag_or_null(e, {"interfaceActive"})},
            {"recoveryObservationLimited", flag_or_null(e, {"recoveryObservationLimited"})}};
}

Value route_row(const Value& e) {
    return {{"interfaceIndex", number(e, {"InterfaceIndex", "interfaceIndex", "ifIndex"})},
            {"interfaceAliasPresent", presence(e, {"InterfaceAlias", "interfaceAlias"})},
            {"nextHopPresent", presence(e, {"NextHop", "nextHop"})},
            {"routeMetric", number(e, {"RouteMetric", "routeMetric"})},
            {"interfaceMetric", number(e, {"InterfaceMetric", "interfaceMetric"})},
            {"effectiveMetric", model::read_route_metric(e)}};
}

Value adapter_row(const Value& e) {
    return {{"interfaceIndex", number(e, {"InterfaceIndex", "interfaceIndex", "ifIndex"})},
            {"ipv6InterfaceIndex", number(e, {"ipv6InterfaceIndex"})},
            {"interfaceAliasPresent", presence(e, {"InterfaceAlias", "interfaceAlias", "Name", "name"})},
            {"interfaceDescriptionPresent", presence(e, {"InterfaceDescription", "interfaceDescription"})},
            {"status", text(e, {"Status", "status"})},
            {"ifType", number(e, {"ifType"})},
            {"accessType", number(e, {"accessType"})},
            {"connectionType", number(e, {"connectionType"})},
            {"isPyrroxTun", flag(e, {"isPyrroxTun"})},
            {"isVirtual", flag(e, {"isVirtual"})},
            {"recoveryInert", flag_or_null(e, {"recoveryInert"})},
            {"recoveryInactivePreserved", flag_or_null(e, {"recoveryInactivePreserved"})},
            {"interfaceActive", flag_or_null(e, {"interfaceActive"})},
            {"recoveryObservationLimited", flag_or_null(e, {"recoveryObservationLimited"})},
            {"ipv4Count", string_count(e, "ipv4")},
            {"ipv6Count", string_count(e, "ipv6")},
            {"dnsServerCount", string_count(e, "dnsServers")}};
}

}  // namespace

json::Value normalize_process_rows(Elements elements) { return rows(elements, process_row); }
json::Value normalize_tcp_listener_rows(Elements elements) { return rows(elements, tcp_listener_row); }
json::Value normalize_tcp_connection_rows(Elements elements) { return rows(elements, tcp_connection_row); }
json::Value normalize_port_owner_rows(Elements elements) { return rows(elements, port_owner_row); }
json::Value normalize_local_network_route_rows(Elements elements) { return rows(elements, local_network_route_row); }
json::Value normalize_local_network_rows(Elements elements) { return rows(elements, local_network_row); }
json::Value normalize_tun_adapter_rows(Elements elements) { return rows(elements, tun_adapter_row); }
json::Value normalize_route_rows(Elements elements) { return rows(elements, route_row); }
json::Value normalize_adapter_rows(Elements elements) { return rows(elements, adapter_row); }

}  // namespace pyrrox::diagnostic_evidence
