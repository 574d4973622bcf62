// The TCP throughput probe of a one-click run: one bounded download of up to
// 32 MiB from the speed-test download endpoint through the kernel's local HTTP
// listener (127.0.0.1:22109), sampled in 2-second windows, checked against the
// runtime staying on the selected node, compared with the local node-quality
// baseline and, when usable and stable, recorded as the node's throughput
// sample. It never fails: every refusal and error ends in its document.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::uint16_t kLocalHttpProxyPort = 22109;
inline constexpr std::chrono::seconds kThroughputBudgetCap{18};
inline constexpr std::chrono::seconds kThroughputMinimumBudget{3};
inline constexpr std::uint64_t kThroughputMaxBytes = 33554432;
inline constexpr std::uint64_t kThroughputMinBytes = 1048576;
inline constexpr std::uint64_t kThroughputMinDurationMs = 1000;
inline constexpr std::size_t kThroughputReadSize = 65536;
inline constexpr std::string_view kProbeUserAgent = "Pyrrox-Diagnostics/1.0";

// What the probe runs on: the clocks of its budget and its samples, and a hook
// a test uses to move its clock or rewrite the runtime state after each read.
struct ThroughputProbeContext {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::function<void(std::uint64_t bytes_so_far)> after_read;
};

json::Value run_tcp_throughput_probe(const std::optional<std::string>& node_id, std::chrono::nanoseconds budget,
                                     const ThroughputProbeContext& context = {});

}  // namespace pyrrox::diagnostic_throughput
