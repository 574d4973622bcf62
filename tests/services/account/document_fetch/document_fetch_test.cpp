// The document download against the fake account service over HTTPS: what
// the page gets for each kind of answer, the three request headers, and the
// URLs a page may not have fetched, which reach no server at all.
#include <gtest/gtest.h>

#include <atomic>

#include "services/account/api_request/request_construction.h"
#include "services/account/document_fetch/document_fetch.h"
#include "support/fake_account_service.h"
#include "support/local_servers.h"

namespace pyrrox::document_fetch {
namespace {

using testing::FakeAccountService;
using testing::FakeScript;

class DocumentFetch : public ::testing::Test {
protected:
    void SetUp() override { service.use_as_service_endpoint(); }

    DocumentFetchServices passing_gate() {
        return {[]() -> Result<void> { return {}; }, [] { return api_request::service_http_clients(); },
                [] { return std::string("cn"); }};
    }

    // The text, or "failed: <text>".
    std::string fetched(const std::string& url) {
        auto text = fetch_document_content(url, passing_gate());
        return text ? *text : "failed: " + text.error();
    }

    FakeAccountService service;
};

TEST_F(DocumentFetch, AnswersDecodedByTheirDeclaredCharset) {
    struct DocumentRow {
        const char* what;
        FakeScript script;
        std::string result;
    };
    const std::string failed = "failed: Failed to fetch document content";
    const std::vector<DocumentRow> rows = {
        {"a 404 page", {.status = 404, .body = "<h1>Gone</h1>", .content_type = "text/html"}, "<h1>Gone</h1>"},
        {"GBK", {.body = "<p>\xD6\xD0\xCE\xC4</p>", .content_type = "text/html; charset=GBK"}, "<p>\xE4\xB8\xAD\xE6\x96\x87</p>"},
        {"unknown label", {.body = "caf\xC3\xA9", .content_type = "text/html; charset=klingon"}, "caf\xC3\xA9"},
        {"UTF-16LE BOM under gbk", {.body = std::string("\xFF\xFEh\0i\0", 6), .content_type = "text/html; charset=gbk"},
         "hi"},
        {"a control byte in the type", {.body = "\xD6\xD0", .content_type = "text/html; charset=gbk\x01"},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"invalid UTF-8 kept as U+FFFD", {.body = "\xFF", .content_type = "text/plain"}, "\xEF\xBF\xBD"},
        {"untrimmed", {.body = "\n x \n", .content_type = "text/plain"}, "\n x \n"},
        {"spaces and line breaks", {.body = " \r\n\t \xE3\x80\x80", .content_type = "text/plain"}, failed},
        {"empty", {.body = "", .content_type = "text/plain"}, failed},
        {"8,388,609 bytes", {.body_size = 8'388'609, .content_type = "text/plain"}, "failed: api.responseTooLarge"},
        {"9 MiB announced", {.body = "x", .content_type = "text/plain", .announced_length = 9u << 20},
         "failed: api.responseTooLarge"},
    };
    for (const auto& row : rows) service.script("/doc", row.script);
    for (const auto& row : rows) EXPECT_EQ(fetched(service.url("/doc")), row.result) << row.what;

    // Exactly the three headers of the command, the language as a locale tag.
    auto sent = service.requests_to("/doc").at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("accept"), std::string(kDocumentAccept));
    EXPECT_EQ(sent.header("accept-language"), "zh-CN");
    EXPECT_EQ(sent.header("user-agent"), std::string(api_request::kDefaultUserAgent));
    EXPECT_FALSE(sent.header("authorization"));
}

TEST_F(DocumentFetch, APageReachesHttpsOnlyAndNoRedirectIsFollowed) {
    std::atomic<int> plain_requests{0};
    testing::LocalHttpServer plain([&](httplib::Server& s) {
        s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
            ++plain_requests;
            res.set_content("plain", "text/plain");
        });
    });
    const std::string failed = "failed: Failed to fetch document content";
    for (const std::string& url : {plain.url("/page"), std::string("file:///etc/hosts"), std::string("https://"),
                                   std::string("data:text/plain,hello"), std::string("not a url"),
                                   service.url("/" + std::string(8200, 'a'))}) {
        EXPECT_EQ(fetched(url), failed) << url.substr(0, 60);
    }
    EXPECT_EQ(plain_requests.load(), 0);
    EXPECT_TRUE(service.requests().empty());

    // A redirect to plain http: its own body is the document, the target is never asked.
    service.script("/moved", {.status = 302,
                              .body = "moved here",
                              .content_type = "text/plain",
                              .headers = {{"Location", plain.url("/page")}}});
    EXPECT_EQ(fetched(service.url("/moved")), "moved here");
    EXPECT_EQ(plain_requests.load(), 0);
}

// The URL is checked as the URL parser reads it; the HTTP client must get
// that URL, not the page's text, which a NUL cuts short for it: here, before
// the "@" that made the checked host the service's.
TEST_F(DocumentFetch, TheClientFetchesTheUrlThatWasChecked) {
    testing::RawListener elsewhere([](testing::RawConnection&) {});
    service.script("/doc", {.body = "the document", .content_type = "text/plain"});
    const std::string page_text = "https://127.0.0.1:" + std::to_string(elsewhere.port()) + std::string(1, '\0') +
                                  "@" + service.url("/doc").substr(std::string("https://").size());
    ASSERT_EQ(fetchable_document_url(page_text).value(),
              "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "%00@" +
                  service.url("/doc").substr(std::string("https://").size()));
    (void)fetched(page_text);  // the checked URL goes to the service, or nowhere
    EXPECT_EQ(elsewhere.accepted(), 0);
}

TEST_F(DocumentFetch, AClosedGateOrASendFailureEndsBeforeTheBody) {
    auto closed = passing_gate();
    closed.network_gate = []() -> Result<void> { return fail("startup recovery did not reach a terminal state"); };
    auto refused = fetch_document_content(service.url("/doc"), closed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "startup recovery did not reach a terminal state");
    EXPECT_TRUE(service.requests().empty());

    EXPECT_EQ(fetched("https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/doc"),
              "failed: Failed to fetch document content");
    service.script("/cut", {.body_size = 5000, .content_type = "text/plain", .close_after = 100});
    std::string cut = fetched(service.url("/cut"));
    EXPECT_EQ(cut.rfind("failed: ", 0), 0u) << cut;
    EXPECT_NE(cut, "failed: Failed to fetch document content");
}

}  // namespace
}  // namespace pyrrox::document_fetch
