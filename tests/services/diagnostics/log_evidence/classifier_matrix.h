// Kernel log lines in the forms a real run writes (sing-box's, with and
// without its timestamp prefix; the Windows texts; Xray's) and what every
// classifier says of each.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pyrrox::diagnostic_log_evidence::testing {

struct MatrixRow {
    const char* level;  // sing-box's level word, or nullptr for a line that carries its own timestamp
    std::string line;
    bool dns = false, timeout = false, close1000 = false, quic_outbound = false, blocked_quic = false,
         http_eof = false, benign = false;
    std::optional<std::string> carrier, socket, pressure;
    std::vector<std::string> patterns;
    std::vector<std::string> targets;  // "ip:<host>" or "domain:<host>"
    std::optional<std::string> request_id;
    // Patterns the prefixed form adds: its level word ("error") is a word too.
    std::vector<std::string> prefixed_patterns = {};
};

const std::vector<MatrixRow>& classifier_matrix();

}  // namespace pyrrox::diagnostic_log_evidence::testing
