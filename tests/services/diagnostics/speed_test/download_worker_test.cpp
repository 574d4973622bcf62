#include "services/diagnostics/speed_test/download_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "support/local_servers.h"

namespace pyrrox::speed_test {
namespace {

using namespace std::chrono_literals;
using http::Clock;
using testing::LocalHttpServer;
using testing::RawConnection;
using testing::RawListener;

std::shared_ptr<http::Client> make_download_client() {
    auto client = http::Client::create({});
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

SpeedTestDownloadJob job_for(const std::string& url, Clock::duration until_deadline = 10s) {
    auto now = Clock::now();
    return {url, make_download_client(), now, now + until_deadline};
}

std::uint64_t sum(const std::vector<std::uint64_t>& buckets) { return std::accumulate(buckets.begin(), buckets.end(), std::uint64_t{0}); }

// Serves `size` bytes with a Content-Length, produced on the fly.
void serve_bytes(httplib::Server& s, const std::string& path, std::size_t size) {
    s.Get(path, [size](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            (void)offset;
            return sink.write(block.data(), std::min(length, block.size()));
        });
    });
}

TEST(DownloadWorkerTest, StopsAtTheByteLimit) {
    // Exactly the limit still ends with "byte_limit", never "eof"; a longer
    // body is cut at exactly the limit.
    LocalHttpServer server([](httplib::Server& s) {
        serve_bytes(s, "/exact", kByteLimit);
        serve_bytes(s, "/longer", kByteLimit + 3 * kReadSize + 12345);
    });
    for (const char* path : {"/exact", "/longer"}) {
        SCOPED_TRACE(path);
        auto report = run_speed_test_download(job_for(server.url(path)));
        EXPECT_EQ(report.stop_reason, "byte_limit");
        EXPECT_EQ(report.error_kind, std::nullopt);
        EXPECT_EQ(report.total_bytes, 33554432u);
        EXPECT_EQ(sum(report.bytes_per_second), report.total_bytes);
        ASSERT_TRUE(report.response_ms && report.first_byte_ms && report.last_byte_ms);
        EXPECT_LE(*report.response_ms, *report.first_byte_ms);
        EXPECT_LE(*report.first_byte_ms, *report.last_byte_ms);
        EXPECT_LE(*report.last_byte_ms, report.finished_ms);
    }
}

TEST(DownloadWorkerTest, DeadlineStopsAStalledDownloadKeepingItsBytes) {
    // 1000 bytes at once, then silence far past the deadline (the rest comes
    // only after 30 s): a worker that waits for data without watching the
    // deadline reads to the end. The deadline, 2 s on, is a safety net for the
    // first bytes on a loaded machine.
    RawListener slow([](RawConnection& c) {
        c.read_request_head();
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + std::string(1000, 's'))) return;
        if (!c.pause(30s)) return;
        (void)c.send(std::string(29000, 's'));
    });
    auto job = job_for(slow.url("/"), 2s);
    auto report = run_speed_test_download(job);
    EXPECT_EQ(report.stop_reason, "deadline");
    EXPECT_EQ(report.error_kind, std::nullopt);
    EXPECT_GE(report.finished_ms, 2000u);
    EXPECT_EQ(report.total_bytes, 1000u);
    EXPECT_EQ(sum(report.bytes_per_second), report.total_bytes);
    ASSERT_TRUE(report.last_byte_ms);
    EXPECT_LE(*report.last_byte_ms, report.finished_ms);
}

TEST(DownloadWorkerTest, DeadlineAlreadyPassedReadsNothing) {
    LocalHttpServer server([](httplib::Server& s) { serve_bytes(s, "/", 1000); });
    auto now = Clock::now();
    auto report = run_speed_test_download({server.url("/"), make_download_client(), now - 2s, now - 1s});
    EXPECT_EQ(report.stop_reason, "deadline");
    EXPECT_TRUE(report.response_ms);
    EXPECT_EQ(report.total_bytes, 0u);
    EXPECT_EQ(report.first_byte_ms, std::nullopt);
}

TEST(DownloadWorkerTest, EndOfBodyAndHttpStatus) {
    LocalHttpServer server([](httplib::Server& s) {
        s.Get("/short", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "application/octet-stream"); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "application/octet-stream");
        });
    });

    auto eof = run_speed_test_download(job_for(server.url("/short")));
    EXPECT_EQ(eof.stop_reason, "eof");
    EXPECT_EQ(eof.error_kind, std::nullopt);
    EXPECT_EQ(eof.total_bytes, 5u);
    EXPECT_EQ(eof.bytes_per_second, std::vector<std::uint64_t>{5});
    EXPECT_TRUE(eof.first_byte_ms && eof.last_byte_ms);

    auto missing = run_speed_test_download(job_for(server.url("/missing")));
    EXPECT_EQ(missing.stop_reason, "http_status");
    EXPECT_EQ(missing.error_kind, "status");
    ASSERT_TRUE(missing.response_ms);
    EXPECT_LE(*missing.response_ms, missing.finished_ms);
    EXPECT_EQ(missing.total_bytes, 0u);
    EXPECT_TRUE(missing.bytes_per_second.empty());
    EXPECT_EQ(missing.first_byte_ms, std::nullopt);
}

TEST(DownloadWorkerTest, FailuresBecomeStopReasons) {
    auto refused = run_speed_test_download(job_for("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"));
    EXPECT_EQ(refused.stop_reason, "request_error");
    EXPECT_EQ(refused.error_kind, "connect");
    EXPECT_EQ(refused.response_ms, std::nullopt);
    EXPECT_EQ(refused.total_bytes, 0u);

    RawListener silent([](RawConnection& c) { c.stall(); });
    http::ClientOptions impatient;
    impatient.read_timeout = 200ms;
    auto now = Clock::now();
    auto timed_out = run_speed_test_download({silent.url("/"), http::Client::create(impatient).value(), now, now + 10s});
    EXPECT_EQ(timed_out.stop_reason, "request_error");
    EXPECT_EQ(timed_out.error_kind, "timeout");
    EXPECT_EQ(timed_out.response_ms, std::nullopt);

    RawListener cut([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
    });
    auto broken = run_speed_test_download(job_for(cut.url("/")));
    EXPECT_EQ(broken.stop_reason, "body_error");
    EXPECT_EQ(broken.error_kind, "body");
    EXPECT_EQ(broken.total_bytes, 10u);

    // Nothing of a response came: the request failed, not a body.
    RawListener empty([](RawConnection& c) { c.read_request_head(); });
    RawListener reset([](RawConnection& c) {
        c.read_request_head();
        c.reset();
    });
    for (auto* peer : {&empty, &reset}) {
        auto failed = run_speed_test_download(job_for(peer->url("/")));
        EXPECT_EQ(failed.stop_reason, "request_error");
        EXPECT_EQ(failed.error_kind, "request");
        EXPECT_EQ(failed.response_ms, std::nullopt);
    }
}

TEST(DownloadWorkerTest, BytesAreBucketedByWholeElapsedSeconds) {
    // The measurement started 1.5 s before the request: the first chunk
    // arrives in second 1, the second 600 ms later in second 2; second 0 saw
    // nothing.
    RawListener paced([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + std::string(100, 'a'));
        if (c.pause(600ms)) c.send(std::string(200, 'b'));
    });
    auto now = Clock::now();
    auto report = run_speed_test_download({paced.url("/"), make_download_client(), now - 1500ms, now + 10s});
    EXPECT_EQ(report.stop_reason, "eof");
    EXPECT_EQ(report.bytes_per_second, (std::vector<std::uint64_t>{0, 100, 200}));
    ASSERT_TRUE(report.first_byte_ms && report.last_byte_ms);
    EXPECT_GE(*report.first_byte_ms, 1500u);
    EXPECT_LT(*report.first_byte_ms, 2000u);
    EXPECT_GE(*report.last_byte_ms, 2000u);

    // A start instant still ahead of the clock counts every time as 0.
    RawListener quick([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nearly!!");
    });
    now = Clock::now();
    auto early = run_speed_test_download({quick.url("/"), make_download_client(), now + 60s, now + 10s});
    EXPECT_EQ(early.stop_reason, "eof");
    EXPECT_EQ(early.response_ms, 0u);
    EXPECT_EQ(early.finished_ms, 0u);
    EXPECT_EQ(early.bytes_per_second, std::vector<std::uint64_t>{7});
}

}  // namespace
}  // namespace pyrrox::speed_test
