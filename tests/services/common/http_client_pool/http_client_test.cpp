#include "services/common/http_client_pool/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "vocabulary/text.h"

namespace pyrrox::http {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::RawConnection;
using testing::RawListener;

std::shared_ptr<Client> make_client(ClientOptions options = {}, pyrrox::Clock& clock = system_clock()) {
    auto client = Client::create(std::move(options), clock);
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

// The whole body, chunk by chunk.
Result<std::string, HttpError> read_all(Response& response) {
    std::string body;
    for (;;) {
        auto chunk = response.next_chunk();
        if (!chunk) return chunk.failure();
        if (chunk->kind == Chunk::Kind::End) return body;
        body += chunk->data;
    }
}

std::string encode(const std::string& data, const std::string& encoding) {
    std::unique_ptr<httplib::detail::compressor> compressor;
    if (encoding == "gzip") {
        compressor = std::make_unique<httplib::detail::gzip_compressor>();
    } else {
        compressor = std::make_unique<httplib::detail::brotli_compressor>();
    }
    std::string out;
    bool ok = compressor->compress(data.data(), data.size(), true, [&](const char* bytes, size_t size) {
        out.append(bytes, size);
        return true;
    });
    if (!ok) throw std::runtime_error("compression failed");
    return out;
}

const testing::TestCertificates& certificates() {
    static const testing::TestCertificates generated = testing::make_test_certificates();
    return generated;
}

TEST(HttpClientTest, GetGivesStatusHeadersAndBody) {
    LocalHttpServer server([](httplib::Server& s) {
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.status = 203;
            res.set_header("X-Pyrrox-Test", "present");
            res.set_content("hello, body", "application/octet-stream");
        });
    });
    auto response = make_client()->get(server.url("/hello"));
    ASSERT_TRUE(response) << response.failure().message;
    EXPECT_EQ(response->status(), 203);
    EXPECT_EQ(response->header("x-pyrrox-test"), "present");  // names compare case-insensitively
    EXPECT_EQ(response->header("x-absent"), std::nullopt);
    EXPECT_EQ(response->url(), server.url("/hello"));
    EXPECT_EQ(response->exact_size_hint(), 11u);
    auto body = read_all(*response);
    ASSERT_TRUE(body) << body.failure().message;
    EXPECT_EQ(*body, "hello, body");
}

TEST(HttpClientTest, CompressedBodiesAreDecodedAndHaveNoSizeHint) {
    std::string original;
    for (int i = 0; original.size() < 64 * 1024; ++i) original += "line " + std::to_string(i) + " of a compressible body\n";
    for (const std::string encoding : {"gzip", "br"}) {
        SCOPED_TRACE(encoding);
        std::string encoded = encode(original, encoding);
        ASSERT_LT(encoded.size(), original.size() / 4);
        LocalHttpServer server([&](httplib::Server& s) {
            s.Get("/packed", [&](const httplib::Request&, httplib::Response& res) {
                res.set_header("Content-Encoding", encoding);
                res.set_content(encoded, "application/octet-stream");  // a type httplib leaves alone
            });
        });
        auto response = make_client()->get(server.url("/packed"));
        ASSERT_TRUE(response) << response.failure().message;
        EXPECT_EQ(response->header("content-length"), std::to_string(encoded.size()));
        EXPECT_EQ(response->exact_size_hint(), std::nullopt);
        auto body = read_all(*response);
        ASSERT_TRUE(body) << body.failure().message;
        EXPECT_EQ(body->size(), original.size());
        EXPECT_TRUE(*body == original);
    }
}

TEST(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
    LocalHttpServer server([](httplib::Server& s) {
        s.Get("/old", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/new", 302);
            res.set_content("redirect body", "application/octet-stream");
        });
        s.Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved here", "application/octet-stream"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    });

    auto followed = make_client()->get(server.url("/old"));
    ASSERT_TRUE(followed) << followed.failure().message;
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(followed->url(), server.url("/new"));
    EXPECT_EQ(followed->header("location"), std::nullopt);  // the redirect's headers are gone
    EXPECT_EQ(read_all(*followed).value(), "moved here");

    ClientOptions no_follow;
    no_follow.follow_redirects = false;
    auto kept = make_client(no_follow)->get(server.url("/old"));
    ASSERT_TRUE(kept) << kept.failure().message;
    EXPECT_EQ(kept->status(), 302);
    EXPECT_EQ(kept->header("location"), "/new");
    EXPECT_EQ(read_all(*kept).value(), "redirect body");

    ClientOptions few;
    few.max_redirects = 3;
    auto looped = make_client(few)->get(server.url("/loop"));
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.failure().kind, HttpError::Kind::Redirect) << looped.failure().message;
}

TEST(HttpClientTest, RefusedConnectionIsAConnectFailure) {
    auto response = make_client()->get("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.failure().kind, HttpError::Kind::Connect) << response.failure().message;
    EXPECT_TRUE(response.failure().is_connect());
}

// The read time-out counts the server's silence from the moment the request
// can go out: the time before that (this thread kept off the processor, a TLS
// handshake not answered) belongs to the connect time-out. A time-out is the
// read time-out's own, neither a connect failure nor the request's total.
TEST(HttpClientTest, SilentServerTimesOutAfterTheReadTimeout) {
    ClientOptions options;
    options.read_timeout = 200ms;
    testing::FakeTime clock;
    auto client = make_client(options, clock);
    // One pass over the transfer, at the clock's present: none while it waits.
    auto waiting = [&](PendingResponse& pending) {
        auto head = pending.wait_head(clock.steady_now());
        EXPECT_TRUE(head && !head->has_value()) << (head ? "a response came" : head.failure().message);
        return head && !head->has_value();
    };

    RawListener no_handshake([](RawConnection& c) { c.stall(); });
    auto connecting = client->start(Request{"GET", "https://127.0.0.1:" + std::to_string(no_handshake.port()) + "/", {}, {}});
    ASSERT_TRUE(connecting) << connecting.failure().message;
    ASSERT_TRUE(testing::wait_until([&] { return !waiting(*connecting) || no_handshake.accepted() > 0; }));
    clock.advance(1s);
    EXPECT_TRUE(waiting(*connecting)) << "a handshake unanswered for 1 s is still connecting";

    // One peer reads the request and never answers; the other sends its
    // headers and part of the body, then goes silent.
    std::atomic<bool> asked{false};
    RawListener silent([&](RawConnection& c) {
        c.read_request_head();
        asked = true;
        c.stall();
    });
    RawListener stalls_in_body([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        c.stall();
    });

    auto pending = client->start(Request{"GET", silent.url("/"), {}, {}});
    ASSERT_TRUE(pending) << pending.failure().message;
    clock.advance(1s);  // before the first pass: the request has not gone out yet
    ASSERT_TRUE(testing::wait_until([&] { return !waiting(*pending) || asked; }));
    ASSERT_TRUE(waiting(*pending));
    clock.advance(150ms);
    ASSERT_TRUE(waiting(*pending)) << "150 ms of silence is within the read time-out";
    clock.advance(100ms);
    auto head = pending->wait_head(clock.steady_now());
    ASSERT_FALSE(head) << "no time-out after 250 ms of silence";
    EXPECT_TRUE(head.failure().is_timeout()) << head.failure().message;
    EXPECT_FALSE(head.failure().connect_failed) << head.failure().message;
    EXPECT_EQ(head.failure().stage, HttpError::Stage::Request);
    EXPECT_EQ(head.failure().message, "operation timed out: no data for 200 ms");

    auto partial = client->get(stalls_in_body.url("/"));
    ASSERT_TRUE(partial) << partial.failure().message;
    auto first = partial->next_chunk();
    ASSERT_TRUE(first) << first.failure().message;
    EXPECT_EQ(first->data, "0123456789");
    // From here every look at the clock is 50 ms on; the deadline, 200 looks
    // away, ends the wait should the read time-out never come.
    clock.step_at_every_look(50ms);
    auto second = partial->next_chunk(clock.steady_now() + 10s);
    ASSERT_FALSE(second) << "the body's silence gave no time-out";
    EXPECT_TRUE(second.failure().is_timeout()) << second.failure().message;
    EXPECT_EQ(second.failure().stage, HttpError::Stage::Body);
    EXPECT_EQ(second.failure().message, "operation timed out: no data for 200 ms");
}

// On a busy machine the client's thread may be kept off the processor between
// two looks at the clock: here every look is 300 ms after the last, longer
// than the read time-out. Part of the head waits in the socket when the client
// looks again; the silence it ended is no time-out, however late the look
// after the read.
TEST(HttpClientTest, ALateLookAtTheClockIsNoSilence) {
    std::atomic<bool> asked{false};
    std::atomic<bool> go{false};
    std::atomic<bool> sent{false};
    std::atomic<bool> rest{false};
    std::atomic<bool> all_sent{false};
    RawListener peer([&](RawConnection& c) {
        c.read_request_head();
        asked = true;
        while (!go) {
            if (!c.pause(5ms)) return;
        }
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n");
        sent = true;
        while (!rest) {
            if (!c.pause(5ms)) return;
        }
        c.send("\r\nok");
        all_sent = true;
        c.stall();
    });
    ClientOptions options;
    options.read_timeout = 200ms;
    testing::FakeTime clock;
    auto client = make_client(options, clock);
    auto pending = client->start(Request{"GET", peer.url("/"), {}, {}});
    ASSERT_TRUE(pending) << pending.failure().message;
    std::optional<HttpError> failure;
    auto waiting = [&] {
        auto head = pending->wait_head(clock.steady_now());
        if (!head) failure = head.failure();
        return head && !*head;
    };
    ASSERT_TRUE(testing::wait_until([&] { return asked || !waiting(); }));
    ASSERT_FALSE(failure) << failure->message;
    go = true;
    ASSERT_TRUE(testing::wait_until([&] { return sent.load(); }));
    clock.step_at_every_look(300ms);
    EXPECT_TRUE(waiting());
    ASSERT_FALSE(failure) << failure->message;
    // The clock now stands where the last late look left it, a silence of
    // 300 ms: the rest of the head is in the socket before the next look.
    clock.step_at_every_look(0ms);
    rest = true;
    ASSERT_TRUE(testing::wait_until([&] { return all_sent.load(); }));
    auto head = pending->wait_head(std::nullopt);
    ASSERT_TRUE(head) << head.failure().message;
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->status(), 200);
    EXPECT_EQ(read_all(**head).value(), "ok");
}

TEST(HttpClientTest, ARequestsOwnTimeoutReplacesTheClientsTotal) {
    // The client would wait 5 s in all; each request allows itself 200 ms,
    // for the reply head and for the body alike. The clock moves by hand only.
    ClientOptions options;
    options.total_timeout = 5000ms;
    testing::FakeTime clock;
    auto client = make_client(options, clock);
    for (bool head_sent : {false, true}) {
        SCOPED_TRACE(head_sent ? "silent in the body" : "silent before the head");
        std::atomic<bool> asked{false};
        RawListener peer([&](RawConnection& c) {
            c.read_request_head();
            asked = true;
            if (head_sent) c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123");
            c.stall();
        });
        Request request{"GET", peer.url("/"), {}, {}};
        request.timeout = 200ms;
        auto pending = client->start(request);
        ASSERT_TRUE(pending) << pending.failure().message;
        // One pass over the request at the clock's present; true while it waits.
        std::optional<Response> response;
        std::optional<HttpError> failure;
        auto pass = [&] {
            if (!response) {
                auto head = pending->wait_head(clock.steady_now());
                if (!head) failure = head.failure();
                else if (*head) response = std::move(**head);
                return !head || !*head;
            }
            auto chunk = response->next_chunk(clock.steady_now());
            if (!chunk) failure = chunk.failure();
            return !chunk || chunk->kind == Chunk::Kind::Deadline;
        };
        ASSERT_TRUE(testing::wait_until([&] {
            pass();
            return failure || (asked && (!head_sent || response));
        }));
        ASSERT_FALSE(failure) << failure->message;
        EXPECT_EQ(response.has_value(), head_sent);
        if (head_sent) {
            // The body's first bytes, however long they take to come.
            std::string first;
            ASSERT_TRUE(testing::wait_until([&] {
                auto chunk = response->next_chunk(clock.steady_now());
                if (!chunk) failure = chunk.failure();
                else first += chunk->data;
                return failure || first == "0123";
            }));
            ASSERT_FALSE(failure) << failure->message;
        }
        clock.advance(150ms);
        EXPECT_TRUE(pass());
        ASSERT_FALSE(failure) << failure->message;
        clock.advance(100ms);
        pass();
        ASSERT_TRUE(failure) << "no time-out 250 ms into a request of 200 ms";
        EXPECT_TRUE(failure->is_timeout()) << failure->message;
        EXPECT_EQ(failure->message, "operation timed out: the request took longer than 200 ms");
        EXPECT_EQ(failure->stage, head_sent ? HttpError::Stage::Body : HttpError::Stage::Request);
    }
}

// The body is held back until the deadline has passed on the client's clock,
// so the deadline comes first however slow the machine.
TEST(HttpClientTest, NextChunkReturnsAtItsDeadlineAndTheTransferGoesOn) {
    std::atomic<bool> hold{true};
    RawListener late([&](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
        while (hold) {
            if (!c.pause(5ms)) return;
        }
        c.send("late");
    });
    testing::FakeTime clock;
    auto response = make_client({}, clock)->get(late.url("/"));
    ASSERT_TRUE(response) << response.failure().message;
    clock.step_at_every_look(50ms);
    auto waited = response->next_chunk(clock.steady_now() + 150ms);
    ASSERT_TRUE(waited) << waited.failure().message;
    EXPECT_EQ(waited->kind, Chunk::Kind::Deadline);
    clock.step_at_every_look(0ms);
    hold = false;
    auto body = read_all(*response);
    ASSERT_TRUE(body) << body.failure().message;
    EXPECT_EQ(*body, "late");
}

TEST(HttpClientTest, TheHeadIsWaitedForUpToADeadlineAndTheRequestGoesOn) {
    std::atomic<bool> answer{false};
    RawListener slow([&](RawConnection& c) {
        c.read_request_head();
        while (!answer.load()) {
            if (!c.pause(5ms)) return;
        }
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    auto pending = make_client()->start(Request{"GET", slow.url("/"), {}, {}});
    ASSERT_TRUE(pending) << pending.failure().message;
    for (int slice = 0; slice < 3; ++slice) {
        auto head = pending->wait_head(Clock::now() + 20ms);
        ASSERT_TRUE(head) << head.failure().message;
        EXPECT_FALSE(head->has_value()) << "no head yet";
    }
    answer = true;
    auto head = pending->wait_head(std::nullopt);
    ASSERT_TRUE(head && head->has_value());
    EXPECT_EQ((*head)->status(), 200);
    auto body = read_all(**head);
    ASSERT_TRUE(body) << body.failure().message;
    EXPECT_EQ(*body, "ok");

    auto refused = make_client()->start(Request{"GET", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", {}, {}});
    ASSERT_TRUE(refused);
    auto failed = refused->wait_head(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.failure().is_connect()) << failed.failure().message;
}

TEST(HttpClientTest, ExplicitProxyIsUsedAndNeverBypassed) {
    LocalHttpServer server([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "application/octet-stream"); });
    });
    ClientOptions via_dead_proxy;
    via_dead_proxy.proxy = Proxy{Proxy::Kind::Http, "127.0.0.1", testing::closed_port()};
    via_dead_proxy.connect_timeout = 2000ms;
    auto through_proxy = make_client(via_dead_proxy)->get(server.url("/"));
    EXPECT_FALSE(through_proxy);

    auto direct = make_client()->get(server.url("/"));
    ASSERT_TRUE(direct) << direct.failure().message;
    EXPECT_EQ(read_all(*direct).value(), "direct");
}

TEST(HttpClientTest, HttpsTrustsTheExtraRootOnly) {
    testing::TempDir dir;
    LocalHttpServer server(
        [](httplib::Server& s) {
            s.Get("/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "application/octet-stream"); });
        },
        testing::write_server_tls_files(certificates(), dir));

    ClientOptions trusting;
    trusting.extra_root_pem = certificates().ca_pem;
    auto trusted = make_client(trusting)->get(server.url("/secure"));
    ASSERT_TRUE(trusted) << trusted.failure().message;
    EXPECT_EQ(trusted->status(), 200);
    EXPECT_EQ(read_all(*trusted).value(), "over tls");

    auto untrusted = make_client()->get(server.url("/secure"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.failure().kind, HttpError::Kind::Tls) << untrusted.failure().message;
}

TEST(HttpClientTest, ProxiesFromTheEnvironmentAreIgnored) {
    testing::TempDir dir;
    auto tls = testing::write_server_tls_files(certificates(), dir);
    std::string ca_path = (dir.path() / "ca.pem").string();
    std::ofstream(ca_path) << certificates().ca_pem;
    auto routes = [](httplib::Server& s) {
        s.Get("/who", [](const httplib::Request&, httplib::Response& res) { res.set_content("local server", "application/octet-stream"); });
    };
    LocalHttpServer plain(routes);
    LocalHttpServer secure(routes, tls);

    std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    testing::Environment env{{"http_proxy", dead}, {"HTTP_PROXY", dead}, {"https_proxy", dead}, {"HTTPS_PROXY", dead},
                             {"ALL_PROXY", dead},  {"all_proxy", dead},  {"NO_PROXY", ""},       {"no_proxy", ""}};
    std::string probe = testing::helper_executable("http_probe");

    auto over_http = testing::run_process(probe, {plain.url("/who")}, env);
    EXPECT_EQ(over_http.exit_code, 0) << over_http.out << over_http.err;
    EXPECT_EQ(over_http.out, "200 local server\n");

    auto over_https = testing::run_process(probe, {secure.url("/who"), ca_path}, env);
    EXPECT_EQ(over_https.exit_code, 0) << over_https.out << over_https.err;
    EXPECT_EQ(over_https.out, "200 local server\n");
}

// libcurl left to itself drops a field with a blank value and gives every
// request with a body, an empty one included, a form Content-Type. The heads
// are read raw: the HTTP server library drops empty fields itself.
TEST(HttpClientTest, RequestsCarryExactlyTheGivenFields) {
    std::mutex mutex;
    std::vector<std::string> arrived;  // head lines, lower-cased names, then the body
    RawListener server([&](RawConnection& c) {
        std::string received = c.read_request_head();  // may hold the start of the body
        std::size_t end = received.find("\r\n\r\n") + 4;
        std::string lower = text::ascii_lower(received.substr(0, end));
        std::string body = received.substr(end);
        std::size_t length = 0;
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            length = std::stoul(lower.substr(at + 17));
        }
        if (body.size() < length) body += c.read_bytes(length - body.size());
        {
            std::lock_guard lock(mutex);
            arrived.push_back(lower + body);
        }
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    auto client = make_client();
    const Request requests[] = {
        {"POST", server.url("/"), {{"X-Empty", ""}, {"x-blank", "  "}, {"x-full", "v"}}, ""},
        {"PUT", server.url("/"), {}, "body"},
        {"POST", server.url("/"), {{"Content-Type", "application/json"}}, "{}"},
        {"GET", server.url("/"), {{"x-empty", ""}}, ""},
    };
    for (const Request& request : requests) {
        auto response = client->send(request);
        ASSERT_TRUE(response) << response.failure().message;
        ASSERT_TRUE(read_all(*response));
    }
    ASSERT_EQ(arrived.size(), 4u);
    auto has = [](const std::string& head, const std::string& line) { return head.find(line) != std::string::npos; };
    EXPECT_FALSE(has(arrived[0], "content-type")) << arrived[0];
    EXPECT_TRUE(has(arrived[0], "\r\nx-empty:\r\n")) << arrived[0];
    EXPECT_TRUE(has(arrived[0], "\r\nx-blank:\r\n")) << arrived[0];
    EXPECT_TRUE(has(arrived[0], "\r\nx-full: v\r\n")) << arrived[0];
    EXPECT_TRUE(has(arrived[0], "\r\ncontent-length: 0\r\n")) << arrived[0];
    EXPECT_FALSE(has(arrived[1], "content-type")) << arrived[1];
    EXPECT_TRUE(arrived[1].ends_with("\r\n\r\nbody")) << arrived[1];
    EXPECT_TRUE(has(arrived[2], "\r\ncontent-type: application/json\r\n")) << arrived[2];
    EXPECT_TRUE(arrived[2].ends_with("\r\n\r\n{}")) << arrived[2];
    EXPECT_TRUE(has(arrived[3], "\r\nx-empty:\r\n")) << arrived[3];
    EXPECT_FALSE(has(arrived[3], "content-type")) << arrived[3];
}

// The pool's options take effect: a connection idle for longer than the idle
// age is not reused, and once idle the pool keeps at most the given number of
// connections (libcurl counts idle seconds whole, so 1 s means "idle 2 s").
TEST(HttpClientTest, IdleAgeAndIdleCapLimitWhatThePoolReuses) {
    // Keep-alive answers whose body's last byte waits until both requests of
    // a pair are out, so that the pair is in flight together: the first
    // still holds its connection when the second is sent.
    std::atomic<bool> hold{false};
    RawListener server([&](RawConnection& c) {
        while (!c.read_request_head().empty()) {
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no")) return;
            while (hold) {
                if (!c.pause(5ms)) return;
            }
            if (!c.send("k")) return;
        }
    });
    auto two_together = [&](Client& client) {
        hold = true;
        auto first = client.get(server.url("/"));
        auto second = client.get(server.url("/"));
        hold = false;
        ASSERT_TRUE(first && second);
        EXPECT_EQ(read_all(*first).value(), "ok");
        EXPECT_EQ(read_all(*second).value(), "ok");
    };

    ClientOptions capped;
    capped.max_idle_connections = 1;
    auto capped_client = make_client(capped);
    two_together(*capped_client);
    ASSERT_EQ(server.accepted(), 2);
    two_together(*capped_client);  // one kept, one new
    EXPECT_EQ(server.accepted(), 3);

    auto uncapped_client = make_client();
    two_together(*uncapped_client);
    ASSERT_EQ(server.accepted(), 5);
    two_together(*uncapped_client);  // both kept
    EXPECT_EQ(server.accepted(), 5);

    ClientOptions aged;
    aged.idle_timeout = 1s;
    auto aged_client = make_client(aged);
    auto one = [&] {
        auto response = aged_client->get(server.url("/"));
        ASSERT_TRUE(response) << response.failure().message;
        EXPECT_EQ(read_all(*response).value(), "ok");
    };
    one();
    one();
    EXPECT_EQ(server.accepted(), 6);  // reused while fresh
    std::this_thread::sleep_for(2100ms);
    one();
    EXPECT_EQ(server.accepted(), 7);
}

}  // namespace
}  // namespace pyrrox::http
