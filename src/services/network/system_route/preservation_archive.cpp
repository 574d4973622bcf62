/*
 * Reads, checks and rewrites the JSON archive of direct host routes, and copies single route
 * targets into a journal being built. A commit loads the whole archive, merges the new entries by
 * target, sorts them and writes everything back in one atomic write. The same entry check runs on
 * loading and before merging, so what is written can also be loaded again. Read failures carry one
 * of two meanings, told apart by error code: the file itself is unusable, or it could not be read
 * this time. Only the first lets a commit move the file aside.
 */
#include "services/network/system_route/preservation_archive.h"

#include <algorithm>

#include "foundation/atomic_file.h"
#include "foundation/timestamp.h"
#include "foundation/record_file.h"
#include "platform/known_folders.h"

namespace pyrrox::system_route {
namespace {

using json::Absence;
using json::field;
namespace kind = json::kind;

// Unspecified, loopback and multicast addresses cannot be an end of a preserved host route. For
// IPv4 a first byte of 127 or of 224 to 239 is refused, so 223 passes and 224 does not; for IPv6
// it is ::1 and a first byte of 0xFF.
bool is_reserved_host(const ip::Address& a) {
    if (a.is_unspecified()) return true;
    if (a.family == ip::Family::V4) return a.bytes[0] == 127 || (a.bytes[0] >= 224 && a.bytes[0] <= 239);
    ip::Ipv6Bytes loopback{};
    loopback[15] = 1;
    return a.bytes == loopback || a.bytes[0] == 0xFF;
}

std::string archive_text(const PreservationArchive& archive) { return archive.serialize_pretty() + "\n"; }

// What the file is, not the moment it was read in: refused unread (a link, a
// hard link, not a plain file, oversized), no archive, or an entry refused.
constexpr ErrorCode kArchiveUnusable("legacy_preservation_archive_unusable", Errc::invalid_data);

// Gives the failure the code that is_unusable_archive() looks for. A failure made with plain
// fail() makes the commit give up and leave the file where it is.
Error unusable(std::string message) { return fail(kArchiveUnusable, std::move(message)); }

}  // namespace

const json::RecordSchema<LegacyRoutePreservation>& LegacyRoutePreservation::schema() {
    using S = LegacyRoutePreservation;
    constexpr auto R = Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("LegacyRoutePreservation", {
        field<&S::target, kinds::Target>("target", R),
        field<&S::observed_row, kind::Record<RouteRowImage>>("observedRow", R),
        field<&S::observed_at, kind::Text>("observedAt", R),
    });
    return s;
}

const json::RecordSchema<PreservationArchive>& PreservationArchive::schema() {
    using S = PreservationArchive;
    constexpr auto R = Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("PreservationArchive", {
        field<&S::schema_version, kind::U32>("schemaVersion", R),
        field<&S::entries, kind::List<kind::Record<LegacyRoutePreservation>>>("entries", R),
    });
    return s;
}

Result<platform::Path> legacy_preservation_archive_path() {
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) return fail("config directory not available");
    return *roaming / "pyrrox-desktop" / "sing-box" / "legacy-route-preservations.json";
}

Result<PreservationArchive> read_preservation_archive(const platform::Path& path) {
    auto text = record_file::read_file_capped(path, kPreservationArchiveMaxBytes);
    if (!text) {
        std::string message = "legacy preservation archive cannot be read: " + text.error();
        // A refused kind of file and one over the size cap will fail the same way next time, so
        // they count as unusable. Other read errors may pass and keep a plain failure.
        const bool refused = platform::is_refused_file(text.failure()) || text.failure().code.common() == Errc::too_large;
        return refused ? unusable(std::move(message)) : fail(std::move(message));
    }
    // The outer result says that the read worked, the inner one whether there was a file.
    if (!*text) return PreservationArchive{};
    auto archive = PreservationArchive::deserialize(**text);
    if (!archive) return unusable("legacy preservation archive is invalid: " + archive.error());
    // Only the current schema number is accepted, so a file with a higher one is also set aside at
    // the next commit instead of being rewritten in this form.
    if (archive->schema_version != kPreservationSchema) return unusable("unsupported legacy preservation archive schema");
    // One bad entry condemns the whole file. If it were skipped here, the next commit would write
    // the archive back without it and the entry would be lost.
    for (const auto& entry : archive->entries) {
        if (auto valid = validate_legacy_preservation(entry); !valid) return unusable(valid.error());
    }
    return archive;
}

// Turns a direct target's texts into addresses. The prefix length follows from the kind alone, 32
// or 128, and a TUN target is refused.
Result<LegacyHostRoute> decode_legacy_host_target(const RouteClearTarget& target) {
    LegacyHostRoute route;
    if (target.kind == RouteTargetKind::DirectIpv4) {
        auto destination = target.destination.size() <= 15 ? ip::parse_ipv4(target.destination) : std::nullopt;
        if (!destination) return fail("invalid legacy IPv4 host");
        auto next_hop = ip::parse_ipv4(target.next_hop);
        if (!next_hop) return fail("invalid legacy IPv4 gateway");
        route.destination = ip::Address::v4(*destination);
        route.next_hop = ip::Address::v4(*next_hop);
        route.prefix_length = 32;
    } else if (target.kind == RouteTargetKind::DirectIpv6) {
        auto destination = ip::parse_ipv6(target.destination);
        if (!destination) return fail("invalid legacy IPv6 host");
        auto next_hop = ip::parse_ipv6(target.next_hop);
        if (!next_hop) return fail("invalid legacy IPv6 gateway");
        route.destination = ip::Address{ip::Family::V6, *destination};
        route.next_hop = ip::Address{ip::Family::V6, *next_hop};
        route.prefix_length = 128;
    } else {
        return fail("only legacy physical host targets may be preserved");
    }
    route.interface_index = target.interface_index;
    if (route.interface_index == 0 || is_reserved_host(route.destination) || is_reserved_host(route.next_hop)) {
        return fail("legacy physical host target is invalid; journal retained");
    }
    return route;
}

// Ties the observed row to the target: both must describe the same route on the same interface,
// the row must not be a loopback one, and the time must parse.
Result<void> validate_legacy_preservation(const LegacyRoutePreservation& entry) {
    auto route = decode_legacy_host_target(entry.target);
    if (!route) return route.failure();
    const auto& row = entry.observed_row;
    const auto family = route->destination.family;
    // Addresses are compared parsed, so FE80::1 and fe80::1 match. A row address that does not
    // parse in the target's family gives no value, which equals no address, and so fails here
    // without a check of its own.
    bool matches = row.interface_index == route->interface_index &&
                   ip::parse_address_of(family, row.destination) == route->destination &&
                   row.prefix_length == route->prefix_length &&
                   ip::parse_address_of(family, row.next_hop) == route->next_hop && !row.loopback &&
                   timestamp::parse_rfc3339(entry.observed_at).has_value();
    if (!matches) return fail("legacy physical host observation does not match its target");
    return success();
}

bool is_unusable_archive(const Error& error) { return error.code == kArchiveUnusable; }

// The write comes after the loop, so an invalid entry ends the call before the merged archive is
// stored. An empty list still writes the archive.
Result<std::optional<std::string>> commit_legacy_preservations(const std::vector<LegacyRoutePreservation>& entries) {
    auto path = legacy_preservation_archive_path();
    if (!path) return path.failure();
    auto archive = read_preservation_archive(*path);
    std::optional<std::string> set_aside;
    if (!archive) {
        // Kept as it is beside a fresh archive: it would refuse every commit to come.
        if (!is_unusable_archive(archive.failure())) return archive.failure();
        auto aside = record_file::set_file_aside(*path, kDamagedArchiveSuffix, "legacy preservation archive");
        // If the file cannot be moved, the commit stops here, because going on would overwrite it.
        // Both reasons are reported.
        if (!aside) return fail(archive.error() + "; " + aside.error());
        // Built before the next line replaces the failed result, since the error text is gone
        // after that.
        set_aside = archive.error() + "; set aside as " + aside->filename().string();
        archive = PreservationArchive{};
    }
    for (const auto& entry : entries) {
        if (auto valid = validate_legacy_preservation(entry); !valid) return valid.failure();
        // Entries added earlier in this loop are searched as well, so when `entries` names a
        // target twice the last one wins.
        auto same = std::find_if(archive->entries.begin(), archive->entries.end(),
                                 [&](const auto& archived) { return archived.target == entry.target; });
        if (same != archive->entries.end()) *same = entry;
        else archive->entries.push_back(entry);
    }
    // The order in the file follows the targets, not the order in which different targets were
    // committed.
    std::stable_sort(archive->entries.begin(), archive->entries.end(),
                     [](const auto& a, const auto& b) { return a.target < b.target; });
    archive->schema_version = kPreservationSchema;
    if (auto written = write_file_atomically(*path, archive_text(*archive)); !written) {
        return fail("legacy preservation archive commit failed: " + written.error());
    }
    return set_aside;
}

// Adds the target and fills the journal fields that belong to its kind. Destinations pile up, but
// the index and next hop fields hold one value: after two DirectIpv4 targets both destinations are
// listed, with only the second one's interface and next hop.
void retain_target_in_journal(RouteState& journal, const RouteState& source, const RouteClearTarget& target) {
    journal.targets.push_back(target);
    switch (target.kind) {
        case RouteTargetKind::TunIpv4Default:
        case RouteTargetKind::TunIpv6Default:
        case RouteTargetKind::TunIpv6Address:
            journal.tun_interface_index = target.interface_index;
            journal.tun_interface_name = source.tun_interface_name;
            // A TunIpv4Default sets neither flag; besides its place in `targets` it leaves just
            // the interface index and name.
            if (target.kind == RouteTargetKind::TunIpv6Default) journal.ipv6_default_route_applied = true;
            if (target.kind == RouteTargetKind::TunIpv6Address) journal.tun_ipv6_address_applied = true;
            break;
        case RouteTargetKind::DirectIpv4:
            journal.base_interface_index = target.interface_index;
            journal.base_next_hop = target.next_hop;
            journal.protected_destinations.push_back(target.destination);
            break;
        case RouteTargetKind::DirectIpv6:
            journal.base_ipv6_interface_index = target.interface_index;
            journal.base_ipv6_next_hop = target.next_hop;
            journal.protected_ipv6_destinations.push_back(target.destination);
            break;
    }
}

}  // namespace pyrrox::system_route
