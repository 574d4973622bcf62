// Clearing the journaled routes with retries, holding the recovery coordinator
// lock across every attempt and pause so that no other network change slips in
// between them.
#pragma once

#include <array>
#include <chrono>
#include <functional>

#include "foundation/clock.h"
#include "services/network/system_route/route_rows.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

inline constexpr std::array<std::chrono::milliseconds, 4> kRouteClearPauses{
    std::chrono::milliseconds{100}, std::chrono::milliseconds{300}, std::chrono::milliseconds{700},
    std::chrono::milliseconds{1500}};
inline constexpr std::string_view kRouteClearNoDiagnostic = "route cleanup failed without a diagnostic result";

// One clearing run (the real one clears the route journal).
using RouteClearAttempt = std::function<Result<system_route::RouteClearResult>()>;

// One clearing run for a clean-up that ends every kernel of the installation
// it finds running: none keeps its adapter's routes from the orphan scan.
RouteClearAttempt clearing_as_every_kernel_ends(Clock& clock);

// A result with remaining targets or failures.
bool is_incomplete(const system_route::RouteClearResult& result);

// Takes the coordinator lock (its failure is returned) and runs up to five
// attempts, pausing 100, 300, 700 and 1500 ms after the first four. The first
// complete result ends it; after five, the last incomplete result, else the
// last error, else "route cleanup failed without a diagnostic result".
Result<system_route::RouteClearResult> clear_tun_routes_with_retry(const RouteClearAttempt& attempt = {},
                                                                    Clock& clock = system_clock(),
                                                                    Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::kernel_launch
