#include "services/network/base_network/capture.h"

#include <algorithm>

#include "foundation/perf/counters.h"
#include "foundation/timestamp.h"
#include "services/network/base_network/base_network_cache.h"
#include "services/network/ipv6_egress/local_ipv6_egress.h"
#include "services/network/windows_tun_recovery/adapter_classes.h"
#include "vocabulary/text.h"

namespace pyrrox::base_network {
namespace {

namespace net = platform::net;
using runtime_state::BaseNetworkSnapshot;
using windows_tun_recovery::NativeAdapterRow;

const ip::Address kLoopbackNet = ip::Address::v4(0x7F000000);   // 127.0.0.0/8
const ip::Address kLinkLocalNet = ip::Address::v4(0xA9FE0000);  // 169.254.0.0/16

// Neither unspecified, loopback nor link-local: an address that leads off the machine.
bool is_routable_ipv4(const ip::Address& address) {
    return address.family == ip::Family::V4 && !address.is_unspecified() && !ip::in_prefix(address, kLoopbackNet, 8) &&
           !ip::in_prefix(address, kLinkLocalNet, 16);
}

bool is_usable_unicast(const windows_tun_recovery::NativeUnicastAddress& unicast) {
    return is_routable_ipv4(unicast.address) && unicast.address.v4_value() != 0xFFFFFFFFu &&
           unicast.dad_state == net::kDadStatePreferred;
}

// Up, not loopback, dedicated and not the system's own TUN by alias or description.
bool is_usable_adapter(const NativeAdapterRow& adapter) {
    return adapter.oper_status == net::kIfOperStatusUp &&
           adapter.access_type != windows_tun_recovery::kAccessLoopback &&
           adapter.connection_type == windows_tun_recovery::kConnectionDedicated &&
           !windows_tun_recovery::is_own_tun_adapter_name(adapter.alias) &&
           !windows_tun_recovery::is_own_tun_adapter_name(adapter.description);
}

const NativeAdapterRow* adapter_with_index(const std::vector<NativeAdapterRow>& adapters, std::uint32_t index) {
    for (const auto& adapter : adapters) {
        if (adapter.interface_index == index) return &adapter;
    }
    return nullptr;
}

std::string unusable_adapter_entry(const NativeAdapterRow& a) {
    return "adapter unusable if_index=" + std::to_string(a.interface_index) + " alias=" + a.alias +
           " desc=" + a.description + " status=" + std::to_string(a.oper_status) +
           " access=" + std::to_string(a.access_type) + " conn=" + std::to_string(a.connection_type) +
           " type=" + std::to_string(a.interface_type);
}

// The route's checks in their order; the diagnostic entry of the first that
// fails, or nothing when the route serves (and `chosen` is filled).
std::optional<std::string> check_route(const std::vector<NativeAdapterRow>& adapters,
                                       const ipv6_egress::DefaultRouteCandidate& route, ChosenRoute& chosen) {
    const std::string index = std::to_string(route.interface_index);
    const NativeAdapterRow* adapter = adapter_with_index(adapters, route.interface_index);
    if (!adapter) return "adapter missing for if_index=" + index;
    if (!is_usable_adapter(*adapter)) return unusable_adapter_entry(*adapter);
    const std::string no_unicast = "no usable ipv4 unicast if_index=" + index + " alias=" + adapter->alias;
    // An IPv4 default through a next hop of the other family cannot give the
    // snapshot its IPv4 gateway: it fails as a route without an IPv4 path.
    if (route.next_hop.family != ip::Family::V4) return no_unicast;
    if (!is_routable_ipv4(route.next_hop)) {
        return "gateway unusable if_index=" + index + " next_hop=" + ip::format_address(route.next_hop);
    }
    auto unicast = std::find_if(adapter->unicast_addresses.begin(), adapter->unicast_addresses.end(),
                                is_usable_unicast);
    if (unicast == adapter->unicast_addresses.end()) return no_unicast;
    std::vector<ip::Address> dns;
    std::copy_if(adapter->dns_servers.begin(), adapter->dns_servers.end(), std::back_inserter(dns), is_routable_ipv4);
    if (dns.empty()) return "no usable ipv4 dns if_index=" + index + " alias=" + adapter->alias;

    chosen.adapter = adapter;
    chosen.local_ipv4 = unicast->address;
    chosen.prefix_length = unicast->on_link_prefix_length.value_or(32);
    chosen.next_hop = route.next_hop;
    chosen.dns_servers = std::move(dns);
    return std::nullopt;
}

void copy_ipv6_path(const ipv6_egress::LocalIpv6Egress& local, BaseNetworkSnapshot& snapshot) {
    if (local.available) snapshot.ipv6_interface_index = local.interface_index;
    snapshot.ipv6_interface_alias = local.interface_alias;
    snapshot.local_ipv6 = local.local_address;
    snapshot.ipv6_prefix_length = local.prefix_length;
    snapshot.ipv6_next_hop = local.next_hop;
}

// Steps up to the chosen route, timed on their own.
Result<BaseNetworkSnapshot> select_route() {
    const auto timer = perf::start_perf_timer(perf::CounterSlot::NetworkSnapshotCapture);
    auto selected = [&]() -> Result<BaseNetworkSnapshot> {
        auto adapters = windows_tun_recovery::query_adapter_addresses(false);
        if (!adapters) return adapters.failure();
        auto routes = ipv6_egress::read_default_routes(net::kAfInet);
        if (!routes) return routes.failure();
        auto chosen = choose_base_route(*adapters, *routes);
        if (!chosen) return chosen.failure();

        BaseNetworkSnapshot snapshot;
        snapshot.interface_index = chosen->adapter->interface_index;
        snapshot.interface_alias = chosen->adapter->alias;
        snapshot.local_ipv4 = ip::format_address(chosen->local_ipv4);
        snapshot.prefix_length = chosen->prefix_length;
        snapshot.local_network_cidr = runtime_state::local_network_cidr(snapshot.local_ipv4, snapshot.prefix_length);
        snapshot.next_hop = ip::format_address(chosen->next_hop);
        std::vector<std::string> dns;
        for (const auto& server : chosen->dns_servers) dns.push_back(ip::format_address(server));
        snapshot.dns_servers = normalize_dns_servers(std::move(dns));
        return snapshot;
    }();
    if (selected) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    return selected;
}

}  // namespace

Result<ChosenRoute> choose_base_route(const std::vector<NativeAdapterRow>& adapters,
                                      const std::vector<ipv6_egress::DefaultRouteCandidate>& routes) {
    std::string diagnostics;
    for (const auto& route : routes) {
        ChosenRoute chosen;
        auto entry = check_route(adapters, route, chosen);
        if (!entry) return chosen;
        if (!diagnostics.empty()) diagnostics += " | ";
        diagnostics += *entry;
    }
    return fail("base network snapshot failed via native api; diagnostics=" + diagnostics);
}

std::vector<std::string> normalize_dns_servers(std::vector<std::string> servers) {
    std::vector<std::string> kept;
    for (const auto& server : servers) {
        auto trimmed = text::trim(server);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

Result<BaseNetworkSnapshot> capture_base_network_snapshot(bool check_ipv6, const Clock& clock) {
    const auto timer = perf::start_perf_timer(perf::CounterSlot::NetworkSnapshotCapture);
    auto snapshot = select_route();
    if (!snapshot) {
        perf::record_perf_counter_failure(timer);
        return snapshot;
    }
    if (check_ipv6) copy_ipv6_path(ipv6_egress::check_local_ipv6_egress(), *snapshot);
    snapshot->ipv6_checked = check_ipv6;
    snapshot->captured_at = timestamp::format_rfc3339_utc(clock.wall_now());
    snapshot->network_signature = runtime_state::compute_network_signature(*snapshot);
    (void)write_base_network_cache(*snapshot);  // the capture stands whatever the cache meets
    perf::record_perf_counter_success(timer);
    return snapshot;
}

}  // namespace pyrrox::base_network
