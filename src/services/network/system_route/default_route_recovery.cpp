#include "services/network/system_route/default_route_recovery.h"

#include <algorithm>
#include <cctype>

#include "foundation/perf/counters.h"
#include "platform/ip_helper.h"
#include "platform/win32_error.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::system_route {
namespace {

namespace net = platform::net;
using windows_tun_recovery::address_of;
using windows_tun_recovery::sockaddr_of;

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::uint16_t family_of(const ip::Address& address) {
    return address.family == ip::Family::V4 ? net::kAfInet : net::kAfInet6;
}

Result<net::MibIpforwardRow2> recovery_row(std::uint32_t interface_index, const ip::Address& destination,
                                           const ip::Address& gateway, std::uint32_t metric) {
    net::MibIpforwardRow2 row;
    net::initialize_ip_forward_entry(&row);
    net::NetLuid luid = 0;
    if (auto status = net::convert_interface_index_to_luid(interface_index, &luid); status != net::kNoError) {
        return fail("ConvertInterfaceIndexToLuid failed for interface_index=" + std::to_string(interface_index) +
                    " status=" + std::to_string(status));
    }
    row.interface_luid = luid;
    row.interface_index = interface_index;
    row.destination_prefix.prefix = sockaddr_of(destination);
    row.destination_prefix.prefix_length = 0;
    row.next_hop = sockaddr_of(gateway);
    row.site_prefix_length = 0;
    row.valid_lifetime = net::kInfiniteLifetime;
    row.preferred_lifetime = net::kInfiniteLifetime;
    row.metric = metric;
    row.protocol = net::kProtoNetMgmt;
    row.loopback = row.autoconfigure_address = row.publish = row.immortal = false;
    row.age = 0;
    row.origin = net::kRouteOriginManual;
    return row;
}

// Deletes the row this call created and proves it gone.
std::string undo_created_row(const net::MibIpforwardRow2& row, const ip::Address& destination,
                             const ip::Address& gateway) {
    const auto status = net::delete_ip_forward_entry2(&row);
    auto present = count_physical_default_routes(row.interface_index, destination, gateway);
    if (!present) return "; created route could not be removed: " + present.error();
    if (*present) {
        return "; created route could not be removed: route still present after delete status=" +
               std::to_string(status);
    }
    return "; created route removed";
}

}  // namespace

Result<void> check_physical_interface_and_gateway(std::uint32_t interface_index, const ip::Address& gateway,
                                                  const std::string& identity_before,
                                                  const std::string& identity_after,
                                                  const std::vector<GatewayCandidate>& physical_gateways) {
    if (identity_before != identity_after || blank(identity_before)) {
        return fail("physical interface identity changed; route configuration preserved");
    }
    const GatewayCandidate wanted{interface_index, gateway};
    if (std::find(physical_gateways.begin(), physical_gateways.end(), wanted) == physical_gateways.end()) {
        return fail("physical gateway is no longer current; route configuration preserved");
    }
    return {};
}

Result<std::string> confirm_physical_route_target(std::uint32_t interface_index, const ip::Address& gateway,
                                                  const std::optional<std::string>& expected) {
    auto before = interface_guid_fingerprint(interface_index);
    if (!before) return before.failure();
    auto gateways = list_physical_gateway_candidates();
    if (!gateways) return gateways.failure();
    auto after = interface_guid_fingerprint(interface_index);
    if (!after) return after.failure();
    if (auto same = check_physical_interface_and_gateway(interface_index, gateway, *before, *after, *gateways); !same) {
        return same.failure();
    }
    if (expected) {
        if (auto same = check_physical_interface_and_gateway(interface_index, gateway, *expected, *after, *gateways);
            !same) {
            return same.failure();
        }
    }
    return after;
}

Result<bool> count_physical_default_routes(std::uint32_t interface_index, const ip::Address& destination,
                                           const ip::Address& gateway) {
    const auto family = family_of(destination);
    invalidate_route_table_cache_family(family);
    auto rows = read_ip_forward_table_cached(family);
    if (!rows) return rows.failure();
    std::size_t matching = 0;
    for (const auto& row : *rows) {
        if (row.interface_index != interface_index || row.destination_prefix.prefix_length != 0) continue;
        auto row_destination = address_of(row.destination_prefix.prefix);
        auto row_hop = address_of(row.next_hop);
        if (row_destination && row_hop && *row_destination == destination && *row_hop == gateway) ++matching;
    }
    if (matching > 1) return fail("ambiguous physical default route rows; configuration preserved");
    return matching == 1;
}

Result<bool> recover_physical_default_route(std::uint32_t interface_index, const ip::Address& destination,
                                            const ip::Address& gateway, std::uint32_t metric) {
    if (!destination.is_unspecified() || destination.family != gateway.family) {
        return fail("physical route recovery accepts same-family default routes only");
    }
    auto timer = perf::start_perf_timer(perf::CounterSlot::RouteEntryAdd);
    auto outcome = [&]() -> Result<bool> {
        auto expected = confirm_physical_route_target(interface_index, gateway, std::nullopt);
        if (!expected) return expected.failure();
        auto row = recovery_row(interface_index, destination, gateway, metric);
        if (!row) return row.failure();

        const std::string context = "physical default route recovery destination=" + ip::format_address(destination) +
                                    "/0 interface_index=" + std::to_string(interface_index) + ": ";
        auto confirm = [&]() -> Result<void> {
            auto now = confirm_physical_route_target(interface_index, gateway, *expected);
            if (!now) return now.failure();
            return {};
        };
        auto failed = [&](const Error& error) -> Result<bool> { return fail(context + error.message); };

        if (auto same = confirm(); !same) return failed(same.failure());
        auto present = count_physical_default_routes(interface_index, destination, gateway);
        if (!present) return failed(present.failure());
        if (*present) {
            if (auto same = confirm(); !same) return failed(same.failure());
            return true;
        }
        if (auto same = confirm(); !same) return failed(same.failure());
        const auto status = net::create_ip_forward_entry2(&*row);
        if (status != net::kNoError && status != platform::kErrorObjectAlreadyExists) {
            return fail(context + "CreateIpForwardEntry2 failed status=" + std::to_string(status));
        }
        const bool created = status == net::kNoError;
        // From here a failure takes back the row this call created: the route
        // configuration ends as it was found.
        auto failed_after_create = [&](const Error& error) -> Result<bool> {
            std::string text = context + error.message;
            if (created) text += undo_created_row(*row, destination, gateway);
            return fail(text);
        };
        if (auto same = confirm(); !same) return failed_after_create(same.failure());
        auto visible = count_physical_default_routes(interface_index, destination, gateway);
        if (!visible) return failed_after_create(visible.failure());
        if (!*visible) {
            return fail(context + "physical default route is absent on fresh readback status=" + std::to_string(status));
        }
        if (auto same = confirm(); !same) return failed_after_create(same.failure());
        return !created;
    }();
    if (outcome) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    return outcome;
}

}  // namespace pyrrox::system_route
