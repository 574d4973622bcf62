// The application scheme's handler as the shell calls it: a request of the web
// view answered from the context's assets, pages under the context's policy.
#include "services/gui/embedded_assets/application_scheme_handler.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fixture.h"
#include "services/gui/embedded_assets/packed_assets.h"

namespace pyrrox::embedded_assets {
namespace {

using testing::nonces_in;
using testing::sources_of;
using SchemeHeaders = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<app_context::AppContext> fixture_context() {
    return std::make_shared<app_context::AppContext>(
        app_context::generate_app_context(std::make_unique<PackedAssets>(fixture_table())));
}

platform::SchemeRequest scheme_request(std::string method, std::string path) {
    platform::SchemeRequest request;
    request.method = std::move(method);
    request.url = "pyrrox-app://localhost" + path;
    request.path = std::move(path);
    return request;
}

// The policy less what a page's amendment added (nonces and hashes), written
// as policies are: "name source ...;" joined by blanks.
std::string without_page_sources(const std::string& policy) {
    std::string kept;
    std::istringstream directives(policy);
    for (std::string directive; std::getline(directives, directive, ';');) {
        std::istringstream words(directive);
        std::string written;
        for (std::string word; words >> word;) {
            if (word.starts_with("'nonce-") || word.starts_with("'sha256-")) continue;
            written += (written.empty() ? "" : " ") + word;
        }
        if (!written.empty()) kept += (kept.empty() ? "" : " ") + written + ";";
    }
    return kept;
}

TEST(ApplicationSchemeHandler, ServesPagesUnderTheContextsPolicyAndAssetsWithoutOne) {
    auto context = fixture_context();
    const std::string policy = context->config.app.security.content_security_policy;
    ASSERT_TRUE(policy.starts_with("default-src 'self' asset: data: blob: pyrrox-app:;")) << policy;
    const auto handler = application_scheme_handler(context);
    context.reset();  // the handler keeps what it serves from

    const platform::SchemeResponse page = handler(scheme_request("GET", "/nodes/"));
    EXPECT_EQ(page.status, 200);
    ASSERT_EQ(page.headers.size(), 2u);
    EXPECT_EQ(page.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
    EXPECT_EQ(page.headers[1].first, "Content-Security-Policy");
    const std::string& served_policy = page.headers[1].second;
    const auto nonces = nonces_in(page.body);
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_EQ(sources_of(served_policy, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'",
                                        "'nonce-" + nonces[1] + "'"}));
    std::vector<std::string> scripts = {"'self'"};
    for (const auto& hash : fixture_table().script_hashes) scripts.emplace_back(hash.value);
    EXPECT_EQ(sources_of(served_policy, "script-src"), scripts);
    // Everything else is the context's policy as it stands.
    EXPECT_EQ(without_page_sources(served_policy), policy);
    // A fresh draw for the next load of the same page.
    EXPECT_NE(nonces_in(handler(scheme_request("GET", "/index.html")).body), nonces);

    // Not a page: no policy; the path as the web view gives it, percent escapes
    // and all; any method.
    const platform::SchemeResponse script = handler(scheme_request("POST", "/assets/%78.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.headers, (SchemeHeaders{{"Content-Type", "text/javascript"}}));
    EXPECT_EQ(script.body, testing::fixture_file("/assets/x.js"));
}

TEST(ApplicationSchemeHandler, AContextWithoutPolicyOrAssets) {
    auto unguarded = fixture_context();
    unguarded->config.app.security.content_security_policy.clear();
    EXPECT_EQ(page_policy(*unguarded), std::nullopt);
    const platform::SchemeResponse page = application_scheme_handler(std::move(unguarded))(scheme_request("GET", "/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers, (SchemeHeaders{{"Content-Type", "text/html"}}));
    EXPECT_EQ(page.body, testing::fixture_file("/index.html"));  // placeholders left as they are

    // Nothing to serve from: the plain-text failure, never a page.
    auto empty = std::make_shared<app_context::AppContext>(app_context::generate_app_context(nullptr));
    const platform::SchemeResponse missing = application_scheme_handler(std::move(empty))(scheme_request("GET", "/a<b>"));
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.headers, (SchemeHeaders{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(missing.body, "asset not found: a<b>");
}

}  // namespace
}  // namespace pyrrox::embedded_assets
