// The kernel configuration summary every diagnostic report carries: the last
// sing-box-config.json of the kernel data folder read (at most 16 MiB, any
// program of the user can write there), parsed, and summarised in its layout.
// Never fails: every failure is an object with "status" "error" or "missing".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"

namespace pyrrox::diagnostic_config_summary {

inline constexpr std::string_view kKernelConfigFileName = "sing-box-config.json";
// The cap of the client's kernel configuration reader.
inline constexpr std::uint64_t kKernelConfigSummaryReadLimit = 16 * 1024 * 1024;

// A path as summary text: its bytes with invalid UTF-8 replaced by U+FFFD.
std::string summary_path_text(const platform::Path& path);

// Whether a parsed configuration is in the kernel's own layout: an object
// holding both "route" and "experimental", whatever their values.
bool is_sing_box_layout(const json::Value& document);

// The summary of the configuration file at `path`: {path, status "missing"}
// when its attributes cannot be read; {error, path, status "error"} when it
// cannot be read as UTF-8 text within the cap ("kernel configuration too
// large: <path>") or is not one JSON document ("invalid json: " and the
// reader's message); else the layout's summary.
json::Value summarize_kernel_config_file(const platform::Path& path);

// The same for sing-box-config.json of the kernel data folder; {error, status
// "error"} when that folder is not available.
json::Value summarize_kernel_config();

}  // namespace pyrrox::diagnostic_config_summary
