// What one kernel log line (sing-box's or Xray's) shows: a DNS failure, a
// transport timeout, a normal websocket close, a QUIC flow blocked by the
// system's own policy, a loopback probe of the local HTTP inbound, harmless
// noise, or one of the ten carrier failure categories. Each classifier takes
// the line as read, makes one ASCII lower-cased copy and tests its lists in a
// fixed order; its `_lower` form takes the line already ASCII lower-cased and
// answers as it does, so that a caller asking several questions of a line
// lower-cases it once. `mentions_proxy_transport` takes text already
// lower-cased. Pure, linear in the line, never fails.
#pragma once

#include <optional>
#include <string_view>

namespace pyrrox::diagnostic_log_evidence {

bool is_dns_failure_line(std::string_view line);
bool is_dns_failure_line_lower(std::string_view lower_line);
bool mentions_proxy_transport(std::string_view lower_line);
bool is_transport_timeout_line(std::string_view line);
bool is_transport_timeout_line_lower(std::string_view lower_line);
bool is_normal_websocket_close_line(std::string_view line);
bool is_normal_websocket_close_line_lower(std::string_view lower_line);
// The block outbound "blocked-quic" of the generated configuration refusing a
// UDP flow.
bool is_blocked_quic_outbound_line(std::string_view line);
bool is_blocked_quic_outbound_line_lower(std::string_view lower_line);
// `network` ("udp" or "tcp") followed by ':' or '/' right after a destination
// word ("accepted", "to", ...), then an address whose port is 443.
bool has_port_443_destination(std::string_view line, std::string_view network);
bool has_port_443_destination_lower(std::string_view lower_line, std::string_view network);
bool is_blocked_quic_line(std::string_view line);
bool is_blocked_quic_line_lower(std::string_view lower_line);
bool is_local_http_inbound_eof_line(std::string_view line);
bool is_local_http_inbound_eof_line_lower(std::string_view lower_line);
bool is_benign_kernel_log_line(std::string_view line);
bool is_benign_kernel_log_line_lower(std::string_view lower_line);
// "websocket-abnormal-close", "websocket-write-reset", "websocket-read-timeout",
// "websocket-reset", "transport-timeout", "websocket-response-header-decode",
// "websocket-response-payload-transfer", "http-status-failure",
// "endpoint-closed" or "other-media-transport"; none for any other line.
std::optional<std::string_view> classify_carrier_failure_line(std::string_view line);
std::optional<std::string_view> classify_carrier_failure_line_lower(std::string_view lower_line);
// The same for a line already known to be neither benign nor a DNS failure,
// which `classify_socket_error_line` has tested before it asks.
std::optional<std::string_view> classify_screened_carrier_failure_lower(std::string_view lower_line);
// The nine categories of a failure named by its terms alone, "websocket-abnormal-close"
// to "endpoint-closed", on a line already lower-cased: the part of the carrier
// failure test that the kernel log scan of a capture shares.
std::optional<std::string_view> classify_carrier_failure_terms(std::string_view lower_line);

}  // namespace pyrrox::diagnostic_log_evidence
