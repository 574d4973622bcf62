/*
 * Locates the journal files, decides whether a loaded journal may be acted on, and turns an
 * accepted one into the list of targets to clear. Data runs from the paths to a parsed RouteState,
 * through validate_route_journal, and then into route_clear_targets, which returns no errors of
 * its own and so needs validation to have passed first. The schema version picks the branch in
 * both steps: ownership journals speak through their records, legacy ones through a target list or
 * loose members.
 */
#include "services/network/system_route/route_journal_rules.h"

#include "platform/known_folders.h"
#include "services/state/startup_recovery/data_dir.h"
#include "services/network/system_route/record_checks.h"
#include "vocabulary/text.h"
#include "vocabulary/uuid.h"

namespace pyrrox::system_route {

// A failure to get the current folder comes back unchanged. Both paths are needed for a result, so
// an unavailable roaming folder fails the call even when the current path is known.
Result<RouteStatePaths> route_state_path() {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) return fail("config directory not available");
    return RouteStatePaths{*folder / "route-state.json", *roaming / "zarodeduv-desktop" / "xray" / "route-state.json"};
}

bool route_state_file_exists() {
    auto paths = route_state_path();
    if (!paths) return false;
    if (platform::file_metadata(paths->current)) return true;
    return static_cast<bool>(platform::file_metadata(paths->legacy));
}

// Checks run from the journal's identity to its records, and the first problem is returned.
// Ownership and legacy content may not be mixed: each schema rejects the other's list when it is
// non-empty.
Result<void> validate_route_journal(const RouteState& journal) {
    if (journal.schema_version == kOwnershipSchema) {
        if (!uuid::parse_uuid(journal.operation_id)) return fail("route ownership operation identity is invalid");
        if (!journal.targets.empty()) return fail("ownership journal may not contain unproven legacy targets");
        for (std::size_t i = 0; i < journal.records.size(); ++i) {
            if (auto valid = validate_ownership_record(journal.records[i]); !valid) return valid;
            // Compares each record with those before it, so records 0 and 2 sharing a target fail
            // at i=2, j=0.
            for (std::size_t j = 0; j < i; ++j) {
                if (journal.records[j].target == journal.records[i].target) {
                    return fail("duplicate route ownership target; journal preserved");
                }
            }
        }
        // An interface index can come to name another adapter, so the index alone does not
        // identify the TUN.
        if (journal.tun_ipv6_address_applied &&
            (!journal.tun_interface_index || !journal.tun_interface_fingerprint || journal.tun_interface_fingerprint->empty())) {
            return fail("synthetic TUN address journal lacks interface identity");
        }
        return success();
    }
    if (journal.schema_version == kLegacySchema) {
        if (!journal.records.empty()) return fail("legacy route journal contains unsupported ownership records");
        return success();
    }
    return fail("unsupported route ownership schema; journal preserved");
}

std::vector<RouteClearTarget> route_clear_targets(const RouteState& journal) {
    std::vector<RouteClearTarget> targets;
    if (journal.schema_version == kOwnershipSchema) {
        for (const auto& record : journal.records) targets.push_back(record.target);
        // The address has no record of its own, only the flag and the index, so its target is
        // built here.
        if (journal.tun_ipv6_address_applied && journal.tun_interface_index) {
            targets.push_back(RouteClearTarget::tun_ipv6_address(*journal.tun_interface_index));
        }
        sort_unique_targets(targets);
        return targets;
    }
    // An explicit list wins outright; the loose members below are then not consulted.
    if (!journal.targets.empty()) {
        targets = journal.targets;
        sort_unique_targets(targets);
        return targets;
    }
    // The IPv4 default follows from the index alone, while the two IPv6 targets also need their
    // flags: index 12 with both flags false gives one target.
    if (auto tun = journal.tun_interface_index) {
        targets.push_back(RouteClearTarget::tun_ipv4_default(*tun));
        if (journal.ipv6_default_route_applied) targets.push_back(RouteClearTarget::tun_ipv6_default(*tun));
        if (journal.tun_ipv6_address_applied) targets.push_back(RouteClearTarget::tun_ipv6_address(*tun));
    }
    if (journal.base_next_hop && journal.base_interface_index) {
        for (auto& destination : collect_address_set(journal.protected_destinations, journal.dns_server_ips)) {
            targets.push_back(RouteClearTarget::direct_ipv4(destination, *journal.base_interface_index, *journal.base_next_hop));
        }
    }
    if (journal.base_ipv6_next_hop && journal.base_ipv6_interface_index) {
        for (auto& destination : collect_address_set(journal.protected_ipv6_destinations, journal.dns_server_ipv6_ips)) {
            targets.push_back(
                RouteClearTarget::direct_ipv6(destination, *journal.base_ipv6_interface_index, *journal.base_ipv6_next_hop));
        }
    }
    return targets;
}

}  // namespace pyrrox::system_route
