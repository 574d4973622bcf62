// The legacy route preservation archive legacy-route-preservations.json: the
// direct host routes of earlier builds that still serve a physical interface,
// left in place and recorded here instead of being carried in the journal.
// Entries are only added or replaced, never removed; a file that does not read
// is never overwritten: one no reader can use (refused unread, no archive, an
// entry refused) goes aside beside itself at the next commit, which starts a
// fresh archive. Nothing is ever deleted, restored or changed on the machine
// from this file: it only records what was left in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ip_address.h"
#include "foundation/json/record.h"
#include "platform/files.h"
#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

struct LegacyRoutePreservation : json::RecordForms<LegacyRoutePreservation> {
    RouteClearTarget target;  // always a direct kind
    RouteRowImage observed_row;
    std::string observed_at;  // RFC 3339 UTC

    bool operator==(const LegacyRoutePreservation&) const = default;
    static const json::RecordSchema<LegacyRoutePreservation>& schema();
};

inline constexpr std::uint32_t kPreservationSchema = 1;
// Far above what years of preserved routes make; a larger file is refused unread.
inline constexpr std::uint64_t kPreservationArchiveMaxBytes = 4 * 1024 * 1024;

struct PreservationArchive : json::RecordForms<PreservationArchive> {
    std::uint32_t schema_version = kPreservationSchema;
    std::vector<LegacyRoutePreservation> entries;

    bool operator==(const PreservationArchive&) const = default;
    static const json::RecordSchema<PreservationArchive>& schema();
};

struct LegacyHostRoute {
    std::uint32_t interface_index = 0;
    ip::Address destination;
    std::uint8_t prefix_length = 0;
    ip::Address next_hop;
};

// %APPDATA%\pyrrox-desktop\sing-box\legacy-route-preservations.json; creates nothing.
Result<platform::Path> legacy_preservation_archive_path();
// "legacy-route-preservations.json.damaged" (then "-2" and on).
inline constexpr std::string_view kDamagedArchiveSuffix = ".damaged";

// A missing file (or folder) is an empty archive.
Result<PreservationArchive> read_preservation_archive(const platform::Path& path);
// Whether a read failure says what the file is (it will never read), not that it is busy.
bool is_unusable_archive(const Error& error);
Result<LegacyHostRoute> decode_legacy_host_target(const RouteClearTarget& target);
Result<void> validate_legacy_preservation(const LegacyRoutePreservation& entry);
// Merges the entries (an equal target is replaced), sorts and writes the
// archive; gives what was set aside ("<why>; set aside as <name>") when the
// archive no reader could use went aside first.
Result<std::optional<std::string>> commit_legacy_preservations(const std::vector<LegacyRoutePreservation>& entries);
// Keeps `target` in the journal the clearing is building from `source`.
void retain_target_in_journal(RouteState& journal, const RouteState& source, const RouteClearTarget& target);

}  // namespace pyrrox::system_route
