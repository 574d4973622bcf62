// How the application scheme answers the web view: a request path becomes an
// asset key (with the single-page fallbacks), the asset is decompressed, and a
// page gets fresh nonces and the content security policy amended with them and
// with the hashes of the shipped scripts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/gui/app_context/embedded_assets.h"
#include "vocabulary/result.h"

namespace pyrrox::embedded_assets {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // pages only, when a policy is configured
    std::string body;
};

// `count` bytes of the operating system's random source (the nonces' source).
using RandomBytes = std::function<Result<std::string>(std::size_t count)>;
RandomBytes system_random_bytes();

// The request path as the key rule sees it: one trailing "/" dropped, then
// percent-decoded as UTF-8 with invalid sequences replaced; "index.html" when
// empty, else without its first character.
std::string asset_request_path(std::string_view url_path);

// The asset key of a path: components split at "/" and "\", "/" at the root,
// "./" and "../" kept as components, doubled separators gone.
std::string asset_key_for(std::string_view path);

struct ResolvedAsset {
    std::string key;
    std::string bytes;
};

// The asset a request path finds. The key is built once; then, in order: the
// key itself, with ".html", with "/index.html", and "/index.html". The first
// one present is served (only it is decompressed). Nothing when none is.
std::optional<ResolvedAsset> resolve_asset(const app_context::EmbeddedAssets& assets, std::string_view path);

// Serves one request of the web view. The 500 answer ("asset not found: <path>",
// plain text) is given when no key of the fallbacks is present, or when a
// page's nonce cannot be drawn.
AssetResponse serve_asset_request(const app_context::EmbeddedAssets& assets, std::string_view url_path,
                                  const std::optional<std::string>& policy, const RandomBytes& random);

// The policy `policy` amended for a page: each placeholder occurrence in
// `page` replaced by a fresh nonce, "script-src" and "style-src" given
// "'self'", the nonces and the hashes of their kind. Fails when no random
// bytes can be drawn. The directives keep their order; a missing one is added.
Result<std::string> apply_page_policy(std::string& page, std::string_view policy,
                                      const std::vector<app_context::CspHash>& hashes, const RandomBytes& random);

// The content type of a response: by extension alone for ".svg", else by the
// bytes' signature, and by extension when the signature says nothing.
std::string asset_content_type(std::string_view request_path, std::string_view bytes);

}  // namespace pyrrox::embedded_assets
