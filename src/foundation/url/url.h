// URLs as the WHATWG URL Standard parses them: the basic URL parser (without a
// base), the URL serializer, the host parser, and the
// application/x-www-form-urlencoded parser and serializer.
// Failure texts are the parser's own ("empty host", "invalid port number", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::url {

// The code of an "empty host" failure: a caller that can supply a host decides on it.
inline constexpr ErrorCode kEmptyHost("empty_host", Errc::invalid_data);

struct Url {
    std::string scheme;                 // lower-cased
    std::string username;               // as serialized: percent-encoded, never decoded
    std::string password;               // likewise
    std::optional<std::string> host;    // serialized; absent without an authority; "" for an empty host
    std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
    std::string path;                   // "/" at least for a special scheme
    std::optional<std::string> query;     // serialized, without "?"
    std::optional<std::string> fragment;  // serialized, without "#"
};

bool is_special_scheme(std::string_view scheme);

// The basic URL parser on an absolute URL.
Result<Url> parse(std::string_view input);

// The URL serializer: the parts written back as one URL ("href"), which
// parses to the same parts.
std::string serialize(const Url& url);

// The host parser: for special schemes (not opaque) a domain (percent-decoded,
// IDNA domain-to-ASCII, forbidden domain code points refused), an IPv4 address
// when the name ends in a number, or an IPv6 address in brackets; for other
// schemes an opaque host, percent-encoded. Gives the serialized host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// Name and value pairs in order: '+' is a space, percent escapes are decoded as
// UTF-8, invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The sequences `parse_form_urlencoded` reads, as written (nothing decoded):
// `visit(name, value)` for each non-empty text between '&'s, in order; a
// sequence without '=' has an empty value. For a reader that wants a few names
// and decodes only what it keeps, with `form_decode`.
template <class Visit>
void for_each_form_sequence(std::string_view query, Visit&& visit) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string_view sequence =
            query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!sequence.empty()) {
            const std::size_t eq = sequence.find('=');
            visit(sequence.substr(0, eq), eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
}

// One name or value of a form decoded as `parse_form_urlencoded` decodes it:
// '+' is a space, percent escapes are bytes, and bytes that are not UTF-8
// then become U+FFFD.
std::string form_decode(std::string_view raw);

// The pairs as an application/x-www-form-urlencoded text: name "=" value,
// "&" between pairs, a space as '+', every byte but ASCII letters, digits and
// "*-._" percent-encoded (invalid UTF-8 first becomes U+FFFD).
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent escapes of two hexadecimal digits decoded, anything else kept as it
// is, then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view input);

}  // namespace pyrrox::url
