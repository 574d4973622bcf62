#include "services/diagnostics/evidence/route_evidence.h"

#include <string_view>

#include "services/diagnostics/evidence/members.h"
#include "services/diagnostics/model/evidence_rules.h"

namespace pyrrox::diagnostic_evidence {
namespace {

namespace model = diagnostic_model;
using json::Value;

// Only a host route's length: exactly 32 or 128.
Value host_prefix_length(const Value& value, std::string_view key) {
    auto length = model::read_unsigned_field(value, {key});
    return length && (*length == 32 || *length == 128) ? Value(*length) : Value(nullptr);
}

// A number of any kind as it stands; null for nothing; the marker for any other kind.
Value number_or_marker(const Value& value, std::string_view key) {
    const Value* m = find_member(value, key);
    if (!m || m->is_null()) return nullptr;
    return m->is_number() ? *m : model::unsupported_collection_placeholder();
}

Value verbatim_string(const Value& value, std::string_view key) {
    const Value* m = find_member(value, key);
    return m && m->is_string() ? *m : Value(nullptr);
}

Value legacy_entry(const Value& e) {
    return {{"interfaceIndex", model::evidence_index32(e, "interfaceIndex")},
            {"family", model::evidence_status_word(e, "family", {"ipv4", "ipv6"})},
            {"prefixLength", host_prefix_length(e, "prefixLength")},
            {"lastObservedAt", model::evidence_timestamp(e, "lastObservedAt")},
            {"physicalInterfaceConfirmedAtObservation",
             model::evidence_bool_or_null(e, "physicalInterfaceConfirmedAtObservation")},
            {"gatewayOwnership", model::evidence_status_word(e, "gatewayOwnership", {"unconfirmed"})},
            {"reason",
             model::evidence_status_word(e, "reason", {"legacy-plan-has-no-creation-or-preimage-evidence"})},
            {"routeAction", model::evidence_status_word(e, "routeAction", {"preserved-not-deleted"})}};
}

// Null for a missing key or null; every element of an array an entry (a
// non-object the marker); the marker in place of any other list.
Value legacy_entries(const Value& value) {
    const Value* entries = find_member(value, "entries");
    if (!entries || entries->is_null()) return nullptr;
    if (!entries->is_array()) return model::unsupported_collection_placeholder();
    Value out = Value::array();
    for (const Value& e : *entries) {
        out.push_back(e.is_object() ? legacy_entry(e) : model::unsupported_collection_placeholder());
    }
    return out;
}

}  // namespace

json::Value normalize_legacy_preservation(const json::Value& value) {
    if (value.is_null()) return nullptr;
    if (!value.is_object()) return model::unsupported_collection_placeholder();
    return {{"checked", model::evidence_bool_or_null(value, "checked")},
            {"historical", model::evidence_bool_or_null(value, "historical")},
            {"usedForRecoveryGate", model::evidence_bool_or_null(value, "usedForRecoveryGate")},
            {"configurationModified", model::evidence_bool_or_null(value, "configurationModified")},
            {"ownership", model::evidence_status_word(value, "ownership", {"unconfirmed"})},
            {"classification",
             model::evidence_status_word(value, "classification", {"legacy-physical-host-route-preserved"})},
            {"recordCount", model::evidence_unsigned(value, "recordCount")},
            {"collectionErrorPresent", model::evidence_text_presence(value, "collectionError")},
            {"entries", legacy_entries(value)}};
}

json::Value normalize_route_state_summary(const json::Value& value) {
    const Value* preservation = find_member(value, "legacyPreservation");
    return {{"checked", model::evidence_bool_or_false(value, "checked")},
            {"present", model::evidence_bool_or_false(value, "present")},
            {"phase", verbatim_string(value, "phase")},
            {"targetCount", number_or_marker(value, "targetCount")},
            {"protectedDestinationCount", number_or_marker(value, "protectedDestinationCount")},
            {"dnsServerIpCount", number_or_marker(value, "dnsServerIpCount")},
            {"protectedIpv6DestinationCount", number_or_marker(value, "protectedIpv6DestinationCount")},
            {"dnsServerIpv6IpCount", number_or_marker(value, "dnsServerIpv6IpCount")},
            {"tunInterfaceIndex", number_or_marker(value, "tunInterfaceIndex")},
            {"tunInterfaceNamePresent", model::evidence_string_presence(value, "tunInterfaceName")},
            {"baseInterfaceIndex", number_or_marker(value, "baseInterfaceIndex")},
            {"baseNextHopPresent", model::evidence_string_presence(value, "baseNextHop")},
            {"baseIpv6InterfaceIndex", number_or_marker(value, "baseIpv6InterfaceIndex")},
            {"baseIpv6NextHopPresent", model::evidence_string_presence(value, "baseIpv6NextHop")},
            {"ipv6DefaultRouteApplied", model::evidence_bool_or_false(value, "ipv6DefaultRouteApplied")},
            {"tunIpv6AddressApplied", model::evidence_bool_or_false(value, "tunIpv6AddressApplied")},
            {"planFingerprintPresent", model::evidence_bool_or_false(value, "planFingerprintPresent")},
            {"legacyPreservation", preservation ? normalize_legacy_preservation(*preservation) : Value(nullptr)}};
}

}  // namespace pyrrox::diagnostic_evidence
