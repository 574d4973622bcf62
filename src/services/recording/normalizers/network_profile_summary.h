// The network policy the current settings give, for the TCP-only evidence and
// the manual diagnostics: the profile's stream, buffer and probe budgets, the
// TCP-only data path with Mux off, the proxy settings and the best rows of
// local node quality, each row naming its node.
#pragma once

#include <cstddef>

#include "foundation/json/value.h"
#include "services/common/node_quality/quality_probe.h"

namespace pyrrox::diagnostic_normalizers {

inline constexpr std::size_t kNodeQualityTopRows = 8;

// A new 22-key object; never fails. Settings that do not load count as the
// defaults (stable, sampling on, limited Mux off, TUN, global, no kill switch);
// the node quality store is read only while sampling is on.
json::Value summarize_network_profile_policy();

// One thirteen-key row of `nodeQualityTop`, naming its node under
// "nodeName" and saying under "currentErrorClass" why it fails now (null when
// it answers); a number that is not finite is null.
json::Value node_quality_row(const node_quality::NodeQualitySummary& summary, std::size_t rank);

}  // namespace pyrrox::diagnostic_normalizers
