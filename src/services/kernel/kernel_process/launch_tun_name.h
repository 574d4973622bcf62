// The TUN adapter name of one launch, and where the configuration carries it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::kernel_process {

// What the configuration builder names the adapter; every own adapter's name
// starts with it.
inline constexpr std::string_view kDefaultTunName = "Pyrrox TUN";

// "Pyrrox TUN-HHMMSS-<pid>": the local wall-clock time of the launch (24-hour)
// and the launching process's id, so each launch waits for its own adapter.
std::string make_launch_tun_name(const Clock& clock = system_clock());
std::string make_launch_tun_name(const Clock& clock, std::uint32_t pid);

// Every inbound tagged "tun-in" gets the name: in its `settings` object when it
// has one (the earlier format), else as its `interface_name`.
void set_tun_interface_name(json::Value& config, std::string_view name);

}  // namespace pyrrox::kernel_process
