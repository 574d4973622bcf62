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

// One character of a separator at `at`: as it is, or "%" or "%25" and its
// two hexadecimal digits (lower case); its length, 0 when it is not there.
std::size_t separator_char(std::string_view lower, std::size_t at, char plain, std::string_view digits) {
    if (at >= lower.size()) return 0;
    if (lower[at] == plain) return 1;
    const std::string_view rest = lower.substr(at);
    if (rest.size() >= 3 && rest[0] == '%' && rest.substr(1, 2) == digits) return 3;
    if (rest.size() >= 5 && rest.substr(0, 3) == "%25" && rest.substr(3, 2) == digits) return 5;
    return 0;
}

}  // namespace

std::size_t proxy_link_separator_length(std::string_view lower, std::size_t at) {
    const std::size_t colon = separator_char(lower, at, ':', "3a");
    if (colon == 0) return 0;
    const std::size_t slash = separator_char(lower, at + colon, '/', "2f");
    if (slash == 0) return 0;
    const std::size_t second = separator_char(lower, at + colon + slash, '/', "2f");
    return second == 0 ? 0 : colon + slash + second;
}

std::string redact_proxy_links(std::string_view text) {
    // Every scheme is followed by "://", plain or percent-encoded: a text
    // without either holds no link, and most report strings are such texts.
    if (!may_hold_proxy_link(text)) return std::string(text);
    std::string current(text);
    std::string lower = text::ascii_lower(text);
    const std::string lower_marker = text::ascii_lower(kRedactedProxyUrl);
    // One pass per scheme, each building a new text (and its lower-cased
    // copy): an edit in place would move the rest of a long text once per
    // link. The search goes on after each link, and a marker holds no scheme,
    // so this is the same as searching the edited text again.
    for (std::string_view scheme : kProxyUrlSchemes) {
        const std::string_view name = scheme.substr(0, scheme.size() - 3);  // without "://"
        const auto next_link = [&](std::size_t from) {
            for (std::size_t at = text::find_substring(lower, name, from); at != std::string::npos;
                 at = text::find_substring(lower, name, at + 1)) {
                if (proxy_link_separator_length(lower, at + name.size()) != 0) return at;
            }
            return std::string::npos;
        };
        std::size_t start = next_link(0);
        if (start == std::string::npos) continue;
        std::string next;
        std::string next_lower;
        std::size_t copied = 0;
        while (start != std::string::npos) {
            const std::size_t end = link_end(current, start);
            next.append(current, copied, start - copied);
            next += kRedactedProxyUrl;
            next_lower.append(lower, copied, start - copied);
            next_lower += lower_marker;
            copied = end;
            start = next_link(end);
        }
        next.append(current, copied, std::string::npos);
        next_lower.append(lower, copied, std::string::npos);
        current = std::move(next);
        lower = std::move(next_lower);
    }
    return current;
}

bool may_hold_proxy_link(std::string_view text) {
    return text::find_substring(text, "://") != std::string_view::npos || text.find('%') != std::string_view::npos;
}

std::string redact_proxy_urls(std::string_view text) { return redact_uuid_patterns(redact_proxy_links(text)); }

std::string redact_uuid_patterns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    std::size_t copied = 0;
    // Every group has its first dash 8 bytes in, so only the places 8 bytes
    // before a dash are tried, in order: the leftmost group from `at` on is
    // found as a byte-by-byte walk would find it, without trying every byte.
    // The group is ASCII, and no UTF-8 continuation byte is a hexadecimal
    // digit, so a group never starts inside a character.
    for (std::size_t dash = text.find('-', 8); dash != std::string_view::npos; dash = text.find('-', dash + 1)) {
        const std::size_t start = dash - 8;
        if (start < at || !uuid_group_at(text, start)) continue;
        out.append(text, copied, start - copied);
        out += kRedactedUuid;
        at = start + 36;
        copied = at;
        dash = at + 7;  // the next try is the dash 8 bytes after `at`
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace pyrrox::diagnostic_redaction
