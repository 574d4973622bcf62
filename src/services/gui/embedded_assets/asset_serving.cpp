#include "services/gui/embedded_assets/asset_serving.h"

#include <cstdint>
#include <vector>

#include "foundation/url/url.h"
#include "platform/random.h"
#include "services/gui/embedded_assets/packed_table.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::embedded_assets {

namespace {

constexpr std::string_view kIndexKey = "/index.html";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lossy_utf8(std::string bytes) {
    if (utf16::is_valid_utf8(bytes)) return bytes;
    return utf16::to_utf8(utf16::from_utf8(bytes));
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// "name source source; name source;" as a list of directives, in order.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view part = policy.substr(start, end - start);
        Directive directive;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && is_ascii_space(part[i])) ++i;
            std::size_t word = i;
            while (i < part.size() && !is_ascii_space(part[i])) ++i;
            if (i == word) break;
            if (directive.name.empty()) {
                directive.name = std::string(part.substr(word, i - word));
            } else {
                directive.sources.emplace_back(part.substr(word, i - word));
            }
        }
        if (!directive.name.empty()) directives.push_back(std::move(directive));
        start = end + 1;
    }
    return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const Directive& directive : directives) {
        if (!out.empty()) out += ' ';
        out += directive.name;
        for (const std::string& source : directive.sources) {
            out += ' ';
            out += source;
        }
        out += ';';
    }
    return out;
}

Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
    for (Directive& directive : directives) {
        if (text::equals_ascii_ci(directive.name, name)) return directive;
    }
    directives.push_back(Directive{std::string(name), {}});
    return directives.back();
}

// Replaces every occurrence of `placeholder` by a nonce of its own: the
// decimal text of an unsigned 64-bit integer from 8 random bytes.
Result<std::vector<std::string>> replace_nonces(std::string& page, std::string_view placeholder,
                                                const RandomBytes& random) {
    std::vector<std::string> nonces;
    std::size_t at = page.find(placeholder);
    if (at == std::string::npos) return nonces;
    std::string out;
    out.reserve(page.size());
    std::size_t copied = 0;
    for (; at != std::string::npos; at = page.find(placeholder, at + placeholder.size())) {
        auto bytes = random(8);
        if (!bytes) return bytes.failure();
        if (bytes->size() != 8) return fail("the random source gave " + std::to_string(bytes->size()) + " bytes, not 8");
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
        nonces.push_back(std::to_string(value));
        out.append(page, copied, at - copied);
        out += nonces.back();
        copied = at + placeholder.size();
    }
    out.append(page, copied, std::string::npos);
    page = std::move(out);
    return nonces;
}

}  // namespace

RandomBytes system_random_bytes() {
    return [](std::size_t count) { return platform::random_bytes(count); };
}

std::string asset_request_path(std::string_view url_path) {
    if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
    std::string decoded = url::percent_decode_lossy(url_path);
    if (decoded.empty()) return "index.html";
    // The text is valid UTF-8 now: drop one whole character, never half of one.
    const std::size_t first = utf16::utf8_sequence_length(decoded, 0);
    return decoded.substr(first == 0 ? 1 : first);
}

std::string asset_key_for(std::string_view path) {
    std::string key = "/";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == ".") {
            key += "./";
        } else if (component == "..") {
            key += "../";
        } else if (!component.empty()) {
            key += component;
            key += '/';
        }
        start = end + 1;
    }
    if (key != "/") key.pop_back();
    return key;
}

std::optional<ResolvedAsset> resolve_asset(const app_context::EmbeddedAssets& assets, std::string_view path) {
    const std::string key = asset_key_for(path);
    const std::string candidates[] = {key, key + ".html", key == "/" ? std::string(kIndexKey) : key + "/index.html",
                                      std::string(kIndexKey)};
    for (const std::string& candidate : candidates) {
        if (auto bytes = assets.get(candidate)) return ResolvedAsset{candidate, std::move(*bytes)};
    }
    return std::nullopt;
}

Result<std::string> apply_page_policy(std::string& page, std::string_view policy,
                                      const std::vector<app_context::CspHash>& hashes, const RandomBytes& random) {
    std::vector<Directive> directives = parse_policy(policy);
    struct Kind {
        app_context::CspHashKind kind;
        std::string_view placeholder;
        std::string_view directive;
    };
    static constexpr Kind kKinds[] = {
        {app_context::CspHashKind::script, kScriptNoncePlaceholder, "script-src"},
        {app_context::CspHashKind::style, kStyleNoncePlaceholder, "style-src"},
    };
    for (const Kind& kind : kKinds) {
        auto nonces = replace_nonces(page, kind.placeholder, random);
        if (!nonces) return nonces.failure();
        std::vector<std::string_view> kind_hashes;
        for (const app_context::CspHash& hash : hashes) {
            if (hash.kind == kind.kind) kind_hashes.push_back(hash.value);
        }
        if (nonces->empty() && kind_hashes.empty()) continue;
        Directive& directive = directive_named(directives, kind.directive);
        bool has_self = false;
        for (const std::string& source : directive.sources) has_self = has_self || source == "'self'";
        if (!has_self) directive.sources.emplace_back("'self'");
        for (const std::string& nonce : *nonces) directive.sources.push_back("'nonce-" + nonce + "'");
        for (std::string_view hash : kind_hashes) directive.sources.emplace_back(hash);
    }
    return write_policy(directives);
}

AssetResponse serve_asset_request(const app_context::EmbeddedAssets& assets, std::string_view url_path,
                                  const std::optional<std::string>& policy, const RandomBytes& random) {
    const std::string path = asset_request_path(url_path);
    auto found = resolve_asset(assets, path);
    if (!found) return AssetResponse{500, "text/plain", std::nullopt, "asset not found: " + path};
    AssetResponse response;
    response.body = std::move(found->bytes);
    if (found->key.ends_with(".html")) {
        response.body = lossy_utf8(std::move(response.body));
        if (policy) {
            auto amended = apply_page_policy(response.body, *policy, assets.csp_hashes(found->key), random);
            if (!amended) {
                return AssetResponse{500, "text/plain", std::nullopt,
                                     "page nonce unavailable for " + path + ": " + amended.error()};
            }
            response.content_security_policy = std::move(*amended);
        }
    }
    response.content_type = asset_content_type(path, response.body);
    return response;
}

}  // namespace pyrrox::embedded_assets
