// The "runtime.snapshot" event: the runtime state a refresh saw, with the
// IPv6 takeover situation and the TCP-only evidence of that moment, recorded
// while a session records. Callers reach it through the seam's
// `record_runtime_state_diagnostic_event`.
#pragma once

#include <functional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::string_view kRuntimeSnapshotKey = "runtime.snapshot";

// The 13-member summary that keeps the capture of the machine's own IPv4 and
// IPv6 traffic apart from the node's outbound IP strategy.
json::Value ipv6_policy_summary(const runtime_state::RuntimeView& view);

// The event's 23 details members. `policy_summary` is the current network
// policy summary; as an object it gains `runtimeStatus`, `runtimeProxyType`,
// `runtimeProxyMode` and `activeNodeSummary` and becomes `tcpOnlyEvidence`.
json::Value runtime_state_event_details(std::string_view label, const runtime_state::RuntimeView& view,
                                        json::Value policy_summary);

using PolicySummarySource = std::function<json::Value()>;

// While a session records: the event "runtime.snapshot" with the message
// "Runtime snapshot: <label>". Otherwise nothing is built, `summarize` is not
// called and nothing is read. Reports nothing.
void record_runtime_state_event(std::string_view label, const runtime_state::RuntimeView& view,
                                const PolicySummarySource& summarize, const Clock& clock = system_clock(),
                                Sleeper& sleeper = real_sleeper());
void record_runtime_state_event(std::string_view label, const runtime_state::RuntimeView& view);

}  // namespace pyrrox::manual_diagnostics::store
