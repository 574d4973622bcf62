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

// The pairs as an application/x-www-form-urlencoded text: name "=" value,
// "&" between pairs, a space as '+', every byte but ASCII letters, digits and
// "*-._" percent-encoded (invalid UTF-8 first becomes U+FFFD).
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent escapes of two hexadecimal digits decoded, anything else kept as it
// is, then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view input);

}  // namespace pyrrox::url
