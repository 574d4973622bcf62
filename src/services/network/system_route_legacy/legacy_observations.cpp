#include "services/network/system_route_legacy/legacy_observations.h"

#include "services/network/system_route/preservation_archive.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/system_route/route_journal_rules.h"

namespace pyrrox::system_route_legacy {
namespace {

using json::Value;
using system_route::RouteState;

Value plan_of(const RouteState& j) {
    return Value{
        {"checked", true},
        {"present", true},
        {"phase", j.phase == system_route::RouteJournalPhase::Applied ? "applied" : "pending"},
        {"targetCount", system_route::route_clear_targets(j).size()},
        {"protectedDestinationCount", j.protected_destinations.size()},
        {"dnsServerIpCount", j.dns_server_ips.size()},
        {"protectedIpv6DestinationCount", j.protected_ipv6_destinations.size()},
        {"dnsServerIpv6IpCount", j.dns_server_ipv6_ips.size()},
        {"tunInterfaceIndex", json::or_null(j.tun_interface_index)},
        {"tunInterfaceName", json::or_null(j.tun_interface_name)},
        {"baseInterfaceIndex", json::or_null(j.base_interface_index)},
        {"baseNextHop", json::or_null(j.base_next_hop)},
        {"baseIpv6InterfaceIndex", json::or_null(j.base_ipv6_interface_index)},
        {"baseIpv6NextHop", json::or_null(j.base_ipv6_next_hop)},
        {"ipv6DefaultRouteApplied", j.ipv6_default_route_applied},
        {"tunIpv6AddressApplied", j.tun_ipv6_address_applied},
        {"planFingerprintPresent", j.plan_fingerprint.has_value()},
    };
}

// No journal at either location (no IPv6 base keys in this form).
Value no_plan() {
    return Value{
        {"checked", true},
        {"present", false},
        {"phase", nullptr},
        {"targetCount", 0},
        {"protectedDestinationCount", 0},
        {"dnsServerIpCount", 0},
        {"protectedIpv6DestinationCount", 0},
        {"dnsServerIpv6IpCount", 0},
        {"tunInterfaceIndex", nullptr},
        {"tunInterfaceName", nullptr},
        {"baseInterfaceIndex", nullptr},
        {"baseNextHop", nullptr},
        {"ipv6DefaultRouteApplied", false},
        {"tunIpv6AddressApplied", false},
        {"planFingerprintPresent", false},
    };
}

Value preserved_entry(const system_route::LegacyRoutePreservation& entry) {
    return Value{
        {"interfaceIndex", entry.observed_row.interface_index},
        {"family", entry.observed_row.prefix_length == 32 ? "ipv4" : "ipv6"},
        {"prefixLength", entry.observed_row.prefix_length},
        {"lastObservedAt", entry.observed_at},
        {"physicalInterfaceConfirmedAtObservation", true},
        {"gatewayOwnership", "unconfirmed"},
        {"reason", "legacy-plan-has-no-creation-or-preimage-evidence"},
        {"routeAction", "preserved-not-deleted"},
    };
}

}  // namespace

Value observe_legacy_route_plan() {
    auto load = system_route::load_route_journal_for_recovery();
    if (!load) return Value{{"checked", false}, {"present", false}, {"collectionError", load.error()}};
    if (!load->valid) {
        return Value{{"checked", false},
                     {"present", load->present},
                     {"collectionError", system_route::joined_messages(load->messages)}};
    }
    return load->journal ? plan_of(*load->journal) : no_plan();
}

Value observe_legacy_route_preservations() {
    auto path = system_route::legacy_preservation_archive_path();
    if (!path) return Value{{"checked", false}, {"historical", true}, {"collectionError", path.error()}};
    auto archive = system_route::read_preservation_archive(*path);
    if (!archive) {
        return Value{{"checked", false},
                     {"historical", true},
                     {"usedForRecoveryGate", false},
                     {"collectionError", archive.error()}};
    }
    Value entries = Value::array();
    for (const auto& entry : archive->entries) entries.push_back(preserved_entry(entry));
    return Value{
        {"checked", true},
        {"historical", true},
        {"usedForRecoveryGate", false},
        {"configurationModified", false},
        {"ownership", "unconfirmed"},
        {"classification", "legacy-physical-host-route-preserved"},
        {"recordCount", archive->entries.size()},
        {"entries", std::move(entries)},
    };
}

Value build_legacy_preservation_section() {
    Value section = observe_legacy_route_plan();
    section["legacyPreservation"] = observe_legacy_route_preservations();
    return section;
}

}  // namespace pyrrox::system_route_legacy
