// The remembered IPv6 egress answer, ipv6-egress-cache.json beside the kernel
// configuration: one state, usable for 300 s after its check and only for the
// same network when the network is known. The detection worker is its one
// writer and its one reader.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/files.h"
#include "runtime_state/ipv6_egress.h"
#include "vocabulary/result.h"

namespace pyrrox::ipv6_egress {

using runtime_state::Ipv6EgressState;

inline constexpr std::chrono::seconds kCacheLifetime{300};
// Far above any state the worker writes; a larger file is not read.
inline constexpr std::uint64_t kCacheMaxBytes = 64 * 1024;

Result<platform::Path> ipv6_egress_cache_path();
// The object form (unknown keys ignored, missing ones null) or the array of
// five; nothing when the file does not exist.
Result<std::optional<Ipv6EgressState>> read_ipv6_egress_cache();
// Pretty JSON, every key in order, absent values as null; written in place
// (created or truncated, then written whole).
Result<void> write_ipv6_egress_cache(const Ipv6EgressState& state);

// Same signature when one is known now, a readable `checkedAt`, and an age
// from 0 to 300.000 s.
bool is_ipv6_egress_cache_fresh(const Ipv6EgressState& cached, const std::optional<std::string>& signature,
                                const Clock& clock = system_clock());

}  // namespace pyrrox::ipv6_egress
