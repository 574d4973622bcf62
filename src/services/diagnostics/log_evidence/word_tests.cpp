/*
 * Tests lower-cased text for telltale words, each test free of state. The first three ask for one
 * hit from a single list; the QUIC test combines a block word with a sign of QUIC, and like the
 * port test it relies on the shared port 443 destination check.
 */
#include "services/diagnostics/log_evidence/word_tests.h"

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_terms.h"

namespace pyrrox::diagnostic_log_evidence {

bool has_connection_attempt_words(std::string_view lower_text) {
    return contains_any(lower_text, {"creating connection", "establishing connection", "opening connection",
                                     "connecting to", "connect to", "dial tcp", "dial udp", "failed to dial",
                                     "failed to connect", "tunneling request", "new connection",
                                     "failed to find an available destination"});
}

// A refused or reset connection is enough by itself, even when the text speaks of no retry. The
// words about an available destination are also in the attempt list, so one line can pass both
// tests.
bool has_retry_words(std::string_view lower_text) {
    return contains_any(lower_text, {"common/retry", "retry", "reconnect", "re-try", "backoff", "retrying",
                                     "all attempts failed", "all retry attempts failed",
                                     "failed to find an available destination", "connection reset",
                                     "connection refused", "temporary failure"});
}

bool is_udp_flow_line(std::string_view lower_text) {
    return contains_any(lower_text, {"accepted udp", "processing from udp", "from udp:", "proxy/tun", "taking detour",
                                     "dispatching udp", "dispatch udp", "routing udp", "route udp", "forwarding udp",
                                     "processing udp"});
}

bool is_quic_block_evidence_line(std::string_view lower_text) {
    // These phrases name QUIC and the block together, so they settle the answer alone.
    if (contains_any(lower_text, {"blocked-quic", "blocked_quic", "blocked quic", "quic-block", "quic block"}))
        return true;
    // From here two signs are needed: "reject quic" passes, while "quic handshake" has no block
    // word and does not. A TCP flow to port 443 is no sign of QUIC.
    if (!contains_any(lower_text, {"blocked", "blackhole", "black-hole", "drop", "reject", "deny"})) return false;
    return contains_term(lower_text, "quic") || has_port_443_destination_lower(lower_text, "udp");
}

bool is_port443_tcp_or_udp_line(std::string_view lower_text) {
    return has_port_443_destination_lower(lower_text, "tcp") || has_port_443_destination_lower(lower_text, "udp");
}

}  // namespace pyrrox::diagnostic_log_evidence
