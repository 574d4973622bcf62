// The lines the built stand-in kernel writes with `timestamp` true, read back
// from its log file: each carries one instant, none is a failure of any kind
// the classifiers know, and the connection lines name their destinations;
// over a run of every activity it logs, the media evidence and the carrier
// outcomes find no media, no carrier and no request id.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "foundation/log_files.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/log_evidence/carrier_outcomes.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_evidence.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "support/flow_client.h"
#include "services/kernel/live_capture/attached_launch_fixture.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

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

using kernel_live_capture::testing::lines_of;

// Every activity the stand-in logs for the diagnostics: a block rule, refused
// dials (direct, and vless with its server stopped), a WebSocket upgrade
// answered 404, an untrusted TLS issuer, a vless fetch that succeeds, the
// readiness probe, a client's reset after half a request head, QUIC taken by
// the block outbound, a reject, a hijacked DNS flow, a rule source that
// vanished.
TEST(LogEvidenceStandInLines, AWholeRunGivesNoMediaCarrierOrRequestEvidence) {
    harness::TempDir dir;
    harness::TestCertificates certificates = harness::make_test_certificates();
    harness::TestCertificates strangers = harness::make_test_certificates();
    harness::ServerTlsFiles files = harness::write_server_tls_files(certificates, dir);
    std::ofstream(dir.path() / "ca.pem") << strangers.ca_pem;
    harness::V2rayPeer plain_peer(dir, {false, false});
    harness::V2rayPeer tls_peer(dir, {true, false}, &files);
    harness::LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    });
    harness::LocalHttpServer no_websocket([](httplib::Server&) {});
    auto rule_source = std::make_unique<harness::LocalHttpServer>([](httplib::Server& server) {
        server.Get("/B.json", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Connection", "close");
            r.set_content(R"({"version":5,"rules":[{"domain":["rule-set.test"]}]})", "application/json");
        });
    });

    std::uint16_t socks = harness::free_port(), http = harness::free_port(), api = harness::free_port();
    auto vless = [](const std::string& tag, std::uint16_t port, bool tls, bool websocket) {
        Document outbound = harness::vless_outbound(port, tls, websocket);
        outbound["tag"] = tag;
        return outbound;
    };
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}},
                                          {{"tag", "blocked"}, {"type", "block"}},
                                          {{"tag", "blocked-quic"}, {"type", "block"}},
                                          vless("vless-down", harness::closed_port(), false, false),
                                          vless("vless-ws", no_websocket.port(), false, true),
                                          vless("vless-tls", tls_peer.port(), true, false),
                                          vless("vless-ok", plain_peer.port(), false, false)});
    Document rules = Document::array({{{"domain", "blocked.test"}, {"outbound", "blocked"}},
                                      {{"network", "udp"}, {"port", 443}, {"outbound", "blocked-quic"}},
                                      {{"port", 25}, {"action", "reject"}},
                                      {{"port", 53}, {"action", "hijack-dns"}},
                                      {{"port", 10001}, {"outbound", "vless-down"}},
                                      {{"port", 10002}, {"outbound", "vless-ws"}},
                                      {{"port", 10003}, {"outbound", "vless-tls"}},
                                      {{"port", origin.port()}, {"outbound", "vless-ok"}},
                                      {{"rule_set", "program-blocked"}, {"outbound", "blocked"}}});
    Document document = harness::listener_document(dir, socks, http, outbounds, rules, "direct", "trace");
    std::string path = (dir.path() / "log.txt").string();
    document["log"] = {{"level", "trace"}, {"output", path}, {"timestamp", true}};
    document["route"]["rule_set"] = {{{"type", "remote"},
                                      {"tag", "program-blocked"},
                                      {"format", "source"},
                                      {"url", rule_source->url("/B.json")},
                                      {"update_interval", "1s"}}};
    document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}};
    std::string socket_path = (dir.path() / "flows.sock").string();
    {
        harness::RunningKernel kernel(
            dir, document, api,
            {{"PYRROX_KERNEL_FLOW_SOCKET", socket_path}, {"SSL_CERT_FILE", (dir.path() / "ca.pem").string()}});
        harness::fetch_via_socks(socks, "blocked.test", 80, "/");
        harness::fetch_via_socks(socks, "127.0.0.1", harness::closed_port(), "/");
        for (std::uint16_t port : {10001, 10002, 10003}) harness::fetch_via_socks(socks, "127.0.0.1", port, "/");
        EXPECT_EQ(harness::fetch_via_socks(socks, "127.0.0.1", origin.port(), "/").body, "hello");
        int probe = harness::connect_loopback(http);
        harness::send_all(probe, "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(harness::read_exactly(probe, answer.size()), answer);
        ::close(probe);
        int half = harness::connect_loopback(http);
        harness::send_all(half, "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n");
        linger reset{1, 0};
        ::setsockopt(half, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(half);
        harness::FlowClient flows(socket_path);
        flows.open("socks-in", "udp", "172.19.0.1:50000", "142.250.72.14:443");
        flows.open("socks-in", "tcp", "172.19.0.1:50001", "mail.test:25");
        flows.open("socks-in", "udp", "172.19.0.1:50000", "172.19.0.2:53");
        rule_source.reset();
        auto logged = [&](std::string_view text) { return kernel.log().find(text) != std::string::npos; };
        ASSERT_TRUE(harness::wait_until(
            [&] {
                return logged("read: connection reset by peer\n") &&
                       logged("router: match[3] port=53 => hijack-dns\n") && logged("connect: connection refused\n") &&
                       logged(": fetch rule-set program-blocked: Get ");
            },
            std::chrono::seconds(10)))
            << kernel.log();
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    std::vector<KernelLogLine> records;
    std::vector<std::string> classed;
    for (const std::string& line : lines_of(harness::read_file(path))) {
        records.push_back(read_kernel_log_line(line, "launch-1-error-tail", "launch-1"));
        if (classify_socket_error_line(line) || classify_carrier_failure_line(line)) classed.push_back(line);
    }
    // The client's reset is the one line with an error class.
    ASSERT_EQ(classed.size(), 1u) << ::testing::PrintToString(classed);
    EXPECT_NE(classed[0].find("inbound/http[http-in]: process connection from 127.0.0.1:"), std::string::npos)
        << classed[0];

    KernelMediaEvidence evidence = aggregate_kernel_log_evidence(records);
    EXPECT_EQ(evidence.samples, std::vector<json::Value>{});
    EXPECT_EQ(evidence.error_samples, std::vector<json::Value>{});
    KernelMediaEvidence expected;
    expected.unattributed_transport_error_count = classed.size();
    EXPECT_TRUE(evidence == expected) << "only the unattributed transport errors may move";

    json::Value outcomes = summarize_carrier_request_outcomes(records);
    EXPECT_EQ(outcomes["requestCount"], 0u);
    EXPECT_EQ(outcomes["unscopedLineCount"], records.size());
}


// The live capture report of a state the capture store wrote, whose launch's
// process log the stand-in writes: the lines in the launch's tail as the file
// holds them, the client's reset the one socket error, no media.
TEST(LogEvidenceStandInLines, TheLiveCaptureReportOfALaunchLog) {
    harness::TempMachine machine;
    harness::TempDir dir;
    // The client's log folder, where the launches' capture log files lie.
    auto log_folder = log_files::log_directory();
    ASSERT_TRUE(log_folder) << log_folder.error();
    ASSERT_TRUE(platform::create_directories(*log_folder));
    const std::string process_log = (*log_folder / "sing-box-diagnostic-process-launch-1.log").string();

    ASSERT_NO_FATAL_FAILURE(kernel_live_capture::testing::write_capture_state(log_folder->string(), process_log,
                                                                             "Proxy", "manual-diagnostics"));
    auto state = kernel_live_capture::read_kernel_diagnostic_state();
    ASSERT_TRUE(state && *state) << (state ? "no state" : state.error());

    std::uint16_t socks = harness::free_port(), http = harness::free_port();
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}},
                                          {{"tag", "blocked-quic"}, {"type", "block"}}});
    Document rules = Document::array({{{"network", "udp"}, {"port", 443}, {"outbound", "blocked-quic"}}});
    Document document = harness::listener_document(dir, socks, http, outbounds, rules, "direct", "trace");
    document["log"] = {{"level", "trace"}, {"output", process_log}, {"timestamp", true}};
    std::string socket_path = (dir.path() / "flows.sock").string();
    {
        harness::RunningKernel kernel(dir, document, socks, {{"PYRROX_KERNEL_FLOW_SOCKET", socket_path}});
        harness::fetch_via_socks(socks, "127.0.0.1", harness::closed_port(), "/");
        int probe = harness::connect_loopback(http);
        harness::send_all(probe, "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(harness::read_exactly(probe, answer.size()), answer);
        ::close(probe);
        int half = harness::connect_loopback(http);
        harness::send_all(half, "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n");
        linger reset{1, 0};
        ::setsockopt(half, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(half);
        harness::FlowClient flows(socket_path);
        flows.open("socks-in", "udp", "172.19.0.1:50000", "142.250.72.14:443");
        auto logged = [&](std::string_view text) {
            return harness::read_file(process_log).find(text) != std::string::npos;
        };
        ASSERT_TRUE(harness::wait_until(
            [&] {
                return logged("read: connection reset by peer\n") && logged("read http request: EOF\n") &&
                       logged("connect: connection refused\n") && logged("[blocked-quic]: operation not permitted\n");
            },
            std::chrono::seconds(10)))
            << harness::read_file(process_log);
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    const json::Value report = build_live_capture_report(**state);
    const json::Value& scan = report["launches"][0]["logs"]["process"];
    std::vector<std::string> tail;
    for (const auto& line : scan["tail"]) tail.push_back(line.get<std::string>());
    EXPECT_EQ(tail, lines_of(harness::read_file(process_log)));
    EXPECT_EQ(report["logs"]["process"]["tail"], scan["tail"]);

    ASSERT_EQ(scan["socketErrorLines"].size(), 1u) << scan["socketErrorLines"].dump();
    const std::string reset_line = scan["socketErrorLines"][0];
    EXPECT_NE(reset_line.find("inbound/http[http-in]: process connection from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(reset_line.find("read: connection reset by peer"), std::string::npos);
    EXPECT_EQ(scan["socketErrorClassCounts"], (json::Value{{"websocket-reset", 1}}));
    for (const char* key : {"mediaLineTotalCount", "mediaCarrierLineTotalCount", "unsniffedTcp443LineTotalCount",
                            "quicBlockLineTotalCount", "socketPressureLineCount"})
        EXPECT_EQ(scan[key], 0u) << key;
    EXPECT_EQ(report["launches"][0]["logs"]["access"]["exists"], false);
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
