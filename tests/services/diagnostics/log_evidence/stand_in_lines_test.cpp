// The lines the built stand-in kernel writes with `timestamp` true, read back
// from its log file: each carries one instant, none is a failure of any kind
// the classifiers know, and the connection lines name their destinations.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/diagnostics/log_evidence/carrier_outcomes.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

namespace harness = ::pyrrox::testing;
using harness::Document;

std::vector<std::string> domains_of(std::string_view line) {
    std::vector<std::string> out;
    for (const auto& t : extract_log_line_targets(line))
        if (!t.is_ip) out.push_back(t.host);
    return out;
}

TEST(LogEvidenceStandInLines, EveryLineOfABlockedAndARefusedConnection) {
    harness::TempDir dir;
    std::string path = (dir.path() / "log.txt").string();
    std::uint16_t socks = harness::free_port(), http = harness::free_port();
    Document document = harness::listener_document(
        dir, socks, http,
        Document::array({{{"tag", "blocked"}, {"type", "block"}}, {{"tag", "direct"}, {"type", "direct"}}}),
        Document::array({{{"domain", "blocked.test"}, {"outbound", "blocked"}}}), "direct");
    document["log"] = {{"level", "debug"}, {"output", path}, {"timestamp", true}};
    {
        harness::RunningKernel kernel(dir, document, socks);
        harness::fetch_via_socks(socks, "blocked.test", 80, "/");
        harness::fetch_via_socks(socks, "elsewhere.test", 80, "/");
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    int blocked_lines = 0, inbound_to_lines = 0;
    std::vector<KernelLogLine> records;
    std::string log = harness::read_file(path);
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        SCOPED_TRACE(line);
        records.push_back(read_kernel_log_line(line, "singbox-access-tail", "launch-1"));
        EXPECT_EQ(parse_kernel_log_timestamp(line).size(), 1u);
        auto text = kernel_log_line_timestamp_text(line);
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(text->ends_with("+00:00"));
        EXPECT_FALSE(is_dns_failure_line(line));
        EXPECT_FALSE(is_transport_timeout_line(line));
        EXPECT_FALSE(is_blocked_quic_line(line));
        EXPECT_EQ(classify_carrier_failure_line(line), std::nullopt);
        EXPECT_EQ(classify_socket_error_line(line), std::nullopt);
        EXPECT_EQ(classify_buffer_pressure_transport(line), std::nullopt);
        EXPECT_EQ(extract_request_id(line), std::nullopt);  // "[<id> <age>]" is no request id
        for (const auto& target : extract_log_line_targets(line)) {
            EXPECT_TRUE(target.is_ip || target.host.ends_with(".test")) << target.host;
        }
        if (line.find("outbound/block[blocked]: blocked connection to blocked.test:80") != std::string::npos) {
            ++blocked_lines;
            EXPECT_TRUE(matches_kernel_log_pattern("proxyRejectCount", line));
            EXPECT_EQ(domains_of(line), std::vector<std::string>{"blocked.test"});
        }
        if (line.find("inbound connection to ") != std::string::npos) {
            ++inbound_to_lines;
            auto domains = domains_of(line);
            ASSERT_EQ(domains.size(), 1u);
            EXPECT_TRUE(domains[0] == "blocked.test" || domains[0] == "elsewhere.test") << domains[0];
        }
    }
    EXPECT_EQ(blocked_lines, 1);
    EXPECT_EQ(inbound_to_lines, 2);

    // No line names a request id, so none is a carrier request.
    json::Value outcomes = summarize_carrier_request_outcomes(records);
    EXPECT_EQ(outcomes["requestCount"], 0u);
    EXPECT_EQ(outcomes["unscopedLineCount"], records.size());
    EXPECT_EQ(outcomes["failureOrRetrySamples"], json::Value::array());
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
