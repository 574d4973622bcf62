#include "services/runtime/traffic_stats/control_api.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "foundation/app_paths.h"
#include "platform/files.h"
#include "services/program_routing/kernel_config/kernel_config.h"

namespace pyrrox::traffic_stats {
namespace {

// 0: the configured control API address.
std::atomic<std::uint16_t>& control_api_port_override() {
    static std::atomic<std::uint16_t> port{0};
    return port;
}

// The header read last and the file state it was read at.
struct ControlApiHeaderCache {
    std::mutex mutex;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t last_write_time = 0;
    std::optional<std::string> header;
};

// Never destroyed: the sampler's thread reads it until the process ends.
ControlApiHeaderCache& control_api_header_cache() {
    static auto* cache = new ControlApiHeaderCache;
    return *cache;
}

}  // namespace

std::string control_api_connections_url() {
    const std::uint16_t port = control_api_port_override().load();
    if (port != 0) return "http://127.0.0.1:" + std::to_string(port) + "/connections";
    return "http://" + std::string(kernel_config::kControlApiAddress) + "/connections";
}

Result<std::string> control_api_authorization() {
    // Read only: the folder is not created when it is missing.
    auto path = app_paths::kernel_config_file(false);
    if (!path) return path.failure();
    auto metadata = platform::file_metadata(*path);
    if (!metadata) return metadata.failure();
    ControlApiHeaderCache& cache = control_api_header_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.header && cache.path == path->string() && cache.size == metadata->size &&
        cache.last_write_time == metadata->last_write_time) {
        return *cache.header;
    }
    cache.header.reset();
    auto header = kernel_config::read_control_api_authorization(*path);
    if (!header) return header.failure();
    cache.path = path->string();
    cache.size = metadata->size;
    cache.last_write_time = metadata->last_write_time;
    cache.header = *header;
    return header;
}

std::string control_api_secret_unavailable(const std::string& reason) {
    return "control API secret unavailable: " + reason;
}

ScopedControlApiPort::ScopedControlApiPort(std::uint16_t port)
    : previous_(control_api_port_override().exchange(port)) {}

ScopedControlApiPort::~ScopedControlApiPort() { control_api_port_override().store(previous_); }

}  // namespace pyrrox::traffic_stats
