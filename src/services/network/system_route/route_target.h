// The two values every route record shares: a clear target (one thing a route
// clearing removes or restores) and a route row image (a full copy of one row
// of the IP forwarding table, kept to tell whether a live route is still the
// one recorded and to put a changed one back).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json/record.h"

namespace pyrrox::system_route {

// Declaration order is the target order.
enum class RouteTargetKind { TunIpv4Default, TunIpv6Default, TunIpv6Address, DirectIpv4, DirectIpv6 };

struct RouteClearTarget {
    RouteTargetKind kind = RouteTargetKind::TunIpv4Default;
    std::uint32_t interface_index = 0;
    std::string destination;  // direct kinds only
    std::string next_hop;     // direct kinds only

    static RouteClearTarget tun_ipv4_default(std::uint32_t index) { return {RouteTargetKind::TunIpv4Default, index, {}, {}}; }
    static RouteClearTarget tun_ipv6_default(std::uint32_t index) { return {RouteTargetKind::TunIpv6Default, index, {}, {}}; }
    static RouteClearTarget tun_ipv6_address(std::uint32_t index) { return {RouteTargetKind::TunIpv6Address, index, {}, {}}; }
    static RouteClearTarget direct_ipv4(std::string destination, std::uint32_t index, std::string next_hop) {
        return {RouteTargetKind::DirectIpv4, index, std::move(destination), std::move(next_hop)};
    }
    static RouteClearTarget direct_ipv6(std::string destination, std::uint32_t index, std::string next_hop) {
        return {RouteTargetKind::DirectIpv6, index, std::move(destination), std::move(next_hop)};
    }

    bool is_direct() const { return kind == RouteTargetKind::DirectIpv4 || kind == RouteTargetKind::DirectIpv6; }

    bool operator==(const RouteClearTarget& other) const { return (*this <=> other) == 0; }
    // Kind, then destination (bytes), interface index, next hop (bytes).
    std::strong_ordering operator<=>(const RouteClearTarget& other) const;
};

// The kind word ("tunIpv4Default", ...).
std::string_view target_kind_word(RouteTargetKind kind);

// Sorted in target order, each target once.
void sort_unique_targets(std::vector<RouteClearTarget>& targets);

struct RouteRowImage : json::RecordForms<RouteRowImage> {
    std::uint32_t interface_index = 0;
    std::string destination;
    std::uint8_t prefix_length = 0;
    std::string next_hop;
    std::uint32_t metric = 0;
    std::int32_t protocol = 0;
    std::uint8_t site_prefix_length = 0;
    std::uint32_t valid_lifetime = 0;
    std::uint32_t preferred_lifetime = 0;
    bool loopback = false;
    bool autoconfigure_address = false;
    bool publish = false;
    bool immortal = false;
    std::int32_t origin = 0;

    bool operator==(const RouteRowImage&) const = default;
    static const json::RecordSchema<RouteRowImage>& schema();
};

namespace kinds {

inline constexpr std::string_view kI32 = "i32";
using I32 = json::kind::Integer<std::int32_t, kI32>;

// A target: an object with "kind" anywhere among the variant's fields, or an
// array of the kind word followed by the fields in order.
struct Target {
    using type = RouteClearTarget;
    static json::Read<type> from_value(const json::Value& v);
    static json::Read<type> read(json::TextReader& t);
    static void write(json::Writer& w, const type& target);
    static json::Read<json::Value> to_value(const type& target);
};

}  // namespace kinds
}  // namespace pyrrox::system_route
