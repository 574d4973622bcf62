// The kernel diagnostic logs section over the live capture report of one
// attached launch whose process log the built stand-in kernel wrote while
// traffic went through its SOCKS and HTTP listeners (the readiness probe
// among it) and a UDP flow to port 443 met the block outbound "blocked-quic":
// the section passes, the probe's EOF and the block lines are the system's
// own noise; and the runner writes that section at place 13. And the census
// of the lines the built kernel writes, started as the client starts it (its
// level words coloured) and with colour off: its fatal line on a port another
// program holds, its failed dial of the node.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "foundation/log_files.h"
#include "foundation/json/text_reader.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/evaluation/kernel_logs_fixture.h"
#include "services/diagnostics/evaluation/kernel_logs_section.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/diagnostics/log_evidence/log_file_scan.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/runner/loopback_endpoint.h"
#include "services/diagnostics/runner/runner_fixture.h"
#include "services/kernel/live_capture/attached_launch_fixture.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/flow_client.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_evaluation {
namespace {

namespace harness = ::pyrrox::testing;
using diagnostic_model::DiagnosticStatus;
using harness::Document;

using kernel_live_capture::testing::lines_of;

TEST(KernelLogsSectionStandIn, ACleanRunPassesAndTheRunnerWritesItAtPlaceThirteen) {
    harness::TempMachine machine;
    harness::TempDir dir;
    kernel_live_capture::testing::AttachedLaunch launch;
    ASSERT_NO_FATAL_FAILURE(kernel_live_capture::testing::write_attached_launch("Proxy", launch));
    const std::string& process_log = launch.process_log;

    harness::LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    });
    std::uint16_t socks = harness::free_port(), http = harness::free_port();
    Document outbounds =
        Document::array({{{"tag", "direct"}, {"type", "direct"}}, {{"tag", "blocked-quic"}, {"type", "block"}}});
    Document rules = Document::array({{{"network", "udp"}, {"port", 443}, {"outbound", "blocked-quic"}}});
    Document document = harness::listener_document(dir, socks, http, outbounds, rules, "direct", "trace");
    document["log"] = {{"level", "trace"}, {"output", process_log}, {"timestamp", true}};
    std::string socket_path = (dir.path() / "flows.sock").string();
    {
        harness::RunningKernel kernel(dir, document, socks, {{"PYRROX_KERNEL_FLOW_SOCKET", socket_path}});
        EXPECT_EQ(harness::fetch_via_socks(socks, "127.0.0.1", origin.port(), "/").body, "hello");
        EXPECT_EQ(harness::fetch_via_http_forward(http, "127.0.0.1", origin.port(), "/").body, "hello");
        int probe = harness::connect_loopback(http);
        harness::send_all(probe, "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(harness::read_exactly(probe, answer.size()), answer);
        ::close(probe);
        harness::FlowClient flows(socket_path);
        flows.open("socks-in", "udp", "172.19.0.1:50000", "142.250.72.14:443");
        auto logged = [&](std::string_view text) {
            return harness::read_file(process_log).find(text) != std::string::npos;
        };
        ASSERT_TRUE(harness::wait_until(
            [&] { return logged("read http request: EOF\n") && logged("[blocked-quic]: operation not permitted\n"); },
            std::chrono::seconds(10)))
            << harness::read_file(process_log);
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    const json::Value report = diagnostic_log_evidence::build_live_capture_report(launch.state);
    const std::vector<std::string> tail = diagnostic_log_evidence::collect_kernel_log_tail_lines(report, "process");
    ASSERT_EQ(tail, lines_of(harness::read_file(process_log)));

    harness::FakeTime time;
    const auto section = build_kernel_logs_section(testing::input_with(report), time);
    ASSERT_EQ(section.items.size(), 5u);
    for (const auto& check : section.items)
        EXPECT_EQ(check.status, DiagnosticStatus::Pass) << check.name << ": " << check.message;
    EXPECT_EQ(section.status, DiagnosticStatus::Pass);
    const json::Value& counters = section.items[4].details["patternCounters"];
    EXPECT_EQ(counters["tlsOrHttpFailureCount"], 0u);
    EXPECT_EQ(counters["proxyRejectCount"], 0u);
    EXPECT_EQ(section.items[4].details["errorClass"], nullptr);

    // The probe's EOF and the block lines count as the system's own noise.
    const json::Value census = aggregate_kernel_log_pattern_counters(tail);
    std::uint64_t eof_lines = 0, block_lines = 0;
    for (const std::string& line : tail) {
        eof_lines += line.find("inbound/http[http-in]: process connection from 127.0.0.1:") != std::string::npos &&
                     line.ends_with("read http request: EOF");
        block_lines += line.find("outbound/block[blocked-quic]") != std::string::npos;
    }
    EXPECT_GE(eof_lines, 1u);
    EXPECT_EQ(block_lines, 2u) << ::testing::PrintToString(tail);
    EXPECT_EQ(census["localHttpProbeEofCount"], eof_lines);
    EXPECT_EQ(census["expectedPolicyBlockCount"], block_lines);

    // The runner probe, fed a runner input around this report.
    json::Value input = diagnostic_runner::testing::with_literal_node_hosts(diagnostic_runner::testing::fixture_document());
    input["singBoxDiagnosticLogs"] = report;
    const platform::Path input_path = machine.root() / "kernel-logs-input.json";
    std::ofstream(input_path, std::ios::binary) << input.dump();
    const diagnostic_runner::testing::LoopbackEndpoint endpoint;
    const auto ran = harness::run_process(harness::helper_executable("diagnostic_runner_probe"),
                                          diagnostic_runner::testing::probe_arguments(endpoint, input_path.string()),
                                          machine.environment());
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    platform::Path lines_path = ran.out.substr(0, ran.out.rfind(' '));
    const std::vector<std::string> lines =
        lines_of(harness::read_file(lines_path.replace_extension(".jsonl").string()));
    ASSERT_EQ(lines.size(), 2u);
    auto written = json::parse(lines[1]);
    ASSERT_TRUE(written);
    const json::Value& place_thirteen = (*written)["report"]["sections"][12];
    EXPECT_EQ(place_thirteen["key"], "kernel-diagnostic-logs");
    EXPECT_EQ(place_thirteen["status"], "pass");
    std::vector<std::string> names;
    for (const json::Value& item : place_thirteen["items"]) names.push_back(item["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"kernel-diagnostic-log-tail", "kernel-udp-resource-pressure",
                                               "kernel-tcp-resource-pressure",
                                               "kernel-unknown-socket-resource-pressure", "kernel-log-patterns"}));
    EXPECT_EQ(place_thirteen.dump().find("not available in this build"), std::string::npos);
}

// A listening socket on 127.0.0.1 of another program, on a port of the system's choosing.
struct HeldPort {
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no port could be held");
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
};

// What the kernel writes on its standard error when its first inbound's port is held.
std::string fatal_output(bool colour) {
    harness::TempDir dir;
    HeldPort held;
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}}});
    Document document =
        harness::listener_document(dir, held.port, harness::free_port(), outbounds, Document::array(), "direct");
    const std::string path = harness::write_document(dir, document);
    std::vector<std::string> arguments{"run", "-c", path};
    if (!colour) arguments.insert(arguments.begin(), "--disable-color");
    const harness::ProcessResult ran = harness::run_kernel_command(dir, arguments);
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    return ran.err;
}

// What the kernel logs on its standard error when the node's outbound finds nothing on its server's port.
std::string dial_failure_output(bool colour) {
    harness::TempDir dir;
    const std::uint16_t socks = harness::free_port(), http = harness::free_port(), dead = harness::free_port();
    Document outbounds = Document::array({harness::vless_outbound(dead, false, false)});
    Document document =
        harness::listener_document(dir, socks, http, outbounds, Document::array(), "selected-proxy", "info");
    document["log"] = {{"level", "info"}, {"timestamp", true}};
    harness::RunningKernel kernel(dir, document, socks, {}, colour);
    EXPECT_FALSE(harness::fetch_via_socks(socks, "127.0.0.1", 9, "/").connected);
    EXPECT_TRUE(harness::wait_until([&] { return kernel.err().find("connection refused") != std::string::npos; },
                                    std::chrono::seconds(10)))
        << kernel.err();
    EXPECT_EQ(kernel.stop(), 0);
    return kernel.err();
}

// The process log of one attached launch, holding what the kernel wrote, read
// back by the capture's scan into a report the section reads.
json::Value report_of(const harness::TempDir& dir, const std::string& written) {
    const std::string path = (dir.path() / "process.log").string();
    std::ofstream(path, std::ios::binary) << written;
    testing::LaunchReport report;
    report.report["prepared"] = true;
    report.report["captured"] = true;
    report.report["active"] = false;
    report.report["attachedLaunchCount"] = 1;
    report.source("launch-1", "access")["exists"] = false;
    report.source("launch-1", "error")["exists"] = false;
    report.source("launch-1", "process") = diagnostic_log_evidence::scan_kernel_log_file(path);
    return report.report;
}

TEST(KernelLogCensusStandIn, TheKernelsOwnLinesCountAsItWritesThemColouredOrNot) {
    struct Row {
        const char* what;
        std::string (*provoke)(bool colour);
        const char* level;
        const char* words;  // in the line the reader is given
        const char* key;
        const char* error_class;
    };
    const Row rows[] = {
        {"a held port", fatal_output, "FATAL", "] start inbound/socks[socks-in]: listen tcp 127.0.0.1:",
         "kernelFatalCount", "kernel_fatal"},
        {"a dead node", dial_failure_output, "ERROR",
         " connection: open connection to 127.0.0.1:9 using outbound/vless[selected-proxy]: dial tcp 127.0.0.1:",
         "outboundDialFailureCount", "node_dial_failed"},
    };
    for (const Row& row : rows) {
        for (const bool colour : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (colour ? ", coloured" : ", colour off"));
            const std::string written = row.provoke(colour);
            // The kernel colours its level word unless told not to, into a pipe too.
            const std::string coloured = std::string("\x1b[31m") + row.level + "\x1b[0m";
            EXPECT_EQ(written.find(coloured) != std::string::npos, colour) << written;

            harness::TempDir dir;
            harness::FakeTime time;
            const auto section = build_kernel_logs_section(testing::input_with(report_of(dir, written)), time);
            ASSERT_EQ(section.items.size(), 5u);
            const auto& patterns = section.items[4];
            EXPECT_EQ(patterns.status, DiagnosticStatus::Warn) << patterns.message;
            EXPECT_EQ(patterns.details["errorClass"], std::string(row.error_class));
            const std::string key(row.key);
            EXPECT_GE(patterns.details["patternCounters"][key].get<std::uint64_t>(), 1u);
            // Quoted as its words read, in the tail and in the samples alike.
            const json::Value& samples = patterns.details["patternSamples"][key.substr(0, key.size() - 5)];
            ASSERT_FALSE(samples.empty());
            const std::string sample = samples[0].get<std::string>();
            EXPECT_NE(sample.find(std::string(row.level)), std::string::npos) << sample;
            EXPECT_NE(sample.find(row.words), std::string::npos) << sample;
            EXPECT_EQ(section.serialize().find("\\u001b"), std::string::npos);
            const json::Value report = report_of(dir, written);
            for (const std::string& line : diagnostic_log_evidence::collect_kernel_log_tail_lines(report, "process"))
                EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_evaluation
