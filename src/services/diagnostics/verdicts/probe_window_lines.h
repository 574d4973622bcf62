// The line tests and filters that tie kernel log lines to the throughput
// probe: a line inside the transfer naming its host, a line of the same
// kernel request as one of those, the lines routed to the direct outbound,
// and DNS evidence. The `next_…` steps move a cursor (a span that shrinks
// from the front) past what they read and return a copy of the line they
// select; drained, they give the qualifying lines in order. Pure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/timestamp.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_targets.h"

namespace pyrrox::diagnostic_verdicts {

using diagnostic_log_evidence::KernelLogLine;
using diagnostic_log_evidence::LogLineTarget;
using LineCursor = std::span<const KernelLogLine>;

struct TimeWindow {
    timestamp::Instant start, end;  // both ends belong to the window
};

// At least one of the line's instants lies inside the window.
bool falls_in(const KernelLogLine& line, const TimeWindow& window);

// One of the destinations the line names is `target` (same kind, same host bytes).
bool log_line_targets_host(std::string_view line, const LogLineTarget& target);

// Lines inside the window that name the target.
std::optional<KernelLogLine> next_probe_window_target_line(LineCursor& lines, const TimeWindow& window,
                                                           const LogLineTarget& target);

// The (request id, launch id) pairs of reference lines, looked up in constant
// time so that relating n lines to m references stays linear.
class RequestScope {
public:
    explicit RequestScope(std::span<const KernelLogLine> reference_lines);
    // A reference line carries the same request id and launch id (or, like
    // `line`, no launch id).
    bool relates(const KernelLogLine& line) const;
    bool empty() const { return keys_.empty(); }

private:
    std::unordered_set<std::string> keys_;
};

// Lines of a reference line's request and launch, else inside the window
// naming the target (when one is given).
std::optional<KernelLogLine> next_probe_related_line(LineCursor& lines, const RequestScope& references,
                                                     const std::optional<LogLineTarget>& target,
                                                     const TimeWindow& window);

// The lines not handed to the direct outbound ("proxy/freedom",
// "taking detour [direct]", "-> direct]", "proxy/direct", ASCII case ignored).
std::vector<KernelLogLine> drop_direct_policy_lines(std::vector<KernelLogLine> lines);

// A DNS resolution failure, or "dns-query" or "doh//" (ASCII case ignored).
bool is_dns_evidence_line(std::string_view line);

}  // namespace pyrrox::diagnostic_verdicts
