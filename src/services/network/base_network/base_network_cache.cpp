#include "services/network/base_network/base_network_cache.h"

#include "foundation/app_paths.h"
#include "foundation/perf/counters.h"

namespace pyrrox::base_network {
namespace {

// Whether the file holds exactly `bytes`. It lies where any program of the
// user can write, so no more than one byte past the new content is read.
bool holds_exactly(const platform::Path& path, const std::string& bytes) {
    auto file = platform::open_for_reading(path);
    if (!file) return false;
    auto current = platform::read_up_to(*file, bytes.size() + 1);
    return current && *current == bytes;
}

}  // namespace

Result<platform::Path> base_network_cache_path() {
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    return config->parent_path() / "base-network-cache.json";
}

Result<void> write_base_network_cache(const runtime_state::BaseNetworkSnapshot& snapshot) {
    auto path = base_network_cache_path();
    if (!path) return path.failure();
    const std::string bytes = snapshot.serialize_pretty();
    if (holds_exactly(*path, bytes)) return success();

    const auto timer = perf::start_perf_timer(perf::CounterSlot::BaseNetworkCacheWrite);
    auto written = [&]() -> Result<void> {
        auto file = platform::open_for_overwrite(*path);
        if (!file) return file.failure();
        if (auto all = platform::write_all(*file, bytes); !all) return all;
        return file->close();
    }();
    if (written) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    return written;
}

}  // namespace pyrrox::base_network
