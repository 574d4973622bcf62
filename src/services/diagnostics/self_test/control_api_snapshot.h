// The temporary kernel's control API asked for its connections once the
// measurement is done: whether it answered, its status, the traffic totals and
// the number of open connections. Direct to the loopback port, never through
// the kernel's proxy; it never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/json/value.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::chrono::seconds kControlApiTimeout{30};
inline constexpr std::uint64_t kControlApiBodyLimit = 16ULL * 1024 * 1024;

// The builder always gives the API a secret, so the request carries
// "Authorization: Bearer <secret>" (the temporary configuration's). Beyond
// 16 MiB, or when the body is not JSON, the figures are null. `upload` and
// `download` take "uploadTotal" and "downloadTotal" when the answer has no
// "upload" or "download".
json::Value probe_control_api_connections(std::uint16_t port, const std::string& secret);

}  // namespace pyrrox::proxy_self_test
