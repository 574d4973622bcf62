// The application scheme's answers over the packed fixture: which key a
// request path finds, status and content type, and the policy a page is sent
// with (nonces per occurrence and response, the shipped scripts' hashes).
#include <map>

#include <gtest/gtest.h>

#include "fixture.h"
#include "services/gui/embedded_assets/asset_serving.h"
#include "services/gui/embedded_assets/packed_assets.h"

namespace pyrrox::embedded_assets {
namespace {

using app_context::CspHash;
using app_context::CspHashKind;

// Both directives that get amended are already present here, so sources are appended to them.
// default-src and connect-src serve as controls that must come through unchanged.
const std::string kPolicy =
    "default-src 'self' pyrrox-app:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc:;";

// The bytes 1, 2, ... 8, 9, ...: the first nonce is 0x0807060504030201.
RandomBytes counting_random() {
    // The counter sits behind a shared pointer, so copies of the callable continue one sequence
    // instead of each restarting at 1. Every call of counting_random() itself begins a new
    // sequence.
    auto next = std::make_shared<unsigned>(1);
    return [next](std::size_t count) -> Result<std::string> {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((*next)++);
        return out;
    };
}

using Files = std::map<std::string, std::string>;

// An asset set of the test's own, counting its look-ups.
class MapAssets final : public app_context::EmbeddedAssets {
public:
    // The hashes are handed out for every page alike, unlike the packed table, which adds a page's
    // own inline scripts.
    explicit MapAssets(std::map<std::string, std::string> assets, std::vector<CspHash> hashes = {})
        : assets_(std::move(assets)), hashes_(std::move(hashes)) {}
    std::optional<std::string> get(std::string_view key) const override {
        // Counted before the search, so misses cost as much as hits. The counter is mutable
        // because get is const in the interface.
        ++lookups;
        auto found = assets_.find(std::string(key));
        if (found == assets_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<CspHash> csp_hashes(std::string_view) const override { return hashes_; }
    mutable int lookups = 0;

private:
    std::map<std::string, std::string> assets_;
    std::vector<CspHash> hashes_;
};

using testing::nonces_in;
using testing::sources_of;

TEST(AssetServing, RequestPathsFindTheirKeyStatusAndType) {
    const PackedAssets assets(fixture_table());
    struct Case {
        std::string path, key, type;
    };
    // A path that finds no key is answered with the index page and status 200, not 404, so
    // "/nodes" loads the front end. ".." is never resolved: "/assets/../index.html" misses as a
    // key and reaches the index page through that fallback.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/nodes", "/index.html", "text/html"},
        {"/nodes/", "/index.html", "text/html"},
        {"/Index.html", "/index.html", "text/html"},  // keys keep their case
        {"/document-viewer", "/document-viewer.html", "text/html"},
        {"/document-viewer.html", "/document-viewer.html", "text/html"},
        {"\\assets\\x.js", "/assets/x.js", "text/javascript"},
        {"//assets//x.js", "/assets/x.js", "text/javascript"},
        {"/assets/%78.js", "/assets/x.js", "text/javascript"},
        {"/assets/x.js/", "/assets/x.js", "text/javascript"},
        {"/assets/./x.js", "/index.html", "text/html"},  // "." stays a component: no such key
        {"/assets/../index.html", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
        {"/%FF", "/index.html", "text/html"},
        {"/%", "/index.html", "text/html"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},  // its bytes would sniff as XML
        {"/assets/index-Hc3Lw9Pq.css", "/assets/index-Hc3Lw9Pq.css", "text/css"},
        {"/assets/pixel-Q9wE3rTy.png", "/assets/pixel-Q9wE3rTy.png", "image/png"},
        {"/assets/pixel-Lm0Nb7Vc.webp", "/assets/pixel-Lm0Nb7Vc.webp", "image/webp"},
        {"/assets/alpha-Fv6Jx0Gb.js", "/assets/alpha-Fv6Jx0Gb.js", "text/javascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = resolve_asset(assets, asset_request_path(c.path));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->key, c.key);
        // No policy is passed, so no nonces are filled in and the body can be compared with the
        // fixture file byte for byte.
        const AssetResponse response = serve_asset_request(assets, c.path, std::nullopt, system_random_bytes());
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_EQ(response.body, testing::fixture_file(c.key));
        EXPECT_FALSE(response.content_security_policy);
    }
}

TEST(AssetServing, KeyRuleAndRequestPath) {
    // Backslashes count as separators, empty components vanish and exactly one slash leads. "."
    // and ".." are kept as ordinary names, since keys are looked up in a table and not in a file
    // system.
    const std::pair<std::string, std::string> keys[] = {
        {"", "/"},
        {"a", "/a"},
        {"a/b\\c", "/a/b/c"},
        {"/a//b/", "/a/b"},
        {"./a/../b", "/./a/../b"},
        {"\\\\", "/"},
    };
    for (const auto& [path, key] : keys) EXPECT_EQ(asset_key_for(path), key) << path;

    // Only "/" is given the index page's name here; "//" comes out empty and has the key "/".
    // Escapes are decoded before the first character is dropped: "%C3%A9x" becomes a two-byte
    // character and "x", and both bytes go. Dropping first would have removed just the percent
    // sign.
    const std::pair<std::string, std::string> paths[] = {
        {"/", "index.html"},
        {"//", ""},
        {"/a%2Fb", "a/b"},
        {"/%E2%82%AC", "\xE2\x82\xAC"},
        {"/x%C3", "x\xEF\xBF\xBD"},          // a cut sequence is replaced, not refused
        {"%C3%A9x", "x"},                    // the first character is dropped whole
        {"/%zz%4", "%zz%4"},                 // escapes that are not two hex digits stay
    };
    for (const auto& [url_path, path] : paths) EXPECT_EQ(asset_request_path(url_path), path) << url_path;
}

TEST(AssetServing, PagesCarryFreshNoncesAndTheShippedHashes) {
    const PackedAssets assets(fixture_table());
    // The real random source is used twice on the same page, so a nonce cached with the page or
    // the asset set would show up as equal responses.
    const auto first = serve_asset_request(assets, "/index.html", kPolicy, system_random_bytes());
    const auto second = serve_asset_request(assets, "/index.html", kPolicy, system_random_bytes());
    ASSERT_EQ(first.status, 200);
    // Both policies are dereferenced further down, so the test has to stop here if either is
    // absent.
    ASSERT_TRUE(first.content_security_policy && second.content_security_policy);
    EXPECT_EQ(first.body.find(kStyleNoncePlaceholder), std::string::npos);

    const auto first_nonces = nonces_in(first.body);
    const auto second_nonces = nonces_in(second.body);
    ASSERT_EQ(first_nonces.size(), 2u);  // two style elements, a nonce each
    ASSERT_EQ(second_nonces.size(), 2u);
    // Each placeholder gets its own draw. Replacing all occurrences with one value would fail
    // here.
    EXPECT_NE(first_nonces[0], first_nonces[1]);
    EXPECT_NE(first_nonces, second_nonces);

    const auto style = sources_of(*first.content_security_policy, "style-src");
    // Existing sources stay in front, followed by the nonces in page order.
    EXPECT_EQ(style, (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + first_nonces[0] + "'",
                                               "'nonce-" + first_nonces[1] + "'"}));
    EXPECT_NE(*first.content_security_policy, *second.content_security_policy);

    std::vector<std::string> script = {"'self'"};
    for (const auto& hash : fixture_table().script_hashes) script.emplace_back(hash.value);
    // 'self' and the four shipped scripts. The exact comparison below also shows that no nonce is
    // added to script-src for a page without a script placeholder.
    EXPECT_EQ(script.size(), 5u);
    EXPECT_EQ(sources_of(*first.content_security_policy, "script-src"), script);
    // The other directives pass as they are.
    EXPECT_EQ(sources_of(*first.content_security_policy, "default-src"),
              (std::vector<std::string>{"'self'", "pyrrox-app:"}));
    EXPECT_EQ(sources_of(*first.content_security_policy, "connect-src"), (std::vector<std::string>{"'self'", "ipc:"}));

    // The document page's inline script is hashed last, over its exact text.
    const auto document = serve_asset_request(assets, "/document-viewer", kPolicy, system_random_bytes());
    const std::string page = testing::fixture_file("/document-viewer.html");
    const std::size_t open = page.find("<script>") + 8;
    const std::string inline_text = page.substr(open, page.find("</script>") - open);
    // Extends the list built for the index page, so the shared hashes must come first and in the
    // same order on both pages.
    script.push_back(testing::openssl_csp_hash(inline_text));
    ASSERT_TRUE(document.content_security_policy);
    EXPECT_EQ(sources_of(*document.content_security_policy, "script-src"), script);
}

TEST(AssetServing, PolicyAmendmentCreatesDirectivesAndAddsSelfOnce) {
    // One placeholder and one hash of each kind, so both directives need amending and every added
    // source can be told apart.
    const MapAssets assets(
        Files{{"/index.html", "<script nonce=\"__PYRROX_SCRIPT_NONCE__\"></script><style nonce=\"__PYRROX_STYLE_NONCE__\">"}},
        {{CspHashKind::script, "'sha256-s'"}, {CspHashKind::style, "'sha256-t'"}});
    const std::string first = "578437695752307201";   // bytes 1..8, little-endian
    const std::string second = "1157159078456920585";  // bytes 9..16
    struct Case {
        std::string policy, amended;
    };
    // In the first case neither directive exists, so both are created after the existing ones,
    // starting from 'self'. In the second, script-src lacks 'self' and gains it, while STYLE-SRC
    // already has it and gets no second one. Directive names match without regard to case but keep
    // their spelling, the double blank collapses and a closing ";" is added. Nonces come before
    // hashes.
    const Case cases[] = {
        {"default-src 'self';",
         "default-src 'self'; script-src 'self' 'nonce-" + first + "' 'sha256-s'; style-src 'self' 'nonce-" + second +
             "' 'sha256-t';"},
        {"script-src https://x.example;  STYLE-SRC 'self' 'unsafe-inline'",
         "script-src https://x.example 'self' 'nonce-" + first + "' 'sha256-s'; STYLE-SRC 'self' 'unsafe-inline' 'nonce-" +
             second + "' 'sha256-t';"},
    };
    for (const Case& c : cases) {
        // A new source for each case restarts at byte 1, so both cases expect the same two nonces.
        // A shared one would go on with byte 17.
        const auto response = serve_asset_request(assets, "/", c.policy, counting_random());
        ASSERT_TRUE(response.content_security_policy);
        EXPECT_EQ(*response.content_security_policy, c.amended);
        EXPECT_EQ(response.body,
                  "<script nonce=\"" + first + "\"></script><style nonce=\"" + second + "\">");
    }

    // A page with neither nonces nor hashes of a kind leaves that directive alone.
    const MapAssets plain(Files{{"/index.html", "<p>plain</p>"}});
    // Creating script-src 'self' here would override default-src 'none' for scripts and loosen the
    // policy, so nothing may be added without a nonce or hash to justify it. Only the closing ";"
    // is new.
    const auto response = serve_asset_request(plain, "/", "default-src 'none'", counting_random());
    // An empty optional never equals a string, so this also checks that a policy was sent.
    EXPECT_EQ(response.content_security_policy, "default-src 'none';");
}

TEST(AssetServing, WithoutPolicyPagesAreUnchangedAndHaveNoHeader) {
    const PackedAssets assets(fixture_table());
    // Placeholders are filled in only together with a policy that names the nonces. Without one
    // the body stays as packed, placeholders included.
    const auto response = serve_asset_request(assets, "/index.html", std::nullopt, counting_random());
    EXPECT_EQ(response.body, testing::fixture_file("/index.html"));
    EXPECT_NE(response.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_FALSE(response.content_security_policy);
    // Scripts never get a header, policy or not.
    EXPECT_FALSE(serve_asset_request(assets, "/assets/x.js", kPolicy, counting_random()).content_security_policy);
}

TEST(AssetServing, FailuresAnswerPlainText) {
    // A table without "index.html": every fallback misses.
    const MapAssets damaged(Files{{"/assets/x.js", "x"}});
    // The message carries the decoded path without its leading slash: "/nodes/%3Cb%3E" becomes
    // "nodes/<b>". Sent as text/plain, the decoded brackets are shown as text and not parsed as
    // markup.
    const auto missing = serve_asset_request(damaged, "/nodes/%3Cb%3E", kPolicy, counting_random());
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.content_type, "text/plain");
    EXPECT_EQ(missing.body, "asset not found: nodes/<b>");
    EXPECT_FALSE(missing.content_security_policy);

    // No random nonce: the page is not sent with its placeholders.
    const PackedAssets assets(fixture_table());
    // Stands for a random source that fails. Its error text has to reach the response body, after
    // the name of the page that "/" resolved to.
    const RandomBytes broken = [](std::size_t) -> Result<std::string> { return fail("no entropy"); };
    const auto no_nonce = serve_asset_request(assets, "/", kPolicy, broken);
    EXPECT_EQ(no_nonce.status, 500);
    EXPECT_EQ(no_nonce.content_type, "text/plain");
    EXPECT_EQ(no_nonce.body, "page nonce unavailable for index.html: no entropy");
}

TEST(AssetServing, HostilePathsCostAtMostFourLookups) {
    // With the index page as the only key, each path below misses until the last fallback, which
    // is the longest route a successful look-up can take.
    const MapAssets assets(Files{{"/index.html", "<p>\xff</p>"}});
    std::string deep;
    // Each round adds 14 characters mixing both separators, plain and escaped dots and an invalid
    // escape, which makes a path of 1.4 million characters.
    for (int i = 0; i < 100000; ++i) deep += "/..\\%2e%2E/%ZZ";
    // The explicit length 4 keeps the NUL inside the string. Built from the literal alone, it
    // would end at the NUL and be just "/".
    for (const std::string& path : {deep, std::string(1 << 20, 'a'), std::string("/\0/x", 4)}) {
        // The asset set is shared by all three paths, so the count has to start over for each.
        assets.lookups = 0;
        const auto response = serve_asset_request(assets, path, std::nullopt, counting_random());
        EXPECT_EQ(response.status, 200);
        // The same count for each path, whatever its length or depth: look-ups are not repeated
        // per component or parent folder.
        EXPECT_EQ(assets.lookups, 4);
        // Invalid UTF-8 in a page is replaced, not refused.
        EXPECT_EQ(response.body, "<p>\xEF\xBF\xBD</p>");
    }
}

TEST(AssetServing, ContentTypeBySignatureThenExtension) {
    const std::string png = testing::fixture_file("/assets/pixel-Q9wE3rTy.png");
    struct Case {
        std::string path, bytes, type;
    };
    // Paths come without the leading slash, as asset_request_path returns them. Recognised bytes
    // decide first, even after leading blanks as with the doctype; otherwise the extension does. A
    // missing or unknown extension with no bytes to go by ends as text/html, while ".bin" gives
    // application/octet-stream. The icon's bytes need an explicit length because they begin with a
    // NUL.
    const Case cases[] = {
        {"assets/a.js", "export {};", "text/javascript"},
        {"assets/a.mjs", "", "text/javascript"},
        {"assets/a.js", png, "image/png"},           // the signature wins over the extension
        {"icons.svg", png, "image/svg+xml"},         // except for ".svg"
        {"data.json", "{}", "application/json"},
        {"page.txt", "  <!DOCTYPE html><p>", "text/html"},
        {"page.txt", "plain", "text/plain"},
        {"feed", "<?xml version=\"1.0\"?>", "text/xml"},
        {"app.bin", "MZ\x90", "application/vnd.microsoft.portable-executable"},
        {"app.bin", "\x01\x02", "application/octet-stream"},
        {"font.woff2", "wOF2", "font/woff2"},
        {"favicon.ico", std::string("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
        {"nodes", "", "text/html"},
        {"archive.tar.zst", "", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
}  // namespace pyrrox::embedded_assets
