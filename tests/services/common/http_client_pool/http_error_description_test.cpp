#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "services/common/http_client_pool/http_client.h"
#include "support/local_servers.h"

namespace pyrrox::http {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawListener;

// The "kind=" part of a description, empty when it has none.
std::string kind_part(const std::string& description) {
    const auto at = description.find(" | kind=");
    if (at == std::string::npos) return "";
    const auto start = at + 8;
    return description.substr(start, description.find(" | ", start) - start);
}

TEST(DescribeHttpError, SyntheticCauses) {
    using S = HttpError::Stage;
    const auto error = [](S stage, bool timed_out, bool connect_failed, std::vector<std::string> causes = {}) {
        HttpError e{HttpError::Kind::Request, "own", std::move(causes)};
        e.stage = stage;
        e.timed_out = timed_out;
        e.connect_failed = connect_failed;
        return e;
    };
    const std::vector<std::string> eight{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};
    const struct {
        HttpError error;
        std::string text;
    } cases[] = {
        {error(S::Other, false, false), "own"},
        {error(S::Request, true, true, {"connect failed", "timed out"}),
         "own | kind=timeout,connect,request | source[0]=connect failed | source[1]=timed out"},
        {error(S::Body, true, false), "own | kind=timeout,body"},
        {error(S::Status, false, false), "own | kind=status"},
        {error(S::Decode, false, false, {"bad gzip"}), "own | kind=decode | source[0]=bad gzip"},
        {error(S::Other, false, true), "own | kind=connect"},
        {error(S::Other, true, false, {"x"}), "own | kind=timeout | source[0]=x"},
        {error(S::Request, false, false, eight),
         "own | kind=request | source[0]=c0 | source[1]=c1 | source[2]=c2 | source[3]=c3 | source[4]=c4 | source[5]=c5"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_http_error(c.error), c.text);
}

TEST(ClassifyHttpError, TheChainComesBeforeTheStage) {
    using S = HttpError::Stage;
    const auto error = [](HttpError::Kind kind, S stage, bool timed_out, bool connect_failed) {
        HttpError e{kind, "own"};
        e.stage = stage;
        e.timed_out = timed_out;
        e.connect_failed = connect_failed;
        return e;
    };
    using K = HttpError::Kind;
    const struct {
        HttpError error;
        const char* error_class;
    } cases[] = {
        {error(K::Connect, S::Request, true, true), "timeout"},  // a time-out while connecting
        {error(K::Body, S::Body, true, false), "timeout"},
        {error(K::Tls, S::Request, false, true), "connect"},
        {error(K::Dns, S::Request, false, true), "connect"},
        {error(K::Request, S::Request, false, false), "request"},
        {error(K::Status, S::Status, false, false), "status"},
        {error(K::Body, S::Body, false, false), "body"},
        {error(K::Decode, S::Decode, false, false), "decode"},
        {error(K::Redirect, S::Other, false, false), "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_http_error(c.error), c.error_class) << describe_http_error(c.error);
}

TEST(DescribeHttpError, RealClientFailures) {
    const auto certificates = testing::make_test_certificates();
    testing::TempDir dir;
    testing::LocalHttpServer tls_server([](httplib::Server& s) { s.Get("/", [](auto&, auto& res) { res.set_content("x", "text/plain"); }); },
                                        testing::write_server_tls_files(certificates, dir));
    RawListener silent([](RawConnection& c) { c.stall(); });
    RawListener stalls_in_body([](RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123");
        c.stall();
    });
    ClientOptions options;
    options.total_timeout = 300ms;
    auto client = Client::create(options).value();
    // The failures that are no time-out get all the time a busy machine needs
    // for a handshake.
    ClientOptions patient_options;
    patient_options.total_timeout = 30s;
    auto patient = Client::create(patient_options).value();

    const auto failure_of = [](Client& through, const std::string& url) {
        auto response = through.get(url);
        EXPECT_FALSE(response) << url;
        return response ? std::string() : describe_http_error(response.failure());
    };
    const auto send_failure = [&](const std::string& url) { return failure_of(*client, url); };
    EXPECT_EQ(kind_part(failure_of(*patient, "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/")),
              "connect,request");
    EXPECT_EQ(kind_part(failure_of(*patient, tls_server.url("/"))), "connect,request");  // its root is not trusted
    EXPECT_EQ(kind_part(send_failure(silent.url("/"))), "timeout,request");
    // The same silence in place of a TLS handshake is a time-out while connecting.
    EXPECT_EQ(kind_part(send_failure("https://127.0.0.1:" + std::to_string(silent.port()) + "/")),
              "timeout,connect,request");

    auto response = client->get(stalls_in_body.url("/"));
    ASSERT_TRUE(response) << response.failure().message;
    std::string described;
    for (;;) {
        auto chunk = response->next_chunk();
        if (!chunk) {
            described = describe_http_error(chunk.failure());
            break;
        }
        if (chunk->kind == Chunk::Kind::End) break;
    }
    EXPECT_EQ(kind_part(described), "timeout,body") << described;
}

}  // namespace
}  // namespace pyrrox::http
