#include "services/runtime/runtime_listener_health/listener_probe.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_time.h"
#include "support/local_servers.h"

namespace pyrrox::runtime_listener_health {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawListener;

constexpr std::string_view kOptionsRequest = "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

ListenerProbeOutcome failed(ListenerFailure failure, bool reachable) { return {failure, reachable}; }
const ListenerProbeOutcome kReady{std::nullopt, true};

// A SOCKS listener that checks the greeting and answers with the given segments,
// pausing between them.
RawListener socks_listener(std::vector<std::string> segments, std::string* greeting = nullptr) {
    return RawListener([segments, greeting](RawConnection& c) {
        auto got = c.read_bytes(3);
        if (greeting) *greeting = got;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (i > 0 && !c.pause(30ms)) return;
            c.send(segments[i]);
        }
        c.stall();
    });
}

TEST(SocksProbe, ReadyOnlyOnVersionFiveNoAuthentication) {
    std::string greeting;
    RawListener ok = socks_listener({std::string("\x05\x00", 2)}, &greeting);
    EXPECT_EQ(probe_local_socks_listener(ok.port(), in(2000ms)), kReady);
    EXPECT_EQ(greeting, std::string("\x05\x01\x00", 3));

    RawListener split = socks_listener({"\x05", std::string(1, '\0')});
    EXPECT_EQ(probe_local_socks_listener(split.port(), in(2000ms)), kReady);

    RawListener refused_method = socks_listener({"\x05\xff"});
    auto outcome = probe_local_socks_listener(refused_method.port(), in(2000ms));
    EXPECT_EQ(outcome, failed(ListenerFailure::invalid_response, true));
    EXPECT_FALSE(outcome.protocol_ready());
    EXPECT_EQ(outcome.failure_class(), "invalid-response");
}

TEST(ListenerProbe, PeerThatClosesAtOnceIsAReadFailure) {
    RawListener closes([](RawConnection&) {});
    EXPECT_EQ(probe_local_socks_listener(closes.port(), in(2000ms)), failed(ListenerFailure::read, true));
    EXPECT_EQ(probe_local_http_listener(closes.port(), in(2000ms)), failed(ListenerFailure::read, true));
}

TEST(ListenerProbe, NothingListeningIsAConnectFailure) {
    auto port = testing::closed_port();
    EXPECT_EQ(probe_local_socks_listener(port, in(2000ms)), failed(ListenerFailure::connect, false));
    EXPECT_EQ(probe_local_http_listener(port, in(2000ms)), failed(ListenerFailure::connect, false));
}

TEST(ListenerProbe, DeadlineAlreadyPassedMakesNoConnection) {
    RawListener listener = socks_listener({std::string("\x05\x00", 2)});
    auto past = std::chrono::steady_clock::now() - 1ms;
    EXPECT_EQ(probe_local_socks_listener(listener.port(), past), failed(ListenerFailure::deadline, false));
    EXPECT_EQ(probe_local_http_listener(listener.port(), past), failed(ListenerFailure::deadline, false));
    // A probe in time is the listener's first connection: the two above never connected.
    EXPECT_EQ(probe_local_socks_listener(listener.port(), in(2000ms)), kReady);
    EXPECT_EQ(listener.accepted(), 1);
}

TEST(ListenerProbe, SilentListenerGetsOnlyTheDeadline) {
    RawListener silent([](RawConnection& c) { c.stall(); });
    for (auto protocol : {ListenerProtocol::socks, ListenerProtocol::http}) {
        auto started = std::chrono::steady_clock::now();
        auto outcome = probe_local_proxy_listener(silent.port(), started + 150ms, protocol);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(outcome, failed(ListenerFailure::deadline, true));
        EXPECT_GE(took, 140ms);
        EXPECT_LT(took, 1000ms);
    }
}

TEST(ListenerProbe, RightAnswerAfterTheDeadlineIsNotReady) {
    testing::FakeTime time;
    const Deadline deadline = time.steady_now() + 1s;
    RawListener socks([&](RawConnection& c) {
        c.read_bytes(3);
        time.advance(2s);  // the answer leaves only after the deadline
        c.send(std::string("\x05\x00", 2));
        c.stall();
    });
    EXPECT_EQ(probe_local_socks_listener(socks.port(), deadline, time), failed(ListenerFailure::deadline, true));

    RawListener http([&](RawConnection& c) {
        c.read_request_head();
        time.advance(2s);
        c.send("HTTP/1.1 400 Bad Request\r\n\r\n");
        c.stall();
    });
    EXPECT_EQ(probe_local_http_listener(http.port(), time.steady_now() + 1s, time),
              failed(ListenerFailure::deadline, true));
}

// An HTTP listener that records the request head and answers with the
// current reply, segment by segment.
class HttpListener {
public:
    HttpListener()
        : listener_([this](RawConnection& c) {
              auto head = c.read_request_head();
              std::vector<std::string> reply;
              {
                  std::lock_guard lock(mutex_);
                  request_ = head;
                  reply = reply_;
              }
              for (std::size_t i = 0; i < reply.size(); ++i) {
                  if (i > 0 && !c.pause(20ms)) return;
                  c.send(reply[i]);
              }
              c.stall();
          }) {}

    ListenerProbeOutcome probe(std::vector<std::string> reply) {
        {
            std::lock_guard lock(mutex_);
            reply_ = std::move(reply);
        }
        return probe_local_http_listener(listener_.port(), in(2000ms));
    }
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> reply_;
    std::string request_;
    RawListener listener_;
};

TEST(HttpProbe, StatusLineTable) {
    const std::string filler(512, 'x');
    struct Case {
        std::string name;
        std::vector<std::string> reply;
        bool ready;
    } cases[] = {
        {"bad request", {"HTTP/1.1 400 Bad Request\r\n"}, true},
        {"HTTP/1.0, empty reason", {"HTTP/1.0 400 \r\n"}, true},
        {"rest of the chunk after the line", {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n\x01"}, true},
        {"split in small segments", {"HTT", "P/1.1 4", "00 Bad", " Request\r", "\n"}, true},
        {"line of exactly 512 bytes", {"HTTP/1.1 400 " + filler.substr(0, 512 - 15) + "\r\n"}, true},
        {"line feed as byte 513", {"HTTP/1.1 400 " + filler.substr(0, 513 - 15) + "\r\n"}, false},
        {"endless line", {filler, filler}, false},
        {"200 OK", {"HTTP/1.1 200 OK\r\n"}, false},
        {"400 without a space", {"HTTP/1.1 400\r\n"}, false},
        {"HTTP/2", {"HTTP/2 400 Bad Request\r\n"}, false},
        {"bare line feed", {"HTTP/1.1 400 Bad Request\n"}, false},
        {"empty line", {"\r\n"}, false},
        {"control byte", {"HTTP/1.1 400 Bad\tRequest\r\n"}, false},
        {"two spaces", {"HTTP/1.1  400 Bad Request\r\n"}, false},
        {"lower-case version", {"http/1.1 400 Bad Request\r\n"}, false},
        {"status 4000", {"HTTP/1.1 4000 Bad Request\r\n"}, false},
    };
    HttpListener listener;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = listener.probe(c.reply);
        EXPECT_EQ(outcome, c.ready ? kReady : failed(ListenerFailure::invalid_response, true));
        EXPECT_EQ(listener.request(), kOptionsRequest);
    }
}

}  // namespace
}  // namespace pyrrox::runtime_listener_health
