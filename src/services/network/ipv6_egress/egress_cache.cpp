#include "services/network/ipv6_egress/egress_cache.h"

#include "foundation/record_file.h"
#include "foundation/timestamp.h"
#include "services/state/runtime_state_store/state_paths.h"

namespace pyrrox::ipv6_egress {

Result<platform::Path> ipv6_egress_cache_path() {
    // The runtime state's folder is the folder of sing-box-config.json.
    auto paths = runtime_state_store::runtime_state_paths();
    if (!paths) return paths.failure();
    return paths->dir / "ipv6-egress-cache.json";
}

Result<std::optional<Ipv6EgressState>> read_ipv6_egress_cache() {
    auto path = ipv6_egress_cache_path();
    if (!path) return path.failure();
    // The file lies where any program of the user can write: capped, strict.
    auto bytes = record_file::read_file_capped(*path, kCacheMaxBytes);
    if (!bytes) return bytes.failure();
    if (!*bytes) return std::optional<Ipv6EgressState>{};
    auto state = Ipv6EgressState::deserialize(**bytes);
    if (!state) return state.failure();
    return std::optional<Ipv6EgressState>{std::move(state).value()};
}

Result<void> write_ipv6_egress_cache(const Ipv6EgressState& state) {
    auto path = ipv6_egress_cache_path();
    if (!path) return path.failure();
    auto file = platform::open_for_overwrite(*path);
    if (!file) return file.failure();
    if (auto written = platform::write_all(*file, state.serialize_pretty()); !written) return written;
    return file->close();
}

bool is_ipv6_egress_cache_fresh(const Ipv6EgressState& cached, const std::optional<std::string>& signature,
                                const Clock& clock) {
    if (signature && cached.network_signature != signature) return false;
    if (!cached.checked_at) return false;
    const auto checked = timestamp::parse_rfc3339(*cached.checked_at);
    if (!checked) return false;
    const auto now = timestamp::Instant::from(clock.wall_now());
    if (timestamp::milliseconds_between(*checked, now) < 0) return false;
    // At most the lifetime exactly: 300.000 s is fresh, 300.000001 s is not.
    const std::int64_t seconds = now.unix_seconds - checked->unix_seconds;
    if (seconds != kCacheLifetime.count()) return seconds < kCacheLifetime.count();
    return now.nanoseconds <= checked->nanoseconds;
}

}  // namespace pyrrox::ipv6_egress
