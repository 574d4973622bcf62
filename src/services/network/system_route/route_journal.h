// The route ownership journal route-state.json: what earlier builds changed in
// the routing state, so that a later process can undo it. The present system
// reads, clears and rewrites journals; it records no new changes in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "platform/files.h"
#include "services/network/system_route/route_target.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

enum class RouteJournalPhase { Pending, Applied };
enum class RouteRecordPhase { Prepared, Applied };
enum class RouteOwnershipKind { Created, BorrowedUnchanged, UpdatedWithPreimage, Uncertain };

inline constexpr std::uint32_t kLegacySchema = 0;
inline constexpr std::uint32_t kOwnershipSchema = 2;

// One route an ownership journal owns.
struct RouteOwnershipRecord : json::RecordForms<RouteOwnershipRecord> {
    RouteClearTarget target;
    std::string interface_fingerprint;
    std::optional<RouteRowImage> preimage;
    RouteRowImage postimage;
    RouteOwnershipKind kind = RouteOwnershipKind::Created;
    RouteRecordPhase phase = RouteRecordPhase::Prepared;

    bool operator==(const RouteOwnershipRecord&) const = default;
    static const json::RecordSchema<RouteOwnershipRecord>& schema();
};

// The whole file. Members after `targets` describe a legacy journal.
struct RouteState : json::RecordForms<RouteState> {
    std::uint32_t schema_version = kLegacySchema;
    std::string operation_id;
    std::vector<RouteOwnershipRecord> records;
    std::optional<std::string> tun_interface_fingerprint;
    RouteJournalPhase phase = RouteJournalPhase::Applied;
    std::vector<RouteClearTarget> targets;
    std::vector<std::string> protected_destinations;
    std::vector<std::string> dns_server_ips;
    std::vector<std::string> protected_ipv6_destinations;
    std::vector<std::string> dns_server_ipv6_ips;
    std::optional<std::uint32_t> tun_interface_index;
    std::optional<std::string> tun_interface_name;
    std::optional<std::uint32_t> base_interface_index;
    std::optional<std::string> base_next_hop;
    std::optional<std::uint32_t> base_ipv6_interface_index;
    std::optional<std::string> base_ipv6_next_hop;
    bool ipv6_default_route_applied = false;
    bool tun_ipv6_address_applied = false;
    std::optional<std::string> plan_fingerprint;
    std::string applied_at;

    bool operator==(const RouteState&) const = default;
    static const json::RecordSchema<RouteState>& schema();
};

// The file's text: pretty, every member written (absent ones as null), one
// line feed after the closing brace.
std::string route_state_text(const RouteState& state);
// Stores that text through the atomic writer; its failure comes back unchanged.
Result<void> serialize_route_state(const platform::Path& path, const RouteState& state);
// Reads the complete bytes of a journal file: strict JSON, object or array
// form; one failure naming the first problem with its line and column.
Result<RouteState> read_route_state(std::string_view bytes);

}  // namespace pyrrox::system_route

namespace pyrrox::json {

template <>
struct EnumInfo<system_route::RouteJournalPhase> {
    static constexpr std::array<std::string_view, 2> names{"pending", "applied"};
};
template <>
struct EnumInfo<system_route::RouteRecordPhase> {
    static constexpr std::array<std::string_view, 2> names{"prepared", "applied"};
};
template <>
struct EnumInfo<system_route::RouteOwnershipKind> {
    static constexpr std::array<std::string_view, 4> names{"created", "borrowedUnchanged", "updatedWithPreimage",
                                                           "uncertain"};
};

}  // namespace pyrrox::json
