// The strict reading of a rule-set request head, the admitted peers, and the
// exact response head.
#include "services/program_routing/source/request_head.h"

#include <gtest/gtest.h>

namespace pyrrox::program_rule_source {
namespace {

// Checks three pure functions without a socket. The parser takes the raw bytes of a request and
// returns either a refusal or the target with two optional headers, and a table of heads covers
// both outcomes. The peer check works on an address text and a flag that is true for the IPv6
// forms. The response formatter is compared byte for byte, since clients depend on the exact line
// ends and blank line.
TEST(RuleSourceRequestHead, ReadsTargetAndTheTwoHeadersStrictly) {
    struct Case {
        const char* what;
        std::string head;
        // Empty means the head must parse; the fields below are compared in that case alone.
        std::optional<HeadRefusal> refusal;
        std::string target = {};
        // An absent header is nullopt and a header with nothing after its colon is an empty
        // string, so the two stay distinguishable.
        std::optional<std::string> authorization = {};
        std::optional<std::string> if_none_match = {};
    };
    // The bytes e3 80 80 are the UTF-8 form of U+3000, the ideographic space, so separators in the
    // request line are not limited to ASCII. In header names a space is significant: "
    // Authorization" is accepted as a line but leaves authorization unset.
    const Case cases[] = {
        {"plain", "GET /t/B.json HTTP/1.1\r\nHost: x\r\n\r\n", {}, "/t/B.json"},
        {"both headers, any case, values trimmed, body ignored",
         "GET /t/P.json HTTP/1.1\r\nAUTHORIZATION:  Bearer a \t\r\nif-None-MATCH: \"e\"\r\n\r\nAuthorization: x",
         {},
         "/t/P.json",
         "Bearer a",
         "\"e\""},
        {"white space runs in the request line", "GET \t /t/B.json\xe3\x80\x80HTTP/1.1\r\n\r\n", {}, "/t/B.json"},
        {"an empty header value", "GET / HTTP/1.1\r\nAuthorization:\r\n\r\n", {}, "/", ""},
        {"a name with a leading space is another header",
         "GET / HTTP/1.1\r\n Authorization: Bearer a\r\n\r\n",
         {},
         "/"},
        {"a name with a trailing space likewise", "GET / HTTP/1.1\r\nAuthorization : Bearer a\r\n\r\n", {}, "/"},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", HeadRefusal::bad_request},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", HeadRefusal::bad_request},
        {"a fourth token", "GET / HTTP/1.1 x\r\n\r\n", HeadRefusal::bad_request},
        {"method and target only", "GET /\r\n\r\n", HeadRefusal::bad_request},
        {"a header line without a colon", "GET / HTTP/1.1\r\nAuthorization Bearer a\r\n\r\n", HeadRefusal::bad_request},
        {"two Authorization headers, both alike", "GET / HTTP/1.1\r\nAuthorization: a\r\nauthorization: a\r\n\r\n",
         HeadRefusal::bad_request},
        {"two If-None-Match headers", "GET / HTTP/1.1\r\nIf-None-Match: a\r\nIf-None-Match: b\r\n\r\n",
         HeadRefusal::bad_request},
        {"not UTF-8, even past the blank line", "GET / HTTP/1.1\r\n\r\n\xff", HeadRefusal::not_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_rule_source_head(c.head);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<HeadRefusal>(parsed));
            EXPECT_EQ(std::get<HeadRefusal>(parsed), *c.refusal);
            // A refused head holds no parsed request to compare.
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RuleSourceRequestHead>(parsed));
        const auto& head = std::get<RuleSourceRequestHead>(parsed);
        EXPECT_EQ(head.target, c.target);
        EXPECT_EQ(head.authorization, c.authorization);
        EXPECT_EQ(head.if_none_match, c.if_none_match);
    }
}

TEST(RuleSourceRequestHead, AdmitsLoopbackPeersOnly) {
    EXPECT_TRUE(is_loopback_peer("127.0.0.1", false));
    EXPECT_TRUE(is_loopback_peer("127.45.0.9", false));
    // 127 has to be the first octet; here it is the second, and in the next address the last.
    EXPECT_FALSE(is_loopback_peer("10.127.0.1", false));
    EXPECT_FALSE(is_loopback_peer("192.168.1.127", false));
    EXPECT_TRUE(is_loopback_peer("::1", true));
    EXPECT_FALSE(is_loopback_peer("::ffff:127.0.0.1", true)) << "only ::1 itself";
    EXPECT_FALSE(is_loopback_peer("fe80::1", true));
}

TEST(RuleSourceResponseHead, HasTheExactLinesAndReasons) {
    EXPECT_EQ(format_rule_source_response_head(200, "\"t\"", 12),
              "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: application/json\r\nConnection: close\r\n"
              "Cache-Control: no-cache\r\nETag: \"t\"\r\n\r\n");
    // Without a tag the ETag line is left out entirely, and a zero length is still stated.
    EXPECT_EQ(format_rule_source_response_head(401, std::nullopt, 0),
              "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nContent-Type: application/json\r\n"
              "Connection: close\r\nCache-Control: no-cache\r\n\r\n");
    // 500 keeps its number in the status line but shares the reason text of 503.
    for (auto [status, reason] : {std::pair{304, "Not Modified"},
                                  {400, "Bad Request"},
                                  {404, "Not Found"},
                                  {503, "Service Unavailable"},
                                  {500, "Service Unavailable"}}) {
        // The line end belongs to the compared prefix, so extra text after the reason would fail.
        EXPECT_TRUE(format_rule_source_response_head(static_cast<std::uint16_t>(status), std::nullopt, 0)
                        .starts_with("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n"));
    }
}

}  // namespace
}  // namespace pyrrox::program_rule_source
