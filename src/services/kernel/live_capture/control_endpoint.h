// What the live capture takes from the kernel configuration before it trusts
// the kernel's control API: the digest of the whole file, the control API
// credential, and the configured node servers (which the capture leaves out
// of what it observes). The control endpoint itself is only checked: the
// capture always reaches it at 127.0.0.1:22110.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_live_capture {

// The kernel configuration is not JSON or its control endpoint is not the
// expected local one.
inline constexpr ErrorCode kConfigLimited{"kernel_live_config_limited"};

inline constexpr std::uint64_t kKernelConfigFileCap = 4194304;
inline constexpr std::uint16_t kControlApiPort = 22110;
inline constexpr std::size_t kOutboundsExamined = 256;

struct KernelConfigSummary {
    std::string config_sha256;                // of the whole file as read
    std::vector<std::string> node_endpoints;  // sorted in byte order, no duplicates
    // "Bearer <secret>" when the configuration holds a secret of the form this
    // client writes, else none (and then no header is sent). A credential:
    // never compared, written, published or logged.
    std::optional<std::string> authorization;
};

// sing-box-config.json of `data_folder` (capped at 4 MiB): kConfigLimited
// unless `experimental.clash_api.external_controller` is an IPv4 address or a
// bracketed IPv6 address with port 22110, the address 0.0.0.0, one of
// 127.0.0.0/8, :: or ::1; the read's kContextReadLimited. Only the first 256
// outbounds are looked at.
Result<KernelConfigSummary> read_kernel_control_endpoint(const platform::Path& data_folder);

// One outbound's `server` in its comparison form: trimmed, brackets at the ends
// removed, an address in its canonical text, else a host name of letters,
// digits, '-', '.' and '_' without trailing dots, lower case. None for anything
// else (no object, no text, empty, over 253 bytes, control characters).
std::optional<std::string> read_outbound_server(const json::Value& outbound);

}  // namespace pyrrox::kernel_live_capture
