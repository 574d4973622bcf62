#include "foundation/url/url.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <unicode/uidna.h>

#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::url {
namespace {

using CodePoints = std::u32string;

// The parser reads ASCII input as bytes and anything else as code points.
template <class Char>
using View = std::basic_string_view<Char>;

template <class Char>
char32_t code(Char c) {
    if constexpr (sizeof(Char) == 1) {
        return static_cast<unsigned char>(c);
    } else {
        return c;
    }
}

constexpr std::uint64_t kMaxInput = 0xFFFFFFFFull;  // positions are 32-bit

// ---- code points ----

bool is_ascii(std::string_view text) {
    // Eight bytes at a time: any high bit is a byte of 0x80 or more.
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        seen |= word;
    }
    for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
    return (seen & 0x8080808080808080ull) == 0;
}

// Text that is not all ASCII as code points.
CodePoints decode(std::string_view utf8) {
    CodePoints out;
    out.reserve(utf8.size());
    // Invalid UTF-8 becomes U+FFFD, as the text conversion at the boundary does.
    std::u16string wide = utf16::from_utf8(utf8);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t u = wide[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) {
            out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            ++i;
        } else {
            out += u;
        }
    }
    return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// ---- percent-encode sets ----

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

using AsciiTable = std::array<bool, 128>;

constexpr AsciiTable table_of(std::string_view extra) {
    AsciiTable t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t[0x7F] = true;
    for (char c : extra) t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr std::array<AsciiTable, 6> kSets{
    table_of(""),                               // C0 control
    table_of(" \"<>`"),                         // fragment
    table_of(" \"#<>"),                         // query
    table_of(" \"#<>'"),                        // special query
    table_of(" \"#<>?`{}^"),                    // path
    table_of(" \"#<>?`{}^/:;=@[\\]|"),           // userinfo
};

bool in_set(char32_t c, EncodeSet set) {
    if (c >= 0x80) return true;
    return kSets[static_cast<std::size_t>(set)][c];
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;  // at most four: no allocation
    utf16::append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
}

// Every code point of `text` through `percent_encode`, runs that stay as they
// are appended at once.
template <class Char>
void append_encoded(std::string& out, View<Char> text, EncodeSet set) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && !in_set(code(text[run]), set)) ++run;
        if constexpr (sizeof(Char) == 1) {
            out.append(text.data() + i, run - i);
        } else {
            for (std::size_t k = i; k < run; ++k) out += static_cast<char>(text[k]);
        }
        if (run < text.size()) percent_encode(out, code(text[run++]), set);
        i = run;
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    if (input.find('%') == std::string_view::npos) return std::string(input);
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 1])) && is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// ---- hosts ----

bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

template <class Char>
Result<std::string> parse_ipv6(View<Char> input) {
    const auto invalid = [] { return fail("invalid IPv6 address"); };
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? code(input[i]) : 0; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid();
        p += 2;
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8) return invalid();
        if (at(p) == ':') {
            if (compress != -1) return invalid();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < input.size() && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return invalid();
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return invalid();
            int numbers_seen = 0;
            while (p < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return invalid();
                }
                if (!is_ascii_digit(at(p))) return invalid();
                while (is_ascii_digit(at(p))) {
                    int number = static_cast<int>(at(p) - '0');
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return invalid();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return invalid();
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid();
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= input.size()) return invalid();
        } else if (p < input.size()) {
            return invalid();
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }
    // Serialize: the first longest run of two or more zero pieces is compressed.
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(41);
    out += '[';
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        unsigned v = address[static_cast<std::size_t>(i)];
        char digits[4];
        int n = 0;
        do {
            digits[n++] = kHex[v & 0xF];
            v >>= 4;
        } while (v != 0);
        while (n > 0) out += digits[--n];
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// One part of an IPv4 address: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(c))) digit = hex_value(static_cast<unsigned char>(c));
        else return std::nullopt;
        if (digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFFull) value = 0xFFFFFFFFFull;  // large enough to fail, small enough not to wrap
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
    const Error invalid = fail("invalid IPv4 address");
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return invalid;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return invalid;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return invalid;
    }
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return invalid;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
           std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

const UIDNA* uts46() {
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    }();
    return idna;
}

// UTS #46 ToASCII with the URL Standard's options: hyphens and DNS lengths are
// not checked, bidi and joiner rules are, processing is not transitional.
// Whether UTS #46 with these options gives `domain` back lower-cased: ASCII
// with no label whose third and fourth characters are "--" (the Punycode
// prefix "xn--" and the hyphen rule the URL Standard ignores) is only mapped
// A-Z to a-z, and the errors it can raise are the ignored ones.
bool maps_to_itself_lowered(std::string_view domain) {
    if (!is_ascii(domain)) return false;
    std::size_t label = 0;
    for (;;) {
        const std::size_t dot = domain.find('.', label);
        const std::size_t end = dot == std::string_view::npos ? domain.size() : dot;
        if (end - label >= 4 && domain[label + 2] == '-' && domain[label + 3] == '-') return false;
        if (dot == std::string_view::npos) return true;
        label = dot + 1;
    }
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    if (maps_to_itself_lowered(domain)) {
        if (domain.empty()) return std::nullopt;
        std::string out = domain;
        for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        return out;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
}

template <class Char>
Result<std::string> parse_opaque_host(View<Char> input) {
    for (Char c : input) {
        if (is_forbidden_host(code(c))) return fail("invalid domain character");
    }
    std::string out;
    append_encoded(out, input, EncodeSet::C0Control);
    return out;
}

template <class Char>
Result<std::string> parse_host_points(View<Char> input, bool is_opaque) {
    if (!input.empty() && code(input.front()) == '[') {
        if (code(input.back()) != ']') return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string utf8;
    if constexpr (sizeof(Char) == 1) {
        utf8.assign(input);
    } else {
        for (Char c : input) utf16::append_utf8(utf8, c);
    }
    std::string decoded = percent_decode(utf8);
    // Escapes that decode to invalid UTF-8 become U+FFFD.
    if (!utf16::is_valid_utf8(decoded)) decoded = utf16::to_utf8(utf16::from_utf8(decoded));
    auto ascii = domain_to_ascii(decoded);
    if (!ascii) return fail("invalid international domain name");
    for (unsigned char c : *ascii) {
        if (is_forbidden_domain(c)) return fail("invalid domain character");
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return *ascii;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---- the basic URL parser (no base URL) ----

template <class Char>
class Parser {
public:
    explicit Parser(View<Char> input) : input_(input) {}

    Result<Url> run() {
        std::size_t p = 0;
        if (p < input_.size() && is_ascii_alpha(at(p))) {
            std::string scheme;
            while (p < input_.size() &&
                   (is_ascii_alpha(at(p)) || is_ascii_digit(at(p)) || at(p) == '+' || at(p) == '-' || at(p) == '.')) {
                scheme += static_cast<char>(ascii_lower(at(p)));
                ++p;
            }
            if (p < input_.size() && at(p) == ':') {
                url_.scheme = scheme;
                special_ = is_special_scheme(scheme);
                return after_scheme(p + 1);
            }
        }
        return fail("relative URL without a base");
    }

private:
    char32_t at(std::size_t i) const { return i < input_.size() ? code(input_[i]) : 0; }
    bool ends_authority(std::size_t i) const {
        if (i >= input_.size()) return true;
        char32_t c = at(i);
        return c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }
    // The first position at or after `p` holding one of `stops`, or the end.
    std::size_t find_from(std::size_t p, char32_t stop, char32_t other = 0) const {
        if constexpr (sizeof(Char) == 1) {
            // Bytes: searched by the library, each stop on its own.
            if (p >= input_.size()) return input_.size();
            std::size_t found = std::min(input_.find(static_cast<Char>(stop), p), input_.size());
            if (other != 0) found = std::min(found, std::min(input_.find(static_cast<Char>(other), p), input_.size()));
            return found;
        } else {
            while (p < input_.size() && at(p) != stop && (other == 0 || at(p) != other)) ++p;
            return p;
        }
    }

    Result<Url> after_scheme(std::size_t p) {
        if (url_.scheme == "file") return file(p);
        if (special_) {
            while (p < input_.size() && (at(p) == '/' || at(p) == '\\')) ++p;
            return authority(p);
        }
        if (at(p) == '/' && at(p + 1) == '/') return authority(p + 2);
        if (at(p) == '/') return path(p);
        return opaque_path(p);
    }

    static bool is_slash(char32_t c) { return c == '/' || c == '\\'; }

    // Not a scheme of ours, but read as the standard reads it: after "//" a
    // host up to the path, where "localhost" means none and a Windows drive
    // letter ("C:" or "C|") is the path's first segment; otherwise a path
    // with an empty host.
    Result<Url> file(std::size_t p) {
        url_.host = "";
        if (!is_slash(at(p)) || !is_slash(at(p + 1))) return path(p);
        const std::size_t start = p + 2;
        std::size_t end = start;
        while (end < input_.size() && !is_slash(at(end)) && at(end) != '?' && at(end) != '#') ++end;
        const View<Char> buffer = input_.substr(start, end - start);
        if (buffer.size() == 2 && is_ascii_alpha(code(buffer[0])) &&
            (code(buffer[1]) == ':' || code(buffer[1]) == '|')) {
            url_.path = "/";
            url_.path += static_cast<char>(code(buffer[0]));
            url_.path += ':';
            return path(end);
        }
        if (!buffer.empty()) {
            auto parsed = parse_host_points(buffer, false);
            if (!parsed) return parsed.failure();
            if (*parsed != "localhost") url_.host = std::move(parsed).value();
        }
        return path(end);
    }

    Result<Url> authority(std::size_t p) {
        std::size_t end = p;
        if constexpr (sizeof(Char) == 1) {
            end = std::min(find_from(p, '/', '?'), find_from(p, '#'));
            if (special_) end = std::min(end, find_from(p, '\\'));
        } else {
            while (!ends_authority(end)) ++end;
        }
        // Credentials end at the last '@' of the authority.
        std::size_t at_sign = View<Char>::npos;
        for (std::size_t i = p; i < end; ++i) {
            if (at(i) == '@') at_sign = i;
        }
        if (at_sign != View<Char>::npos) {
            // The user name runs to the first ':', the password from there.
            const std::size_t colon = std::min(find_from(p, ':'), at_sign);
            append_encoded(url_.username, input_.substr(p, colon - p), EncodeSet::Userinfo);
            if (colon < at_sign) {
                append_encoded(url_.password, input_.substr(colon + 1, at_sign - colon - 1), EncodeSet::Userinfo);
            }
            // Credentials followed by nothing leave an empty host: a failure for
            // the special schemes (below), an empty opaque host otherwise, which
            // share-link parsing reports as a missing host.
            p = at_sign + 1;
        }
        // Host, up to a ':' outside brackets.
        std::size_t host_end = p;
        bool in_brackets = false;
        while (host_end < end) {
            char32_t c = at(host_end);
            if (c == '[') in_brackets = true;
            if (c == ']') in_brackets = false;
            if (c == ':' && !in_brackets) break;
            ++host_end;
        }
        View<Char> host = input_.substr(p, host_end - p);
        if (host_end < end) {  // a port follows
            if (host.empty()) return fail(kEmptyHost, "empty host");
            auto port = parse_port(host_end + 1, end);
            if (!port) return port.failure();
            url_.port = *port;
        } else if (host.empty() && special_) {
            return fail(kEmptyHost, "empty host");
        }
        if (host.empty()) {
            url_.host = "";
        } else {
            auto parsed = parse_host_points(host, !special_);
            if (!parsed) return parsed.failure();
            url_.host = std::move(parsed).value();
        }
        return path(end);
    }

    Result<std::optional<std::uint16_t>> parse_port(std::size_t p, std::size_t end) {
        if (p == end) return std::optional<std::uint16_t>{};
        std::uint32_t value = 0;
        for (std::size_t i = p; i < end; ++i) {
            if (!is_ascii_digit(at(i))) return fail("invalid port number");
            value = value * 10 + static_cast<std::uint32_t>(at(i) - '0');
            if (value > 65535) return fail("invalid port number");
        }
        if (default_port(url_.scheme) == value) return std::optional<std::uint16_t>{};
        return std::optional<std::uint16_t>{static_cast<std::uint16_t>(value)};
    }

    Result<Url> path(std::size_t p) {
        const std::size_t end = find_from(p, '?', '#');
        if (special_) {
            for (; p < end; ++p) percent_encode(url_.path, at(p) == '\\' ? '/' : at(p), EncodeSet::Path);
        } else {
            append_encoded(url_.path, input_.substr(p, end - p), EncodeSet::Path);
        }
        // A special URL always has a path: "http://h" is "http://h/".
        if (special_ && url_.path.empty()) url_.path = "/";
        return query(end);
    }

    Result<Url> opaque_path(std::size_t p) {
        const std::size_t end = find_from(p, '?', '#');
        append_encoded(url_.path, input_.substr(p, end - p), EncodeSet::C0Control);
        return query(end);
    }

    Result<Url> query(std::size_t p) {
        if (p < input_.size() && at(p) == '?') {
            const std::size_t end = find_from(p + 1, '#');
            std::string q;
            append_encoded(q, input_.substr(p + 1, end - p - 1), special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
            url_.query = std::move(q);
            p = end;
        }
        if (p < input_.size() && at(p) == '#') {
            std::string f;
            append_encoded(f, input_.substr(p + 1), EncodeSet::Fragment);
            url_.fragment = std::move(f);
        }
        return std::move(url_);
    }

    View<Char> input_;
    Url url_;
    bool special_ = false;
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

namespace {

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
template <class Char>
Result<Url> parse_cleaned(View<Char> input) {
    std::size_t begin = 0, end = input.size();
    while (begin < end && code(input[begin]) <= 0x20) ++begin;
    while (end > begin && code(input[end - 1]) <= 0x20) --end;
    const View<Char> trimmed = input.substr(begin, end - begin);
    auto is_dropped = [](Char c) { return code(c) == '\t' || code(c) == '\n' || code(c) == '\r'; };
    bool any_dropped;
    if constexpr (sizeof(Char) == 1) {
        any_dropped = trimmed.find('\t') != View<Char>::npos || trimmed.find('\n') != View<Char>::npos ||
                      trimmed.find('\r') != View<Char>::npos;
    } else {
        any_dropped = std::any_of(trimmed.begin(), trimmed.end(), is_dropped);
    }
    if (!any_dropped) return Parser<Char>(trimmed).run();
    std::basic_string<Char> cleaned;
    cleaned.reserve(trimmed.size());
    for (Char c : trimmed) {
        if (!is_dropped(c)) cleaned += c;
    }
    return Parser<Char>(cleaned).run();
}

}  // namespace

Result<Url> parse(std::string_view input) {
    if (input.size() > kMaxInput) return fail("URLs more than 4 GB are not supported");
    if (is_ascii(input)) return parse_cleaned(input);
    const CodePoints points = decode(input);
    return parse_cleaned(View<char32_t>(points));
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    // An opaque host may be empty ("foo://" has one); a domain may not.
    if (input.empty()) return is_opaque ? Result<std::string>(std::string()) : fail(kEmptyHost, "empty host");
    if (is_ascii(input)) return parse_host_points(input, is_opaque);
    const CodePoints points = decode(input);
    return parse_host_points(View<char32_t>(points), is_opaque);
}

std::string form_decode(std::string_view raw) {
    std::string out(raw.size(), '\0');
    std::size_t n = 0;
    bool high = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < raw.size() && is_ascii_hex(static_cast<unsigned char>(raw[i + 1])) &&
                   is_ascii_hex(static_cast<unsigned char>(raw[i + 2]))) {
            c = static_cast<char>(hex_value(static_cast<unsigned char>(raw[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(raw[i + 2])));
            i += 2;
        }
        high = high || static_cast<unsigned char>(c) >= 0x80;
        out[n++] = c;
    }
    out.resize(n);
    if (high && !utf16::is_valid_utf8(out)) return utf16::to_utf8(utf16::from_utf8(out));
    return out;
}

namespace {

std::string valid_text(std::string bytes) {
    if (utf16::is_valid_utf8(bytes)) return bytes;
    return utf16::to_utf8(utf16::from_utf8(bytes));
}

}  // namespace

std::string percent_decode_lossy(std::string_view input) { return valid_text(percent_decode(input)); }

std::string serialize(const Url& u) {
    std::string out = u.scheme + ":";
    if (u.scheme == "file") {
        // "//" and the host (often empty) before a path from the root; a path
        // read right after the scheme ("file:x") is written back that way.
        if (u.host && (!u.host->empty() || u.path.empty() || u.path.starts_with('/'))) out += "//" + *u.host;
    } else if (u.host) {
        out += "//";
        if (!u.username.empty() || !u.password.empty()) {
            out += u.username;
            if (!u.password.empty()) out += ":" + u.password;
            out += "@";
        }
        out += *u.host;
        if (u.port) out += ":" + std::to_string(*u.port);
    } else if (u.path.starts_with("//")) {
        out += "/.";  // so that the path is not read back as an authority
    }
    out += u.path;
    if (u.query) out += "?" + *u.query;
    if (u.fragment) out += "#" + *u.fragment;
    return out;
}

void append_form_urlencoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : valid_text(std::string(text))) {
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
            b == '.' || b == '_') {
            out += static_cast<char>(b);
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        append_form_urlencoded(out, name);
        out += '=';
        append_form_urlencoded(out, value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
    for_each_form_sequence(query, [&](std::string_view name, std::string_view value) {
        pairs.emplace_back(form_decode(name), form_decode(value));
    });
    return pairs;
}

}  // namespace pyrrox::url
