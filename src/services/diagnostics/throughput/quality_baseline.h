// The throughput probe's local reference: what this client's node-quality
// store already says about the selected node and how fast the other nodes
// were, read before the probe records its own sample. Touches no network and
// writes nothing; never fails.
#pragma once

#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::size_t kBaselineSummaryLimit = 64;

json::Value build_local_quality_baseline(const std::string& node_id, const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_throughput
