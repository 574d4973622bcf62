// The application scheme's request path and the pages it amends: a path is
// any text from the web view (first byte 0), a page any bytes (first byte 1).
// A path always finds an asset of the set within four lookups and gets a type;
// a page leaves no placeholder behind, and the policy names its nonces.
#include <map>

#include "fuzz_check.h"
#include "services/gui/embedded_assets/asset_serving.h"
#include "services/gui/embedded_assets/packed_table.h"
#include "vocabulary/utf16.h"

using namespace pyrrox;

namespace {

class Assets final : public app_context::EmbeddedAssets {
public:
    explicit Assets(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
    std::optional<std::string> get(std::string_view key) const override {
        ++lookups;
        auto found = files_.find(key);
        if (found == files_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<app_context::CspHash> csp_hashes(std::string_view) const override {
        return {{app_context::CspHashKind::script, "'sha256-x'"}};
    }
    mutable int lookups = 0;

private:
    std::map<std::string, std::string, std::less<>> files_;
};

embedded_assets::RandomBytes counter() {
    auto next = std::make_shared<std::uint64_t>(0);
    return [next](std::size_t count) -> Result<std::string> {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((*next)++ * 37 + 11);
        return out;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = fuzz::select(data, size, 2);
    const std::string policy = "default-src 'self'; script-src 'self';";
    if (choice == 0) {
        const Assets assets({{"/index.html", "<p>index</p>"}, {"/a/b.js", "b"}, {"/doc.html", "<p>doc</p>"}});
        const auto response = embedded_assets::serve_asset_request(assets, text, policy, counter());
        fuzz::require(response.status == 200, "the index page answers any path");
        fuzz::require(assets.lookups >= 1 && assets.lookups <= 4, "one to four lookups");
        fuzz::require(!response.content_type.empty(), "a content type");
        fuzz::require(utf16::is_valid_utf8(embedded_assets::asset_request_path(text)), "the path is UTF-8");
    } else {
        const Assets assets({{"/index.html", std::string(text)}});
        const auto response = embedded_assets::serve_asset_request(assets, "/", policy, counter());
        fuzz::require(response.status == 200 && response.content_security_policy, "a page with its policy");
        fuzz::require(utf16::is_valid_utf8(response.body), "the page is UTF-8");
        // Nonces are digits, which no placeholder holds: none can survive or be made.
        bool had_placeholder = false;
        for (auto placeholder : {embedded_assets::kScriptNoncePlaceholder, embedded_assets::kStyleNoncePlaceholder}) {
            fuzz::require(response.body.find(placeholder) == std::string::npos, "every placeholder is replaced");
            had_placeholder = had_placeholder || text.find(placeholder) != std::string_view::npos;
        }
        if (had_placeholder) {
            fuzz::require(response.content_security_policy->find("'nonce-") != std::string::npos,
                          "a replaced placeholder's nonce is in the policy");
        }
        fuzz::require(response.content_security_policy->find("'sha256-x'") != std::string::npos, "the hash is added");
    }
    return 0;
}
