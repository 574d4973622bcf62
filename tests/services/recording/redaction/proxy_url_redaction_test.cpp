// Proxy share links and UUID groups cut out of free text.
#include "services/recording/redaction/proxy_url_redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace pyrrox::diagnostic_redaction {
namespace {

TEST(ProxyUrlRedaction, LinksUpToWhiteSpaceAndUuidGroups) {
    const std::string uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"no links here", "no links here"},
        {"dial VLESS://" + uuid + "@h:443?x=1 failed", "dial [REDACTED-PROXY-URL] failed"},
        {"a \"trojan://p@h:1\", b", "a \"[REDACTED-PROXY-URL] b"},  // the quote and comma after it go too
        {"vmess://a\tss://b\nend", "[REDACTED-PROXY-URL]\t[REDACTED-PROXY-URL]\nend"},
        {"vless://a,ss://b next", "[REDACTED-PROXY-URL] next"},  // two links, no space between: one marker
        {"xss://inside-a-word", "x[REDACTED-PROXY-URL]"},
        {"hysteria2://h:1 tuic://h:2 hysteria://h:3", "[REDACTED-PROXY-URL] [REDACTED-PROXY-URL] [REDACTED-PROXY-URL]"},
        {"ss://h\xE3\x80\x80kept", "[REDACTED-PROXY-URL]\xE3\x80\x80kept"},         // U+3000 ends a link
        {"ss://h\xE2\x80\x8Akept", "[REDACTED-PROXY-URL]\xE2\x80\x8Akept"},         // U+200A
        {"ss://h\xC2\xA0kept", "[REDACTED-PROXY-URL]\xC2\xA0kept"},                 // U+00A0
        {"ss://h\xE2\x80\x8B" "gone", "[REDACTED-PROXY-URL]"},                      // U+200B is not white space
        {"a ssr://x b", "a [REDACTED-PROXY-URL] b"},
        {"SsR://x,vless://y https://kept", "[REDACTED-PROXY-URL] https://kept"},
        {"id=" + uuid + "z", "id=[REDACTED-UUID]z"},
        {"ff" + uuid + "00", "ff[REDACTED-UUID]00"},
        // Groups back to back, and a group whose dashes overlap a longer hex run.
        {uuid + uuid, "[REDACTED-UUID][REDACTED-UUID]"},
        {"b831381d-" + uuid, "b831381d-[REDACTED-UUID]"},
        {uuid.substr(0, 30) + uuid, "[REDACTED-UUID]1d-6324-4d53-ad4f-8cda48b30811"},  // the leftmost group goes
        {"b831381d63244d53ad4f8cda48b30811", "b831381d63244d53ad4f8cda48b30811"},
        {"b831381d-6324-4d53-ad4f-8cda48b3081", "b831381d-6324-4d53-ad4f-8cda48b3081"},
        {"[REDACTED-PROXY-URL] [REDACTED-UUID]", "[REDACTED-PROXY-URL] [REDACTED-UUID]"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(redact_proxy_urls(text), expected) << text;
    EXPECT_EQ(redact_uuid_patterns("vless://" + uuid), "vless://[REDACTED-UUID]");
}

}  // namespace
}  // namespace pyrrox::diagnostic_redaction
