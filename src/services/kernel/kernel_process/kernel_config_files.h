// Read-backs of the kernel configuration in use: which file it is and the TUN
// adapter name the last kernel was told to create.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// The former product line's configuration: %APPDATA%\zarodeduv-desktop\xray\xray-config.json.
inline constexpr std::string_view kLegacyKernelConfigFolder = "xray";
inline constexpr std::string_view kLegacyKernelConfigFileName = "xray-config.json";
// The configuration lies in the user's roaming folder, where any program of the
// user can write: it is read only up to this size.
inline constexpr std::uint64_t kKernelConfigReadLimit = 16 * 1024 * 1024;

// sing-box-config.json in the kernel data folder when it is there; else the
// legacy file when that is there; else the current path (absent). Fails with
// the data folder's error, or "config directory not available" when the
// current file is absent and the roaming folder cannot be told.
Result<platform::Path> kernel_config_paths();

// A JSON file the kernel's launch left in the roaming folder (the
// configuration, the selected-node file): nothing when it does not exist; the
// reader's text when it cannot be read or is over kKernelConfigReadLimit; the
// parser's text (" at line L column C") when it is not JSON.
Result<std::optional<json::Value>> read_kernel_json_file(const platform::Path& path);

// The TUN adapter name a kernel configuration names: that of the first
// "tun-in" inbound carrying one (`settings.name`, else `interface_name`, both
// strings); nothing when none does (a proxy-mode configuration).
std::optional<std::string> tun_interface_name_in(const json::Value& document);

// The name in the first "tun-in" inbound that carries one (`settings.name`,
// else `interface_name`, both strings); "Pyrrox TUN" when none does or the file
// does not exist. A file that exists but cannot be read or parsed is an error
// (the parser's with " at line L column C"), never the default name.
Result<std::string> read_tun_interface_name();

}  // namespace pyrrox::kernel_process
