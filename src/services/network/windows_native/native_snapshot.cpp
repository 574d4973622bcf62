#include "services/network/windows_native/native_snapshot.h"

#include <algorithm>

#include "foundation/app_paths.h"
#include "foundation/json/text_reader.h"
#include "foundation/perf/counters.h"
#include "foundation/timestamp.h"
#include "platform/files.h"
#include "services/network/ipv6_egress/default_routes.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route_native_tun/native_tun_readback.h"
#include "services/network/windows_native/local_networks.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::windows_native {

namespace {

namespace net = platform::net;
namespace wtr = windows_tun_recovery;

std::vector<std::string> address_texts(const NativeAdapterRow& row, ip::Family family) {
    std::vector<std::string> out;
    for (const auto& unicast : row.unicast_addresses) {
        if (unicast.address.family == family) out.push_back(ip::format_address(unicast.address));
    }
    return out;
}

NativeAdapterState build_native_adapter_state(const NativeAdapterRow& row) {
    NativeAdapterState a;
    a.interface_index = row.interface_index;
    a.ipv6_interface_index = row.ipv6_interface_index;
    a.interface_alias = row.alias;
    a.interface_description = row.description;
    a.status = adapter_status_text(row.oper_status);
    a.if_type = row.interface_type;
    a.access_type = static_cast<std::int32_t>(row.access_type);
    a.connection_type = static_cast<std::int32_t>(row.connection_type);
    a.mtu = row.mtu;
    a.is_pyrrox_tun = is_own_tun_by_alias_or_description(row);
    a.is_virtual = system_route::is_virtual_adapter(row);
    a.ipv4 = address_texts(row, ip::Family::V4);
    a.ipv6 = address_texts(row, ip::Family::V6);
    for (const auto& server : row.dns_servers) a.dns_servers.push_back(ip::format_address(server));
    return a;
}

bool is_usable_dns_server(const ip::Address& a) {
    if (a.family == ip::Family::V4) {
        const std::uint32_t v = a.v4_value();
        return v != 0 && (v >> 24) != 127 && (v >> 16) != 0xa9fe;
    }
    const auto& b = a.bytes;
    const bool loopback = std::all_of(b.begin(), b.end() - 1, [](std::uint8_t x) { return x == 0; }) && b[15] == 1;
    return !a.is_unspecified() && !loopback && b[0] != 0xff && !(b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

std::vector<std::string> collect_system_dns_servers(const std::vector<NativeAdapterRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (!is_active_physical_adapter(row)) continue;
        for (const auto& server : row.dns_servers) {
            if (is_usable_dns_server(server)) out.push_back(ip::format_address(server));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

NativeDefaultRoute build_native_default_route(const ipv6_egress::DefaultRouteCandidate& c,
                                              const std::vector<NativeAdapterRow>& rows) {
    return {c.interface_index, interface_alias_for(rows, c.interface_index), ip::format_address(c.next_hop),
            c.route_metric, c.interface_metric};
}

NativeTunAdapterState build_native_tun_adapter_state(const NativeAdapterRow& row, const TunRecoveryObserver& observe) {
    NativeTunAdapterState t;
    t.name = row.alias;
    t.interface_description = row.description;
    t.interface_index = row.interface_index;
    t.status = adapter_status_text(row.oper_status);
    t.mtu = row.mtu;
    if (!wtr::has_own_tun_prefix(row.alias) && !wtr::has_own_tun_prefix(row.description)) return t;
    // The clean-up batch's own observation of a candidate, unless the caller
    // brings one; a prefixed TUN whose observation is missing counts as
    // limited, never as inert.
    auto observation = observe ? observe(row) : std::optional(wtr::observe_cleanup_candidate(row));
    if (!observation) {
        t.recovery_observation_limited = true;
        return t;
    }
    t.recovery_inert = observation->recovery_inert;
    t.recovery_inactive_preserved = observation->recovery_inactive_preserved;
    t.interface_active = observation->interface_active;
    t.recovery_observation_limited = observation->identity_observation_error.has_value() ||
                                     observation->recovery_observation_error.has_value() ||
                                     !observation->recovery_inert.has_value();
    return t;
}

std::vector<std::string> snapshot_warnings(const NativeNetworkState& s) {
    std::vector<std::string> w;
    if (s.tun_adapters.empty()) w.push_back("pyrrox-tun-adapters-empty");
    if (s.default_routes.empty()) w.push_back("ipv4-default-routes-empty");
    if (s.default_routes_v6.empty()) w.push_back("ipv6-default-routes-empty");
    if (s.active_physical_adapters.empty()) w.push_back("active-physical-adapters-empty");
    if (s.system_dns_servers.empty()) w.push_back("system-dns-servers-empty");
    if (s.local_networks.empty()) {
        w.push_back("local-networks-empty");
    } else if (s.local_network_routes.empty()) {
        w.push_back("local-network-routes-empty");
    }
    const auto& proxy = s.proxy_environment.collection_warnings;
    w.insert(w.end(), proxy.begin(), proxy.end());
    return w;
}

json::Value tun_check_failure(const std::string& message) {
    return {{"checked", false},
            {"source", std::string(kNativeTunCheckSource)},
            {"owner", "sing-box"},
            {"clientNetworkMutation", false},
            {"reasonCategory", "observability"},
            {"error", message}};
}

// The whole configuration file, at most the kernel configuration's read limit.
Result<std::string> read_configuration(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto text = platform::read_up_to(*file, kernel_process::kKernelConfigReadLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kernel_process::kKernelConfigReadLimit) return fail("larger than the read limit");
    return text;
}

}  // namespace

Result<NativeNetworkState> collect_native_network_state(const SnapshotSources& sources, const Clock& clock) {
    auto adapters = wtr::query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    auto v4_rows = wtr::read_ip_forward_table(net::kAfInet);
    if (!v4_rows) return v4_rows.failure();
    auto v6_rows = wtr::read_ip_forward_table(net::kAfInet6);
    if (!v6_rows) return v6_rows.failure();
    const auto& rows = *adapters;

    const auto v4_metrics = ipv6_egress::read_interface_metrics(net::kAfInet, *v4_rows);
    const auto v6_metrics = ipv6_egress::read_interface_metrics(net::kAfInet6, *v6_rows);
    const auto v4_defaults = ipv6_egress::select_default_routes(net::kAfInet, *v4_rows, v4_metrics);
    const auto v6_defaults = ipv6_egress::select_default_routes(net::kAfInet6, *v6_rows, v6_metrics);

    NativeNetworkState s;
    for (const auto& row : rows) {
        s.network_adapters.push_back(build_native_adapter_state(row));
        if (is_active_physical_adapter(row)) s.active_physical_adapters.push_back(build_native_adapter_state(row));
        if (row.oper_status == net::kIfOperStatusUp && system_route::is_virtual_adapter(row)) {
            s.active_virtual_adapters.push_back(build_native_adapter_state(row));
        }
    }
    s.system_dns_servers = collect_system_dns_servers(rows);
    s.proxy_environment = collect_proxy_environment(sources.proxy, clock);
    for (const auto& row : rows) {
        if (is_own_tun_by_alias_or_description(row)) {
            s.tun_adapters.push_back(build_native_tun_adapter_state(row, sources.observe_tun));
        }
    }
    for (const auto& c : v4_defaults) s.default_routes.push_back(build_native_default_route(c, rows));
    for (const auto& c : v6_defaults) s.default_routes_v6.push_back(build_native_default_route(c, rows));
    s.default_route_candidates_v4 = s.default_routes;
    s.default_route_candidates_v6 = s.default_routes_v6;
    if (!s.default_routes.empty()) s.effective_default_route_v4 = s.default_routes.front();
    if (!s.default_routes_v6.empty()) s.effective_default_route_v6 = s.default_routes_v6.front();
    s.local_networks = collect_local_networks(rows);
    s.local_network_routes = collect_local_network_routes(s.local_networks, rows, *v4_rows, v4_metrics);
    s.snapshot_warnings = snapshot_warnings(s);
    return s;
}

Result<NativeNetworkState> measure_native_network_state(const SnapshotSources& sources, const Clock& clock) {
    auto timer = perf::start_perf_timer(perf::CounterSlot::NetworkDiagnosticSnapshotCapture);
    auto state = collect_native_network_state(sources, clock);
    if (state) {
        perf::record_perf_counter_success(timer);
    } else {
        perf::record_perf_counter_failure(timer);
    }
    return state;
}

json::Value capture_native_system_snapshot(const std::string& label, const SnapshotSources& sources,
                                           const Clock& clock) {
    auto state = measure_native_network_state(sources, clock);
    auto now = [&] { return timestamp::format_rfc3339_utc(clock.wall_now()); };
    if (!state) {
        return {{"label", label},
                {"collectedAt", now()},
                {"source", std::string(kNativeSource)},
                {"error", state.error()},
                {"snapshotWarnings", {"native-system-snapshot-failed"}},
                {"commandErrors", json::Value::array()}};
    }
    auto value = NativeNetworkState::serialize(std::move(*state));
    json::Value snapshot = value ? std::move(*value)
                                 : json::Value{{"source", std::string(kNativeSource)},
                                               {"error", "failed to serialize native diagnostic system snapshot: " +
                                                             value.error()}};
    snapshot["label"] = label;
    snapshot["collectedAt"] = now();
    snapshot["commandErrors"] = json::Value::array();
    snapshot["nativeTunNetwork"] = check_native_tun_network();
    return snapshot;
}

json::Value capture_native_system_snapshot_before(const SnapshotSources& sources, const Clock& clock) {
    return capture_native_system_snapshot("before", sources, clock);
}

json::Value check_native_tun_network(const BetweenConfigReads& between) {
    auto located = app_paths::kernel_config_file(false);
    if (!located) return tun_check_failure("native TUN configuration location unavailable");
    const platform::Path path = *located;

    auto first = read_configuration(path);
    if (!first) return tun_check_failure("native TUN configuration not available");
    auto configuration = json::parse(*first);
    if (!configuration) return tun_check_failure("native TUN configuration invalid");
    auto readback = system_route_native_tun::read_back_native_tun(*configuration);
    if (!readback) return tun_check_failure(readback.error());
    if (between) between();
    auto last = read_configuration(path);
    if (!last) return tun_check_failure("native TUN configuration final read unavailable");
    if (*last != *first) return tun_check_failure("native TUN configuration changed during diagnostic readback");

    return {{"checked", true},
            {"source", std::string(kNativeTunCheckSource)},
            {"owner", "sing-box"},
            {"clientNetworkMutation", false},
            {"interfaceIndex", readback->interface_index ? json::Value(*readback->interface_index) : json::Value()},
            {"addressesVerified", true},
            {"dnsVerified", true},
            {"configurationStable", true},
            {"ipv4RouteCoverageVerified", readback->routes_v4 > 0},
            {"ipv6RouteCoverageVerified", readback->ipv6_route_applied},
            {"ipv4RouteCount", readback->routes_v4},
            {"ipv6RouteCount", readback->routes_v6}};
}

}  // namespace pyrrox::windows_native
