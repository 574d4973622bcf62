#include "services/common/http_client_pool/body_readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/fake_time.h"
#include "support/local_servers.h"

namespace pyrrox::http {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::RawConnection;
using testing::RawListener;

using Reader = std::function<Result<std::string, BodyReadError>(Response, std::uint64_t)>;
struct NamedReader {
    const char* name;
    Reader read;
};
const NamedReader kReaders[] = {
    {"bytes", [](Response response, std::uint64_t limit) { return read_response_body_limited(std::move(response), limit); }},
    {"text", [](Response response, std::uint64_t limit) { return read_response_text_limited(std::move(response), limit); }}};

// The clients measure silences and deadlines on this clock. It stands still
// while a test waits for its servers, however slow the machine makes them; a
// test that looks at a wait lets it move on at every look meanwhile.
testing::FakeTime& body_clock() {
    static testing::FakeTime clock;
    return clock;
}

struct ClockMoving {
    explicit ClockMoving(std::chrono::milliseconds step) { body_clock().step_at_every_look(step); }
    ~ClockMoving() { body_clock().step_at_every_look(0ms); }
};

// A read time-out on that clock turns a reader that waits for more than it
// should into a failure instead of a hung test.
std::shared_ptr<Client> make_body_client() {
    ClientOptions options;
    options.read_timeout = 3000ms;
    auto client = Client::create(options, body_clock());
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

Response get(const std::string& url) {
    auto response = make_body_client()->get(url);
    if (!response) throw std::runtime_error(response.failure().message);
    return std::move(*response);
}

constexpr std::uint64_t kLimit = 10000;

// Bodies sent with a Content-Length and in chunks (no length known up front),
// at the limit and one byte above it.
TEST(BodyReadersTest, LimitIsInclusive) {
    const std::string at_limit(kLimit, 'a');
    const std::string above = at_limit + "b";
    LocalHttpServer server([&](httplib::Server& s) {
        s.Get("/sized/at", [&](const httplib::Request&, httplib::Response& res) { res.set_content(at_limit, "application/octet-stream"); });
        s.Get("/sized/above", [&](const httplib::Request&, httplib::Response& res) { res.set_content(above, "application/octet-stream"); });
        for (const auto& [path, body] : {std::pair{"/chunked/at", &at_limit}, std::pair{"/chunked/above", &above}}) {
            s.Get(path, [body](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body->size()) {
                        sink.write(body->data() + offset, std::min<size_t>(1000, body->size() - offset));
                    } else {
                        sink.done();
                    }
                    return true;
                });
            });
        }
    });
    struct Case {
        const char* path;
        bool accepted;
    } cases[] = {{"/sized/at", true}, {"/sized/above", false}, {"/chunked/at", true}, {"/chunked/above", false}};
    for (const auto& reader : kReaders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + " " + c.path);
            auto body = reader.read(get(server.url(c.path)), kLimit);
            if (c.accepted) {
                ASSERT_TRUE(body) << body.failure().message();
                EXPECT_TRUE(*body == at_limit);
            } else {
                ASSERT_FALSE(body);
                EXPECT_EQ(body.failure().kind, BodyReadError::Kind::TooLarge) << body.failure().message();
            }
        }
    }
}

TEST(BodyReadersTest, AnnouncedLengthAboveTheLimitIsRefusedBeforeReading) {
    // The server announces one byte too many and then sends nothing: only a
    // reader that trusts the announcement answers before the read time-out,
    // which gives any reader that waits a transport failure.
    RawListener server([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n");
        c.stall();
    });
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        auto response = get(server.url("/"));
        ClockMoving moving(100ms);
        auto body = reader.read(std::move(response), kLimit);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.failure().kind, BodyReadError::Kind::TooLarge) << body.failure().message();
    }
}

TEST(BodyReadersTest, EmptyBodyGivesEmptyResult) {
    LocalHttpServer server([](httplib::Server& s) {
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/octet-stream"); });
    });
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        auto body = reader.read(get(server.url("/empty")), kLimit);
        ASSERT_TRUE(body) << body.failure().message();
        EXPECT_EQ(*body, "");
    }
}

TEST(BodyReadersTest, OnlyTheTextReaderInsistsOnUtf8) {
    const std::string valid = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";  // 2-, 3- and 4-byte sequences
    const std::string cut = "caf\xC3\xA9 \xE2\x82";                         // ends inside the euro sign
    LocalHttpServer server([&](httplib::Server& s) {
        s.Get("/valid", [&](const httplib::Request&, httplib::Response& res) { res.set_content(valid, "application/octet-stream"); });
        s.Get("/cut", [&](const httplib::Request&, httplib::Response& res) { res.set_content(cut, "application/octet-stream"); });
    });

    auto text = read_response_text_limited(get(server.url("/valid")), kLimit);
    ASSERT_TRUE(text) << text.failure().message();
    EXPECT_EQ(*text, valid);

    auto not_text = read_response_text_limited(get(server.url("/cut")), kLimit);
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.failure().kind, BodyReadError::Kind::NotUtf8);

    auto bytes = read_response_body_limited(get(server.url("/cut")), kLimit);
    ASSERT_TRUE(bytes) << bytes.failure().message();
    EXPECT_EQ(*bytes, cut);
}

TEST(BodyReadersTest, ConnectionLostInTheBodyIsATransportFailure) {
    // Part of the promised body, then an orderly close (at once, so the end
    // may come with the headers) or a reset; and a chunked body cut off in
    // the middle of a chunk.
    struct Case {
        const char* name;
        const char* response;
        bool reset;
    } cases[] = {
        {"close", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial body", false},
        {"reset", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial body", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\npartial body", false},
    };
    for (const auto& c : cases) {
        RawListener server([&](RawConnection& connection) {
            connection.read_request_head();
            connection.send(c.response);
            if (c.reset && connection.pause(50ms)) connection.reset();
        });
        for (const auto& reader : kReaders) {
            SCOPED_TRACE(std::string(c.name) + " " + reader.name);
            auto response = make_body_client()->get(server.url("/"));
            ASSERT_TRUE(response) << "headers arrived whole, the failure belongs to the body: " << response.failure().message;
            auto body = reader.read(std::move(*response), kLimit);
            ASSERT_FALSE(body);
            EXPECT_EQ(body.failure().kind, BodyReadError::Kind::Transport) << body.failure().message();
            EXPECT_EQ(body.failure().transport.kind, HttpError::Kind::Body) << body.failure().message();
        }
    }
}

TEST(BodyReadersTest, ABodyStillComingAtTheDeadlineIsGivenUp) {
    // Ten bytes, then silence: the deadline, 200 ms on the clients' clock, comes
    // before their read time-out on it. A body that ends before the deadline
    // is read whole.
    RawListener stalls([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        c.stall();
    });
    LocalHttpServer whole([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    });
    for (auto read : {read_response_body_limited, read_response_text_limited}) {
        auto response = get(stalls.url("/"));
        {
            ClockMoving moving(50ms);
            auto body = read(std::move(response), kLimit, body_clock().steady_now() + 200ms);
            ASSERT_FALSE(body);
            EXPECT_EQ(body.failure().kind, BodyReadError::Kind::Deadline) << body.failure().message();
        }
        auto done = read(get(whole.url("/")), kLimit, body_clock().steady_now() + 2000ms);
        ASSERT_TRUE(done) << done.failure().message();
        EXPECT_EQ(*done, "{}");
    }
}

}  // namespace
}  // namespace pyrrox::http
