// Free text cleaned of proxy share links and UUID-shaped groups before it is
// recorded for diagnosis. Pure functions: they never fail and never change
// their input.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pyrrox::diagnostic_redaction {

inline constexpr std::string_view kRedactedProxyUrl = "[REDACTED-PROXY-URL]";
inline constexpr std::string_view kRedactedUuid = "[REDACTED-UUID]";

// Searched in this order, in any letter case and anywhere in the text (also
// inside a word). "vless://" comes before "ss://" so a VLESS link is one link;
// "ssr://" overlaps no other scheme.
inline constexpr std::array<std::string_view, 8> kProxyUrlSchemes = {
    "vless://", "vmess://", "trojan://", "ss://", "ssr://", "hysteria://", "hysteria2://", "tuic://"};

// Every proxy share link (from its scheme up to the next Unicode white-space
// character, or the end) becomes "[REDACTED-PROXY-URL]"; the white space stays.
// The scheme's "://" may also be percent-encoded, once ("%3A%2F%2F") or twice
// ("%253A%252F%252F"), as a link inside another link or a form field is.
// No scheme of the list is left in any letter case: a marker holds no "://".
std::string redact_proxy_links(std::string_view text);
// Whether a text can hold a link at all ("://" or a '%' of its encoded form);
// `redact_proxy_links` gives back a text without either unchanged.
bool may_hold_proxy_link(std::string_view text);

// The length of a scheme's separator ("://", plain or encoded once or twice,
// each character on its own) at `at` of a lower-cased text; 0 when there is none.
std::size_t proxy_link_separator_length(std::string_view lower, std::size_t at);

// `redact_proxy_links`, then every UUID group goes, as `redact_uuid_patterns` does.
std::string redact_proxy_urls(std::string_view text);

// Every run of 36 characters shaped 8-4-4-4-12 of hexadecimal digits becomes
// "[REDACTED-UUID]", whatever touches it on either side.
std::string redact_uuid_patterns(std::string_view text);

}  // namespace pyrrox::diagnostic_redaction
