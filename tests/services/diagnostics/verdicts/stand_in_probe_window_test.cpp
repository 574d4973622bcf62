// The probe window over the built stand-in kernel's own log: a download through
// its HTTP inbound from a loopback server, and meanwhile a second connection to
// "localhost" (from 127.0.0.2, so that not even its source names the probe's
// host). The download's lines are tied to the probe, the other's are not, and
// none of the download's shows a transport error.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/text_reader.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"
#include "support/local_servers.h"

namespace pyrrox::diagnostic_verdicts {
namespace stand_in_probe_window_test {

namespace harness = ::pyrrox::testing;
using diagnostic_log_evidence::KernelLogLine;

// Sends a held-open download and a second, unrelated request through one running kernel, then
// checks which log lines the correlation and evidence code credit to the probe. Two promises force
// the overlap: the download stops halfway until the second request is over, so time alone cannot
// separate the two. now_text supplies the ends of the probe window as log-style text, and
// captured_lines turns the log into the records that correlate_probe_window takes. The log is read
// only after the kernel has been stopped.
std::string now_text(std::int64_t shift_ms) {
    const auto at = timestamp::shift_milliseconds(timestamp::Instant::from(std::chrono::system_clock::now()), shift_ms);
    return *diagnostic_log_evidence::format_log_instant(*at);
}

// An absolute-URI request to the HTTP inbound from 127.0.0.2; the answer read to its end.
std::string fetch_from_second_loopback(std::uint16_t http_port, std::uint16_t server_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(http_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each receive waits ten seconds at most. The download stays blocked until this function
    // returns, so an answer that never ended would otherwise hang the whole test.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        // An empty answer reports the failure without stopping the test here: the caller still
        // releases the download and joins its thread, and only then fails on the missing "other".
        return {};
    }
    // The destination is given by name, not address, because the test later looks for "localhost:"
    // in the log.
    const std::string host = "localhost:" + std::to_string(server_port);
    harness::send_all(fd, "GET http://" + host + "/other HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    std::string answer = harness::read_to_end(fd);
    ::close(fd);
    return answer;
}

// Splits the log at line feeds, skips empty lines and keeps a last line that has no line feed:
// "a\n\nb" gives the two records "a" and "b".
std::vector<KernelLogLine> captured_lines(const std::string& log) {
    std::vector<KernelLogLine> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        if (end > start) {
            lines.push_back(
                diagnostic_log_evidence::read_kernel_log_line(log.substr(start, end - start), "launch-1-access-tail", "1"));
        }
        start = end + 1;
    }
    return lines;
}

TEST(ProbeWindowStandIn, TheDownloadsLinesAreCausalAndTheOtherConnectionsAreNot) {
    harness::TempDir dir;
    const std::uint16_t socks = harness::free_port(), http = harness::free_port();
    harness::Document document = harness::listener_document(
        dir, socks, http, harness::Document::array({{{"tag", "direct"}, {"type", "direct"}}}),
        harness::Document::array(), "direct");
    // The check that timestamped and source line counts agree needs a time on every line.
    document["log"]["timestamp"] = true;

    const std::string half(64 * 1024, 'x');
    // Both promises are declared before the listener, whose handler uses them by reference. A
    // promise can be set only once, so the handler must run for one connection only.
    std::promise<void> first_half_sent, other_done;
    std::shared_future<void> release = other_done.get_future().share();
    harness::RawListener download([&](harness::RawConnection& connection) {
        connection.read_request_head();
        // The length announces both halves, 2 x 65536 = 131072 bytes, so the client keeps waiting
        // after the first one.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * half.size()) +
                        "\r\nConnection: close\r\n\r\n" + half);
        first_half_sent.set_value();
        release.wait();
        connection.send(half);
    });
    harness::LocalHttpServer other([](httplib::Server& server) {
        server.Get("/other", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("other", "text/plain");
        });
    });

    std::string started_at, finished_at, other_answer;
    harness::FetchResult fetched;
    {
        harness::RunningKernel kernel(dir, document, http);
        // A line written at 12:00:05.700 is stamped 12:00:05, which would fall before a window
        // opening at 12:00:05.600. Moved back a second, the window opens at 12:00:04.600 and takes
        // it in.
        started_at = now_text(-1000);  // the kernel stamps whole seconds
        // The fetch blocks until the second half arrives, and this thread has to release that
        // half, so the probe needs a thread of its own. Nothing may return before the join below:
        // destroying a joinable thread ends the process.
        std::thread probe([&] { fetched = harness::fetch_via_http_forward(http, "127.0.0.1", download.port(), "/probe"); });
        first_half_sent.get_future().wait();
        other_answer = fetch_from_second_loopback(http, other.port());
        other_done.set_value();
        probe.join();
        finished_at = now_text(0);
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }
    ASSERT_EQ(fetched.body.size(), 2 * half.size());
    ASSERT_NE(other_answer.find("other"), std::string::npos);

    const std::string log = harness::read_file((dir.path() / "log.txt").string());
    // Proves that the other connection was logged by source and by destination. Without these two
    // checks, the searches below that expect to find neither would pass on a log that never
    // mentioned it.
    ASSERT_NE(log.find("inbound connection from 127.0.0.2:"), std::string::npos) << log;
    ASSERT_NE(log.find("inbound connection to localhost:"), std::string::npos) << log;

    auto probe = json::parse(R"({"probeStartedAt":")" + started_at + R"(","probeTransferFinishedAt":")" + finished_at +
                             R"(","endpointHost":"127.0.0.1"})");
    ASSERT_TRUE(probe);
    const auto out = correlate_probe_window(*probe, captured_lines(log));
    const auto& r = out.correlation;
    EXPECT_TRUE(r.mode == "probe_window_request_id" || r.mode == "probe_window_target") << r.mode;
    EXPECT_TRUE(r.scope_ready);
    EXPECT_EQ(r.timestamped_line_count, r.source_line_count);

    const std::string to_download = "inbound connection to 127.0.0.1:" + std::to_string(download.port());
    bool download_line_causal = false;
    for (const auto& line : out.causal) download_line_causal |= line.line.find(to_download) != std::string::npos;
    EXPECT_TRUE(download_line_causal) << log;
    for (const auto& line : out.matched) {
        EXPECT_EQ(line.line.find("localhost"), std::string::npos) << line.line;
        EXPECT_EQ(line.line.find("127.0.0.2"), std::string::npos) << line.line;
    }
    // The other connection's lines must be counted as excluded, not merely be absent from the
    // matches.
    EXPECT_GT(r.excluded_unrelated_line_count, 0u);

    // A clean download: its lines are transport lines, none of them an error.
    const LogEvidence evidence = derive_log_evidence({}, out, {}, KernelLogCoverageFlags{true, false, false, false});
    // Every causal line has to count as transport evidence; a smaller number would mean that some
    // were dropped on the way.
    EXPECT_EQ(evidence.transport_evidence_line_count, out.causal.size());
    EXPECT_EQ(evidence.dns_related_evidence_line_count, 0u);
    EXPECT_EQ(evidence.transport_error_count, 0u) << log;
    EXPECT_EQ(evidence.socket_error_line_count, 0u);
    EXPECT_FALSE(evidence.transport_log_observation_limited);
}

}  // namespace stand_in_probe_window_test
}  // namespace pyrrox::diagnostic_verdicts
