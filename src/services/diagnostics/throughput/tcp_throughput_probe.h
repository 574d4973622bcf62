// The TCP throughput probe of a one-click run: one bounded download of up to
// 32 MiB from the speed-test download endpoint through the kernel's local HTTP
// listener (127.0.0.1:22109), sampled in 2-second windows, checked against the
// runtime staying on the selected node, compared with the local node-quality
// baseline and, when usable and stable, recorded as the node's throughput
// sample. It never fails: every refusal and error ends in its document.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/diagnostics/throughput/probe_evidence.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::chrono::seconds kThroughputBudgetCap{18};
inline constexpr std::chrono::seconds kThroughputMinimumBudget{3};
inline constexpr std::uint64_t kThroughputMaxBytes = 33554432;
inline constexpr std::uint64_t kThroughputMinBytes = 1048576;
inline constexpr std::uint64_t kThroughputMinDurationMs = 1000;
inline constexpr std::size_t kThroughputReadSize = 65536;

json::Value run_tcp_throughput_probe(const std::optional<std::string>& node_id, std::chrono::nanoseconds budget,
                                     const ProbeContext& context = {});

}  // namespace pyrrox::diagnostic_throughput
