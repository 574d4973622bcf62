// Request construction: the URL, the default headers and their cache, the
// header fields, the parameters, and URLs in texts; each a table of cases.
#include "services/account/api_request/request_construction.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/service_endpoint.h"
#include "foundation/ui_language.h"
#include "services/account/api_request/loopback_service_endpoint.h"
#include "services/account/api_request/service_http_clients.h"

namespace pyrrox::api_request {
namespace {

using RequestConstruction = LoopbackServiceEndpointTest;
using ServiceHttpClientsTest = LoopbackServiceEndpointTest;

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(RequestConstruction, PathsJoinTheEndpointAndAbsoluteUrlsStayAsTheyAre) {
    ASSERT_EQ(service_endpoint().base_url, "https://127.0.0.1");
    const std::pair<std::string, std::string> cases[] = {
        {"/miniapi/user/info", "https://127.0.0.1/miniapi/user/info"},
        {"miniapi/user/info", "https://127.0.0.1/miniapi/user/info"},
        {"", "https://127.0.0.1/"},
        {"/", "https://127.0.0.1/"},
        {"https://other.example/a?b=1", "https://other.example/a?b=1"},
        {"http://other.example:8080/", "http://other.example:8080/"},
        {"http://", "http://"},
        {"https:/", "https://127.0.0.1/https:/"},
        {"http:/x", "https://127.0.0.1/http:/x"},
        {"HTTPS://other.example/", "https://127.0.0.1/HTTPS://other.example/"},
        {"ftp://other.example/", "https://127.0.0.1/ftp://other.example/"},
    };
    for (const auto& [path, url] : cases) EXPECT_EQ(resolve_api_url(path), url) << path;
}

TEST_F(RequestConstruction, ServiceOriginIsHttpsToTheEndpointsHostAndPort) {
    const std::pair<std::string, bool> cases[] = {
        {"https://127.0.0.1/miniapi/x?token=1", true},
        {"https://127.0.0.1:443/x", true},
        {"https://user:pw@127.0.0.1/x", true},
        {"http://127.0.0.1/x", false},
        {"http://127.0.0.1:443/x", false},
        {"https://127.0.0.1:8443/x", false},
        {"https://127.0.0.2/x", false},
        {"https://localhost/x", false},
        {"https://127.0.0.1.example/x", false},
        {"/miniapi/x", false},
        {"https://[", false},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(is_service_api_origin(url), origin) << url;
}

TEST_F(RequestConstruction, LanguageCodesMapToLocaleTags) {
    const std::pair<std::string, std::string> cases[] = {
        {"CN", "zh-CN"}, {"cn", "zh-CN"},  {" cN\t", "zh-CN"}, {"\u3000de\u3000", "de-DE"}, {"FA", "fa-IR"},
        {"ru", "ru-RU"}, {"ES", "es-ES"},  {"fr", "fr-FR"},    {"PT", "pt-PT"},             {"ja", "ja-JP"},
        {"TR", "tr-TR"}, {"vi", "vi-VN"},  {"MS", "ms-MY"},    {"ar", "ar-SA"},             {"ID", "id-ID"},
        {"hi", "hi-IN"}, {"EN", "en-US"},  {"", "en-US"},      {"   ", "en-US"},           {"C", "en-US"},
        {"CNN", "en-US"}, {"ZZ", "en-US"}, {"zh", "en-US"},    {"C N", "en-US"},
    };
    for (const auto& [code, tag] : cases) EXPECT_EQ(ui_language_locale_tag(code), tag) << code;
}

TEST_F(RequestConstruction, DefaultHeadersMapOnlyTheExactUnknownPlatformAndABlankVersion) {
    struct Case {
        std::string language, platform, version;
        RequestHeaders expected;
    };
    const Case cases[] = {
        {"CN", "win32", "1.1.145", {{"app", "win32"}, {"lang", "zh-CN"}, {"version", "1.1.145"}}},
        {"EN", "unknown", "1.0", {{"app", "pc_unknow"}, {"lang", "en-US"}, {"version", "1.0"}}},
        {"EN", "Unknown", "1.0", {{"app", "Unknown"}, {"lang", "en-US"}, {"version", "1.0"}}},
        {"EN", "unknown ", "1.0", {{"app", "unknown "}, {"lang", "en-US"}, {"version", "1.0"}}},
        {"de", "win32", "   ", {{"app", "win32"}, {"lang", "de-DE"}, {"version", "0.0.0"}}},
        {"de", "win32", "", {{"app", "win32"}, {"lang", "de-DE"}, {"version", "0.0.0"}}},
        {"de", "", " 1.2 ", {{"app", ""}, {"lang", "de-DE"}, {"version", " 1.2 "}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_default_request_headers(c.language, c.platform, c.version), c.expected)
            << c.platform << "/" << c.version;
    }
}

TEST_F(RequestConstruction, HeaderCacheBuildsOncePerKey) {
    DefaultRequestHeaderCache cache;
    DefaultRequestHeaderCache::Key key{7, "CN", "win32", "1.1.145"};
    auto first = cache.headers_for(key);
    auto second = cache.headers_for(key);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(cache.builds(), 1u);

    for (auto changed : {DefaultRequestHeaderCache::Key{8, "CN", "win32", "1.1.145"},
                         DefaultRequestHeaderCache::Key{8, "cn", "win32", "1.1.145"},
                         DefaultRequestHeaderCache::Key{8, "cn", "unknown", "1.1.145"},
                         DefaultRequestHeaderCache::Key{8, "cn", "unknown", "1.1.146"}}) {
        auto rebuilt = cache.headers_for(changed);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(*rebuilt, build_default_request_headers(changed.language, changed.platform, changed.version));
    }
    EXPECT_EQ(cache.builds(), 5u);
    // Only one entry is kept: the first key builds again.
    EXPECT_EQ(cache.headers_for(key).value(), *first);
    EXPECT_EQ(cache.builds(), 6u);
}

TEST_F(RequestConstruction, ProcessDefaultHeadersComeFromTheSharedCache) {
    settings::SettingsSnapshot snapshot;
    snapshot.revision = 3;
    snapshot.settings.language = "RU";
    runtime_state::DeviceInfo device;
    device.version = "1.1.145";
    auto headers = default_request_headers(snapshot, device);
    ASSERT_TRUE(headers) << headers.error();
    EXPECT_EQ(*headers, (RequestHeaders{{"app", "win32"}, {"lang", "ru-RU"}, {"version", "1.1.145"}}));
    auto clients = service_http_clients();
    ASSERT_TRUE(clients);
    const auto builds = (*clients)->header_cache.builds();
    EXPECT_EQ(default_request_headers(snapshot, device).value(), *headers);
    EXPECT_EQ((*clients)->header_cache.builds(), builds);
    snapshot.revision = 4;
    EXPECT_EQ(default_request_headers(snapshot, device).value(), *headers);
    EXPECT_EQ((*clients)->header_cache.builds(), builds + 1);
}

TEST_F(RequestConstruction, HeaderFieldsAddTheDefaultsOnlyWhenAbsentInAnyLetterCase) {
    const std::string ua(kDefaultUserAgent);
    const std::string accept(kDefaultAccept);
    struct Case {
        RequestHeaders source;
        http::Headers expected;
    };
    const Case cases[] = {
        // The default headers alone.
        {{{"app", "win32"}, {"lang", "en-US"}, {"version", "1.1.145"}},
         {{"app", "win32"},
          {"lang", "en-US"},
          {"version", "1.1.145"},
          {"accept", accept},
          {"accept-language", "en-US"},
          {"user-agent", ua}}},
        {{{"lang", "de-DE"}}, {{"lang", "de-DE"}, {"accept", accept}, {"accept-language", "de-DE"}, {"user-agent", ua}}},
        // "Lang" and "lang" are one field; "lang" comes later in the source.
        {{{"Lang", "x"}, {"lang", "de-DE"}},
         {{"lang", "de-DE"}, {"accept", accept}, {"accept-language", "de-DE"}, {"user-agent", ua}}},
        // Only the exact "lang" feeds Accept-Language.
        {{{"Lang", "fr-FR"}}, {{"lang", "fr-FR"}, {"accept", accept}, {"accept-language", "en-US"}, {"user-agent", ua}}},
        {{{"lang", "   "}}, {{"lang", "   "}, {"accept", accept}, {"accept-language", "en-US"}, {"user-agent", ua}}},
        {{{"accept", "text/html"}, {"USER-AGENT", "probe"}, {"Accept-Language", "fr"}, {"lang", "de-DE"}},
         {{"accept-language", "fr"}, {"user-agent", "probe"}, {"accept", "text/html"}, {"lang", "de-DE"}}},
        {{{"x-tab", "a\tb"}, {"x-utf8", "caf\xC3\xA9"}, {"x-empty", ""}},
         {{"x-empty", ""},
          {"x-tab", "a\tb"},
          {"x-utf8", "caf\xC3\xA9"},
          {"accept", accept},
          {"accept-language", "en-US"},
          {"user-agent", ua}}},
        {{{"!#$%&'*+-.^_`|~09azAZ", "v"}},
         {{"!#$%&'*+-.^_`|~09azaz", "v"}, {"accept", accept}, {"accept-language", "en-US"}, {"user-agent", ua}}},
    };
    for (const auto& c : cases) {
        auto fields = build_request_header_map(c.source);
        ASSERT_TRUE(fields) << fields.error();
        EXPECT_EQ(*fields, c.expected);
    }
}

TEST_F(RequestConstruction, BadHeaderNamesAndValuesFailTheRequest) {
    const std::pair<RequestHeaders, std::string> cases[] = {
        {{{"x-a", "one\ntwo"}}, "failed to parse header value"},
        {{{"x-a", "one\r"}}, "failed to parse header value"},
        {{{"x-a", std::string("nul\0", 4)}}, "failed to parse header value"},
        {{{"x-a", "del\x7F"}}, "failed to parse header value"},
        {{{"x a", "v"}}, "invalid HTTP header name"},
        {{{"", "v"}}, "invalid HTTP header name"},
        {{{"x:a", "v"}}, "invalid HTTP header name"},
        {{{"x\xC3\xA9", "v"}}, "invalid HTTP header name"},
    };
    for (const auto& [source, text] : cases) {
        auto fields = build_request_header_map(source);
        ASSERT_FALSE(fields);
        EXPECT_EQ(fields.error(), text);
        EXPECT_EQ(fields.code(), kRequestBuildFailed);
    }
}

RequestParams params_of(std::string_view text) { return json::parse(text).value().get<RequestParams>(); }

TEST_F(RequestConstruction, ParametersBecomePairsAsTheJsonWriterWritesThem) {
    auto pairs = request_params_to_pairs(params_of(
        R"({"n":1,"neg":-2,"f":1.5,"big":1e16,"b":true,"off":false,"s":"a b","e":"","z":null,"o":{"a":[1,"x"]},"arr":[1, 2]})"));
    EXPECT_EQ(pairs, (Pairs{{"arr", "[1,2]"},
                            {"b", "true"},
                            {"big", "1e16"},
                            {"e", ""},
                            {"f", "1.5"},
                            {"n", "1"},
                            {"neg", "-2"},
                            {"o", R"({"a":[1,"x"]})"},
                            {"off", "false"},
                            {"s", "a b"}}));
    EXPECT_TRUE(request_params_to_pairs(params_of(R"({"a":null,"b":null})")).empty());
}

struct BuiltRequestParts {
    std::string url;
    std::string body;
    std::optional<std::string> content_type;
};

BuiltRequestParts build_parts(std::string_view method, std::string_view url, std::string_view params,
            const RequestHeaders& headers = {}) {
    auto request = build_service_request(method, url, headers, params_of(params));
    EXPECT_TRUE(request) << request.error();
    if (!request) return {};
    BuiltRequestParts out{request->url, request->body, std::nullopt};
    for (const auto& [name, value] : request->headers) {
        if (name == "content-type") out.content_type = value;
    }
    EXPECT_EQ(request->method, method);
    return out;
}

TEST_F(RequestConstruction, PostSendsAFormBodyAndEveryOtherMethodAQuery) {
    const std::string form = "application/x-www-form-urlencoded";
    const std::string params = R"({"n":1,"z":null,"b":true,"s":"a b"})";
    auto post = build_parts("POST", "https://127.0.0.1/miniapi/p", params);
    EXPECT_EQ(post.url, "https://127.0.0.1/miniapi/p");
    EXPECT_EQ(post.body, "b=true&n=1&s=a+b");
    EXPECT_EQ(post.content_type, form);

    auto get = build_parts("GET", "https://127.0.0.1/miniapi/p", params);
    EXPECT_EQ(get.url, "https://127.0.0.1/miniapi/p?b=true&n=1&s=a+b");
    EXPECT_EQ(get.body, "");
    EXPECT_EQ(get.content_type, std::nullopt);

    // "post" is another method token than "POST".
    EXPECT_EQ(build_parts("post", "https://127.0.0.1/p", params).url, "https://127.0.0.1/p?b=true&n=1&s=a+b");
    EXPECT_EQ(build_parts("DELETE", "https://127.0.0.1/p?x=1", params).url, "https://127.0.0.1/p?x=1&b=true&n=1&s=a+b");
    // A front-end Content-Type wins.
    auto json_post = build_parts("POST", "https://127.0.0.1/p", params, {{"Content-Type", "application/json"}});
    EXPECT_EQ(json_post.content_type, "application/json");
    EXPECT_EQ(json_post.body, "b=true&n=1&s=a+b");
    // All parameters null: an empty form body; no parameters: nothing at all.
    auto all_null = build_parts("POST", "https://127.0.0.1/p", R"({"z":null})");
    EXPECT_EQ(all_null.body, "");
    EXPECT_EQ(all_null.content_type, form);
    auto none = build_parts("POST", "https://127.0.0.1/p", "{}");
    EXPECT_EQ(none.body, "");
    EXPECT_EQ(none.content_type, std::nullopt);
    // A query left empty loses its "?"; a fragment never goes out.
    EXPECT_EQ(build_parts("GET", "https://127.0.0.1/p?", R"({"z":null})").url, "https://127.0.0.1/p");
    EXPECT_EQ(build_parts("GET", "https://127.0.0.1/p?", "{}").url, "https://127.0.0.1/p?");
    EXPECT_EQ(build_parts("GET", "https://127.0.0.1/p?#f", R"({"a":"1"})").url, "https://127.0.0.1/p?a=1");
    EXPECT_EQ(build_parts("GET", "https://127.0.0.1#f", "{}").url, "https://127.0.0.1/");
    // An object holding an array travels as its compact JSON, percent-encoded.
    EXPECT_EQ(build_parts("GET", "https://127.0.0.1/p", R"({"o":{"a":[1,2]}})").url,
              "https://127.0.0.1/p?o=%7B%22a%22%3A%5B1%2C2%5D%7D");
}

TEST_F(RequestConstruction, RequestsThatCannotBeBuiltFailBeforeAnythingIsSent) {
    const std::tuple<std::string, std::string, RequestHeaders, std::string> cases[] = {
        {"GE T", "https://127.0.0.1/", {}, "invalid HTTP method"},
        {"", "https://127.0.0.1/", {}, "invalid HTTP method"},
        {"GET\n", "https://127.0.0.1/", {}, "invalid HTTP method"},
        {"GET", "/miniapi/x", {}, "invalid URL: relative URL without a base"},
        {"GET", "https://[::1/", {}, "invalid URL: invalid IPv6 address"},
        {"GET", "https://127.0.0.1/", {{"x", "a\nb"}}, "failed to parse header value"},
    };
    for (const auto& [method, url, headers, text] : cases) {
        auto request = build_service_request(method, url, headers, {});
        ASSERT_FALSE(request) << method << " " << url;
        EXPECT_EQ(request.error(), text);
        EXPECT_EQ(request.code(), kRequestBuildFailed);
    }
}

TEST_F(RequestConstruction, RedactedUrlsKeepSchemeHostPortAndPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:pass@api.example.com:8443/p/a?token=x#frag", "https://api.example.com:8443/p/a"},
        {"https://api.example.com:443/p?token=x", "https://api.example.com/p"},
        {"http://api.example.com:80/p", "http://api.example.com/p"},
        {"https://api.example.com?token=x", "https://api.example.com/"},
        {"http://[::1]:8080/a?b", "http://[::1]:8080/a"},
        {"not a url?token=1", "not a url"},
        {"/miniapi/x?token=1&b=2", "/miniapi/x"},
        {"plain", "plain"},
    };
    for (const auto& [url, redacted] : cases) EXPECT_EQ(redact_url(url), redacted) << url;
}

TEST_F(RequestConstruction, UrlsInTextsAreRedactedInPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"error sending request for url (https://api.example.com/miniapi/user?token=abc): connection refused",
         "error sending request for url (https://api.example.com/miniapi/user): connection refused"},
        {"see http://[ now", "see <url-redacted> now"},
        {"HTTPS://x.example/?t=1 and Http://y.example/?t=2 stay", "HTTPS://x.example/?t=1 and Http://y.example/?t=2 stay"},
        {"a https://a.example/x?y \"http://b.example:80/q?z\" | http://c.example/?w|end",
         "a https://a.example/x \"http://b.example/q\" | http://c.example/|end"},
        {"[http://h/?a]rest", "[http://h/]rest"},
        {"https://h/p?x\u3000tail", "https://h/p\u3000tail"},
        {"https://u:secret@h:444/p?x\nnext", "https://h:444/p\nnext"},
        {"http://", "<url-redacted>"},
        {"no address here", "no address here"},
        {"", ""},
    };
    for (const auto& [message, redacted] : cases) EXPECT_EQ(redact_urls_in_text(message), redacted) << message;
}

TEST_F(RequestConstruction, UnauthorizedBodyCodesAreTheIntegers401And403) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"code":401})", true},          {R"({"code":403,"msg":"x"})", true},  {R"({"code":"401"})", false},
        {R"({"code":401.5})", false},       {R"({"code":401.0})", false},         {R"({"code":-401})", false},
        {R"({"data":{"code":401}})", false}, {R"({"code":200})", false},          {R"([401])", false},
        {R"({})", false},                   {"401", false},
    };
    for (const auto& [body, unauthorized] : cases) {
        EXPECT_EQ(is_unauthorized_body_code(json::parse(body).value()), unauthorized) << body;
    }
}

TEST_F(RequestConstruction, TheLastErrorOrTheDeadline) {
    EXPECT_EQ(last_error_or_deadline_message(std::nullopt), "native request deadline exhausted");
    EXPECT_EQ(last_error_or_deadline_message("retryable http status 503"), "retryable http status 503");
}

TEST_F(ServiceHttpClientsTest, OneCreationIsSharedWithEveryCallerFailureIncluded) {
    for (bool succeed : {true, false}) {
        ServiceHttpClientsSlot slot;
        std::atomic<int> builds{0};
        auto builder = [&]() -> Result<std::unique_ptr<ServiceHttpClients>> {
            ++builds;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // callers arrive meanwhile
            if (!succeed) return fail("client build failed");
            return std::make_unique<ServiceHttpClients>();
        };
        std::vector<Result<ServiceHttpClients*>> outcomes(8, fail("not run"));
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            callers.emplace_back([&, i] { outcomes[i] = slot.get(builder); });
        }
        for (auto& caller : callers) caller.join();
        outcomes.push_back(slot.get(builder));  // later callers too
        EXPECT_EQ(builds.load(), 1);
        for (const auto& outcome : outcomes) {
            ASSERT_EQ(static_cast<bool>(outcome), succeed);
            if (succeed) {
                EXPECT_EQ(*outcome, *outcomes.front());
            } else {
                EXPECT_EQ(outcome.error(), "client build failed");
            }
        }
    }
}

TEST_F(ServiceHttpClientsTest, TheProcessClientsAreBuiltOnce) {
    auto first = service_http_clients();
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE((*first)->api, nullptr);
    EXPECT_NE((*first)->session, nullptr);
    EXPECT_NE((*first)->document, nullptr);
    auto proxy_slot = (*first)->proxy_clients.lock();
    ASSERT_TRUE(proxy_slot);
    EXPECT_FALSE((**proxy_slot).has_value());
    EXPECT_EQ(service_http_clients().value(), *first);
    // None takes a proxy or follows a redirect; documents speak HTTP/1.1 only.
    for (const auto& client : {(*first)->api, (*first)->session, (*first)->document}) {
        EXPECT_FALSE(client->options().proxy.has_value());
        EXPECT_FALSE(client->options().follow_redirects);
    }
    EXPECT_EQ((*first)->document->options().http_version, http::HttpVersion::Http1_1);
    EXPECT_EQ((*first)->api->options().http_version, http::HttpVersion::Http2OverTls);
    // Total, read and connect timeouts, and the idle age, per client.
    using std::chrono::milliseconds;
    const std::pair<std::shared_ptr<http::Client>, std::array<milliseconds, 4>> timings[] = {
        {(*first)->api, {milliseconds(12000), milliseconds(10000), milliseconds(5000), milliseconds(90000)}},
        {(*first)->session, {milliseconds(10000), milliseconds(10000), milliseconds(5000), milliseconds(90000)}},
        {(*first)->document, {milliseconds(15000), milliseconds(15000), milliseconds(5000), milliseconds(90000)}},
    };
    for (const auto& [client, expected] : timings) {
        const http::ClientOptions& options = client->options();
        EXPECT_EQ(options.total_timeout, expected[0]);
        EXPECT_EQ(options.read_timeout, expected[1]);
        EXPECT_EQ(options.connect_timeout, expected[2]);
        EXPECT_EQ(options.idle_timeout, expected[3]);
    }
}

}  // namespace
}  // namespace pyrrox::api_request
