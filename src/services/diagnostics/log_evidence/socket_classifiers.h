// The socket-level evidence of a kernel log line: its socket error class, the
// transport of a buffer or queue pressure message, and whether it counts for
// one of the kernel log pattern counters. Each takes the line as read and
// makes its own copy without terminal control sequences, ASCII lower-cased; its `_lower` form takes the line
// already ASCII lower-cased and answers as it does. Pure, linear in the line.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pyrrox::diagnostic_log_evidence {

// "bind-conflict", "udp-resource-pressure", "tcp-resource-pressure",
// "other-socket-error", or a carrier failure category; none for a benign line,
// a DNS failure or a line without socket evidence.
std::optional<std::string_view> classify_socket_error_line(std::string_view line);
std::optional<std::string_view> classify_socket_error_line_lower(std::string_view lower_line);

// "tcp", "udp" or "unknown" for a buffer or queue pressure line (a TCP marker
// wins over a UDP one); none for any other line.
std::optional<std::string_view> classify_buffer_pressure_transport(std::string_view line);
std::optional<std::string_view> classify_buffer_pressure_transport_lower(std::string_view lower_line);

// The fifteen pattern counter keys ("ackTimeoutCount", "proxyRejectCount",
// "dnsInToProxyCount", "osError11004Count", "wsasendErrorCount",
// "tunDnsDirectLanCount", "contextDeadlineCount", "tlsOrHttpFailureCount",
// "udpBufferPressureCount", "tcpBufferPressureCount",
// "connectionAbortedCount", "websocketClose1000Count",
// "otherSocketPressureCount", "kernelFatalCount",
// "outboundDialFailureCount"), spelled exactly; any other key is false.
// "kernelFatalCount": a line at the kernel's fatal or panic level ("FATAL",
// "FATAL[0000]" where the time would stand), or a panic its runtime wrote
// ("panic: runtime error: ..."); "outboundDialFailureCount": a
// TCP or UDP dial of a node's outbound ("using outbound/vless[<any tag>]"; not
// direct, block or DNS) refused, timed out (Windows' "did not properly
// respond" too) or without a route.
bool matches_kernel_log_pattern(std::string_view key, std::string_view line);
bool matches_kernel_log_pattern_lower(std::string_view key, std::string_view lower_line);

// Every word the fifteen pattern counters screen a lower-cased line for,
// each once: what a plain search over the same lines would look for.
std::vector<std::string_view> kernel_log_pattern_words();

// The pattern keys a lower-cased line can match at all, found in one pass
// over it: each key's rule needs one of a few words, and a line without them
// does not match the key, so only the keys it lets through need asking.
class KernelLogPatternScreen {
public:
    explicit KernelLogPatternScreen(std::string_view lower_line);
    // False for a key the line cannot match, and for any other key than the fifteen.
    bool may_match(std::string_view key) const;
    // False when the line can match none of the fifteen keys.
    bool may_match_any() const;

private:
    unsigned groups_ = 0;
};

}  // namespace pyrrox::diagnostic_log_evidence
