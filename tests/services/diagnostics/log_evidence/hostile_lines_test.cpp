// Lines of several MiB that would make a search per occurrence quadratic go
// through every classifier to completion.
#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

TEST(LogEvidenceHostileLines, FourMebibyteLinesRunToCompletion) {
    const std::size_t size = 4u << 20;
    for (const std::string& line : {repeated("port 10054 ", size), repeated(":to:udp:", size),
                                    repeated("[1 ", size), repeated("a.", size)}) {
        std::string lower = text::ascii_lower(line);
        EXPECT_FALSE(is_dns_failure_line(line));
        EXPECT_FALSE(is_transport_timeout_line(line));
        EXPECT_FALSE(is_normal_websocket_close_line(line));
        EXPECT_FALSE(is_blocked_quic_line(line));
        EXPECT_FALSE(is_benign_kernel_log_line(line));
        EXPECT_FALSE(has_port_443_destination(line, "udp"));
        EXPECT_FALSE(is_port443_tcp_or_udp_line(lower));
        EXPECT_FALSE(is_quic_block_evidence_line(lower));
        EXPECT_EQ(classify_carrier_failure_line(line), std::nullopt);
        EXPECT_EQ(classify_socket_error_line(line), std::nullopt);
        EXPECT_EQ(classify_buffer_pressure_transport(line), std::nullopt);
        EXPECT_FALSE(matches_kernel_log_pattern("connectionAbortedCount", line));
        EXPECT_FALSE(matches_kernel_log_pattern("tlsOrHttpFailureCount", line));
        (void)classify_media_line(line);
        (void)extract_log_line_targets(line);
        EXPECT_EQ(extract_request_id(line), std::nullopt);
        EXPECT_TRUE(parse_kernel_log_timestamp(line).empty());
        EXPECT_EQ(redact_query_strings(line), line);
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
