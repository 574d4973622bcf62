// The embedded front end as the application context sees it: a set of assets
// looked up by key, and the policy hashes each page's scripts and styles are
// checked against. The packed table the build generates stands behind it in
// the client (`embedded_assets::PackedAssets`); tests pass a set of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::app_context {

// Which content-security-policy directive a hash belongs to.
enum class CspHashKind { script, style };

// One source of a page's policy: "'sha256-<standard base64 with padding>'".
struct CspHash {
    CspHashKind kind = CspHashKind::script;
    std::string value;

    friend bool operator==(const CspHash&, const CspHash&) = default;
};

class EmbeddedAssets {
public:
    virtual ~EmbeddedAssets();

    // The asset under `key` ("/" and its path, compared byte for byte),
    // decompressed into a fresh buffer on every call; nothing when absent.
    virtual std::optional<std::string> get(std::string_view key) const = 0;

    // The hashes a page's policy carries: the hash of every script of the set,
    // then the page's own (its inline script elements).
    virtual std::vector<CspHash> csp_hashes(std::string_view page_key) const = 0;
};

}  // namespace pyrrox::app_context
