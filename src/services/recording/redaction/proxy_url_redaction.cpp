#include "services/recording/redaction/proxy_url_redaction.h"

#include <cstddef>

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_redaction {

namespace {

std::size_t link_end(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text::white_space_length(text, i) != 0) return i;
    }
    return text.size();
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool uuid_group_at(std::string_view text, std::size_t at) {
    if (text.size() - at < 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[at + i];
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_position ? c != '-' : !is_hex_digit(c)) return false;
    }
    return true;
}

}  // namespace

std::string redact_proxy_links(std::string_view text) {
    std::string current(text);
    // The lower-cased copy is edited alongside, so it always lines up with the
    // text; the search goes on after each marker, which holds no scheme.
    std::string lower = text::ascii_lower(text);
    const std::string lower_marker = text::ascii_lower(kRedactedProxyUrl);
    for (std::string_view scheme : kProxyUrlSchemes) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t start = lower.find(scheme, from);
            if (start == std::string::npos) break;
            const std::size_t end = link_end(current, start);
            current.replace(start, end - start, kRedactedProxyUrl);
            lower.replace(start, end - start, lower_marker);
            from = start + kRedactedProxyUrl.size();
        }
    }
    return current;
}

std::string redact_proxy_urls(std::string_view text) { return redact_uuid_patterns(redact_proxy_links(text)); }

std::string redact_uuid_patterns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // Byte by byte: the group is ASCII, and no UTF-8 continuation byte is a
    // hexadecimal digit, so a group never starts inside a character.
    while (at < text.size()) {
        if (uuid_group_at(text, at)) {
            out += kRedactedUuid;
            at += 36;
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace pyrrox::diagnostic_redaction
