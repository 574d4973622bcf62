// The census of captured kernel log lines: per known failure or pressure
// pattern the number of matching lines and the first three of them, and the
// lines that are the system's own noise (its QUIC block, its loopback probes
// of the HTTP inbound). A pure function of the lines given; the caller redacts.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// The counter keys, in the order they are evaluated: the thirteen of the
// pressure and carrier patterns, then a fatal line of the kernel (it ended,
// as when a listener could not bind) and a dial of the node's outbound that
// was refused, timed out or found no route (a dead or silent node).
inline constexpr std::array<std::string_view, 15> kKernelLogPatternKeys = {
    "dnsInToProxyCount",        "tunDnsDirectLanCount", "udpBufferPressureCount", "tcpBufferPressureCount",
    "otherSocketPressureCount", "osError11004Count",    "contextDeadlineCount",   "proxyRejectCount",
    "ackTimeoutCount",          "wsasendErrorCount",    "connectionAbortedCount", "websocketClose1000Count",
    "tlsOrHttpFailureCount",    "kernelFatalCount",     "outboundDialFailureCount"};

// {"expectedPolicyBlockCount", "localHttpProbeEofCount", "patternCounters":
// {<key>: count}, "patternSamples": {<key without "Count">: [first three]}};
// a repeated line counts each time.
json::Value aggregate_kernel_log_pattern_counters(std::span<const std::string> lines);

}  // namespace pyrrox::diagnostic_evaluation
