/*
 * Makes a TUN adapter name from the clock and a process id, and writes a name into a parsed
 * configuration. The two steps share no state, so the caller carries the string from one to the
 * other.
 */
#include "services/kernel/kernel_process/launch_tun_name.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/process.h"

namespace pyrrox::kernel_process {

std::string make_launch_tun_name(const Clock& clock) {
    return make_launch_tun_name(clock, platform::current_process_id());
}

std::string make_launch_tun_name(const Clock& clock, std::uint32_t pid) {
    platform::CivilTime local = platform::to_local_time(clock.wall_now());
    char time[16];
    // Zero padding keeps the time at six digits: 09:05:03 with pid 4120 gives "Pyrrox
    // TUN-090503-4120".
    std::snprintf(time, sizeof time, "%02d%02d%02d", local.hour, local.minute, local.second);
    return std::string(kDefaultTunName) + "-" + time + "-" + std::to_string(pid);
}

void set_tun_interface_name(json::Value& config, std::string_view name) {
    // A configuration without an `inbounds` array is left unchanged, and the caller gets no sign
    // of it.
    if (!config.is_object()) return;
    auto inbounds = config.find("inbounds");
    if (inbounds == config.end() || !inbounds->is_array()) return;
    for (auto& inbound : *inbounds) {
        if (!inbound.is_object()) continue;
        auto tag = inbound.find("tag");
        if (tag == inbound.end() || !tag->is_string() || tag->get_ref<const std::string&>() != "tun-in") continue;
        auto settings = inbound.find("settings");
        if (settings != inbound.end() && settings->is_object()) (*settings)["name"] = std::string(name);
        else inbound["interface_name"] = std::string(name);
    }
}

}  // namespace pyrrox::kernel_process
