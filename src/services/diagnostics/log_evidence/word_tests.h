// Word tests on text the caller has already ASCII lower-cased: connection
// attempts, retries, UDP flows, QUIC block outcomes and flows to port 443.
// Pure, linear in the text.
#pragma once

#include <string_view>

namespace pyrrox::diagnostic_log_evidence {

bool has_connection_attempt_words(std::string_view lower_text);
bool has_retry_words(std::string_view lower_text);
// A UDP flow being accepted, dispatched, routed or forwarded.
bool is_udp_flow_line(std::string_view lower_text);
// A block word for QUIC or for a UDP flow to port 443.
bool is_quic_block_evidence_line(std::string_view lower_text);
bool is_port443_tcp_or_udp_line(std::string_view lower_text);

}  // namespace pyrrox::diagnostic_log_evidence
