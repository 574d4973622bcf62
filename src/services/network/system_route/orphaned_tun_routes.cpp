#include "services/network/system_route/orphaned_tun_routes.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "platform/ip_helper.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/system_route/synthetic_ipv6.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "vocabulary/saturating.h"

namespace pyrrox::system_route {
namespace {

namespace net = platform::net;
using windows_tun_recovery::address_of;

bool same_address_text(const std::string& a, const std::string& b) {
    auto x = ip::parse_address(a);
    auto y = ip::parse_address(b);
    return x && y && *x == *y;
}

// A journal record describes the row: its postimage names the same interface,
// prefix length, destination and next hop (addresses compared as addresses).
bool journaled(const RouteRowImage& image, const std::vector<RouteOwnershipRecord>& records) {
    return std::any_of(records.begin(), records.end(), [&](const RouteOwnershipRecord& r) {
        return r.postimage.interface_index == image.interface_index &&
               r.postimage.prefix_length == image.prefix_length &&
               same_address_text(r.postimage.destination, image.destination) &&
               same_address_text(r.postimage.next_hop, image.next_hop);
    });
}

std::optional<std::string> interface_alias(std::uint32_t index) {
    net::MibIfRow2 row{};
    row.interface_index = index;
    if (net::get_if_entry2(&row) != net::kNoError) return std::nullopt;
    return windows_tun_recovery::wide_field_to_string(row.alias);
}

// The adapters a running kernel still owns: those whose alias is the TUN name
// of the configuration it runs; none when that configuration has no TUN
// inbound. An adapter whose alias cannot be read is counted as the kernel's:
// nothing is deleted on a guess.
std::set<std::uint32_t> kernel_owned(const std::vector<std::uint32_t>& tun_set, const RunningKernelTun& kernel) {
    std::set<std::uint32_t> owned;
    if (!kernel.running || !kernel.tun_name) return owned;
    for (auto index : tun_set) {
        auto alias = interface_alias(index);
        if (!alias || *alias == kernel.tun_name) owned.insert(index);
    }
    return owned;
}

// The on-link prefixes of each interface's own unicast addresses, per family,
// read when first needed.
class OwnPrefixes {
public:
    Result<bool> holds_gateway(const net::MibIpforwardRow2& row) {
        auto hop = address_of(row.next_hop);
        if (!hop || hop->is_unspecified()) return false;
        auto family = row.next_hop.family;
        if (!tables_.count(family)) {
            auto table = windows_tun_recovery::read_unicast_address_table(family);
            if (!table) return table.failure();
            tables_[family] = std::move(table).value();
        }
        for (const auto& entry : tables_[family]) {
            if (entry.interface_index != row.interface_index) continue;
            auto own = address_of(entry.address);
            if (own && ip::in_prefix(*hop, *own, entry.on_link_prefix_length)) return true;
        }
        return false;
    }

private:
    std::map<std::uint16_t, std::vector<net::MibUnicastIpAddressRow>> tables_;
};

}  // namespace

Result<OrphanedTunRouteReport> remove_orphaned_tun_routes(const std::vector<std::uint32_t>& tun_set,
                                                          const std::vector<RouteOwnershipRecord>& records,
                                                          const RunningKernelTunQuery& running_kernel) {
    OrphanedTunRouteReport report;
    if (tun_set.empty()) return report;
    // Its own window: no table cached before the scan decides a deletion, and
    // the tables it read (some before its deletions) go with it.
    RouteTableCacheWindow window;
    auto verified_list = list_verified_own_tun_interface_indexes();
    if (!verified_list) return verified_list.failure();
    const std::set<std::uint32_t> verified(verified_list->begin(), verified_list->end());
    const std::set<std::uint32_t> tun(tun_set.begin(), tun_set.end());

    // A live kernel's subnet routes pass the shape test; deleting them would cut
    // a working tunnel off its gateway and DNS. Unknown kernel state: touch nothing.
    auto kernel = running_kernel ? running_kernel() : Result<RunningKernelTun>(fail("no kernel inventory"));
    if (!kernel) {
        report.messages.push_back(kKernelStateUnknown + kernel.error());
        return report;
    }
    const std::set<std::uint32_t> owned = kernel_owned(tun_set, *kernel);

    OwnPrefixes prefixes;
    for (std::uint16_t family : {net::kAfInet, net::kAfInet6}) {
        invalidate_route_table_cache_family(family);
        auto rows = read_ip_forward_table_cached(family);
        if (!rows) return rows.failure();
        for (const auto& row : *rows) {
            const auto index = row.interface_index;
            if (!tun.count(index) || owned.count(index)) continue;
            bool candidate = has_known_managed_tun_shape(row);
            // A dead kernel's routes through its adapter's own gateway: static,
            // next hop inside the adapter's prefixes, on a verified adapter only.
            if (!candidate && verified.count(index) && row.protocol == net::kProtoNetMgmt) {
                auto gateway = prefixes.holds_gateway(row);
                if (!gateway) return gateway.failure();
                candidate = *gateway;
            }
            if (!candidate) continue;
            auto image = route_row_image(row);
            if (!image) return image.failure();
            if (journaled(*image, records)) continue;
            if (!verified.count(index)) {
                report.messages.push_back("TUN route ownership unconfirmed interface_index=" + std::to_string(index) +
                                          "; route preserved");
                continue;
            }
            auto identity = confirm_tun_identity(index, std::nullopt);
            if (!identity) {
                report.messages.push_back(identity.error());
                continue;
            }
            auto current = find_current_route_row(*image);
            if (!current) return current.failure();
            if (!*current) continue;  // vanished on its own: not ours to count
            auto current_image = route_row_image(**current);
            if (!current_image) return current_image.failure();
            if (*current_image != *image) {
                report.messages.push_back("TUN route changed interface_index=" + std::to_string(index) + "; route preserved");
                continue;
            }
            if (auto same = confirm_tun_identity(index, *identity); !same) return same.failure();
            const auto status = net::delete_ip_forward_entry2(&**current);
            auto after = find_current_route_row(*image);
            if (!after) return after.failure();
            if (*after) {
                report.messages.push_back("TUN route delete readback incomplete interface_index=" + std::to_string(index) +
                                          " status=" + std::to_string(status));
            } else if (status == net::kNoError) {
                add_saturating(report.removed);
            }
        }
    }

    for (auto index : tun) {
        if (!verified.count(index) || owned.count(index)) continue;
        if (auto removed = remove_synthetic_tun_ipv6_address(index, std::nullopt); !removed) {
            report.messages.push_back("owned synthetic IPv6 cleanup: " + removed.error());
        }
    }
    return report;
}

}  // namespace pyrrox::system_route
