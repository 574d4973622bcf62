// Failure classes over what the real client reports: a refused port, a reset
// in the middle of a reply, a silent peer, an untrusted certificate and a
// reply that is no HTTP at all.
#include <gtest/gtest.h>

#include "services/account/api_request/request_failures.h"
#include "support/local_servers.h"
#include "vocabulary/text.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<http::Client> failure_client() {
    http::ClientOptions options;
    options.connect_timeout = 2000ms;
    options.total_timeout = 300ms;
    options.follow_redirects = false;
    auto client = http::Client::create(options);
    EXPECT_TRUE(client) << client.error();
    return client ? *client : nullptr;
}

// The failure of sending, or else of reading the body.
http::HttpError failure_of(http::Client& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) return response.failure();
    for (;;) {
        auto chunk = response->next_chunk();
        if (!chunk) return chunk.failure();
        if (chunk->kind == http::Chunk::Kind::End) break;
    }
    ADD_FAILURE() << "no failure from " << url;
    return {};
}

TEST(RequestFailureClasses, OverRealClientFailures) {
    auto client = failure_client();
    ASSERT_TRUE(client);

    auto refused =
        classify_request_failure(failure_of(*client, "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"));
    EXPECT_EQ(refused.failure_class, RequestFailureClass::Transient) << refused.message;

    testing::RawListener resets([](testing::RawConnection& c) {
        c.read_request_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        c.reset();
    });
    auto reset = classify_request_failure(failure_of(*client, resets.url("/")));
    EXPECT_EQ(reset.failure_class, RequestFailureClass::Transient) << reset.message;
    EXPECT_NE(text::ascii_lower(reset.message).find("connection reset"), std::string::npos) << reset.message;

    testing::RawListener silent([](testing::RawConnection& c) { c.stall(); });
    auto timed_out = classify_request_failure(failure_of(*client, silent.url("/")));
    EXPECT_EQ(timed_out.failure_class, RequestFailureClass::Transient) << timed_out.message;

    testing::TempDir dir;
    testing::LocalHttpServer secure(
        [](httplib::Server& s) {
            s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        },
        testing::write_server_tls_files(testing::make_test_certificates(), dir));
    auto untrusted = classify_request_failure(failure_of(*client, secure.url("/")));
    EXPECT_EQ(untrusted.failure_class, RequestFailureClass::Transient) << untrusted.message;

    testing::RawListener garbled([](testing::RawConnection& c) {
        c.read_request_head();
        c.send("this is no reply\r\n\r\n");
    });
    auto malformed = classify_request_failure(failure_of(*client, garbled.url("/")));
    EXPECT_EQ(malformed.failure_class, RequestFailureClass::Other) << malformed.message;
}

}  // namespace
}  // namespace pyrrox::api_request
