/*
 * Converts IPv4 and IPv6 literals between text and bytes and tests addresses against network
 * prefixes. The per-family parsers and formatters do the work, and the `Address` functions choose
 * between them by family or by trying IPv4 first. `is_ipv6` does not use `parse_ipv6`; it asks the
 * URL host parser instead. Nothing here keeps state, and text that does not parse comes back as
 * `nullopt` or `false`.
 */
#include "foundation/ip_address.h"

#include <algorithm>

#include "foundation/url/url.h"

namespace pyrrox::ip {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        // A zero may stand alone but not lead: "0" passes and "01" is refused.
        if (text[i] == '0' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return std::nullopt;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            // Testing after each digit keeps `value` at 2559 or less before the return, so a long
            // run of digits cannot overflow it.
            if (value > 255) return std::nullopt;
            ++i;
        }
        address = (address << 8) | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return address;
}

std::string format_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

bool is_ipv6(std::string_view text) {
    // The next line adds the brackets itself, so text that brings its own, or a zone mark, is
    // turned away first.
    if (text.empty() || text.find_first_of("[]%") != std::string_view::npos) return false;
    return url::parse_host("[" + std::string(text) + "]", /*is_opaque=*/true).ok();
}

// Collects the written groups in order, remembers where "::" stood, and spreads them over eight
// groups at the end.
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1;  // the group position of "::"
    std::size_t i = 0;
    if (text.starts_with("::")) {
        gap = 0;
        i = 2;
    } else if (text.starts_with(":")) {
        return std::nullopt;
    }
    while (i < text.size()) {
        // A ninth group would be written past the end of `groups`.
        if (count == 8) return std::nullopt;
        std::size_t end = text.find(':', i);
        std::string_view part = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // Dotted decimal is accepted only as the last part. It fills two groups, so at most six
        // may come before it.
        if (end == std::string_view::npos && part.find('.') != std::string_view::npos) {
            auto v4 = parse_ipv4(part);
            if (!v4 || count > 6) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>(*v4 >> 16);
            groups[count++] = static_cast<std::uint16_t>(*v4 & 0xFFFF);
            i = text.size();
            break;
        }
        if (part.empty() || part.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
            value = value * 16 + digit;
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) {
            i = text.size();
            break;
        }
        i = end + 1;
        // A second colon right after a group marks the gap, which may occur once. In "1::" the gap
        // is set to 1 and the loop ends with the text used up.
        if (i < text.size() && text[i] == ':') {
            if (gap >= 0) return std::nullopt;
            gap = count;
            ++i;
        } else if (i == text.size()) {
            return std::nullopt;  // a single trailing colon
        }
    }
    if (gap < 0 && count != 8) return std::nullopt;
    // "::" has to stand for at least one zero group, so eight written groups plus a gap are
    // refused.
    if (gap >= 0 && count > 7) return std::nullopt;
    std::array<std::uint16_t, 8> full{};
    if (gap < 0) {
        full = groups;
    } else {
        // Groups after the gap are aligned to the end. For "2001:db8::1", `count` is 3 and `gap`
        // is 2, so `tail` is 1 and the last group lands in `full[7]`; groups 2 to 6 stay zero.
        int tail = count - gap;
        for (int k = 0; k < gap; ++k) full[k] = groups[k];
        for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
    }
    Ipv6Bytes bytes{};
    for (int k = 0; k < 8; ++k) {
        bytes[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
        bytes[2 * k + 1] = static_cast<std::uint8_t>(full[k] & 0xFF);
    }
    return bytes;
}

std::string format_ipv6(const Ipv6Bytes& bytes) {
    std::array<unsigned, 8> g{};
    for (int k = 0; k < 8; ++k) g[k] = (static_cast<unsigned>(bytes[2 * k]) << 8) | bytes[2 * k + 1];
    bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
    if (mapped) {
        return "::ffff:" + format_ipv4((static_cast<std::uint32_t>(g[6]) << 16) | g[7]);
    }
    int best = -1, best_len = 0;
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            ++k;
            continue;
        }
        int start = k;
        while (k < 8 && g[k] == 0) ++k;
        // The strict comparison keeps the first of equally long runs.
        if (k - start > best_len) {
            best = start;
            best_len = k - start;
        }
    }
    // A lone zero group is written as "0", not as "::".
    if (best_len < 2) best = -1;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            out += "::";
            // Skips the rest of the run, with the loop's own `++k` taking the last step. The next
            // group finds a colon at the end of `out` and adds none.
            k += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        std::string group;
        unsigned v = g[k];
        // The body runs at least once, so a zero group still yields one digit.
        do {
            group.insert(group.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += group;
    }
    return out;
}

// Relies on the defaults of `Address`: family V4 and twelve trailing zero bytes, which comparisons
// also look at.
Address Address::v4(std::uint32_t a) {
    Address out;
    out.bytes[0] = static_cast<std::uint8_t>(a >> 24);
    out.bytes[1] = static_cast<std::uint8_t>(a >> 16);
    out.bytes[2] = static_cast<std::uint8_t>(a >> 8);
    out.bytes[3] = static_cast<std::uint8_t>(a);
    return out;
}

// Reads the first four bytes without checking the family, so callers must know the address is
// IPv4.
std::uint32_t Address::v4_value() const {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

std::optional<Address> parse_address(std::string_view text) {
    if (auto v4 = parse_ipv4(text)) return Address::v4(*v4);
    if (auto v6 = parse_ipv6(text)) return Address{Family::V6, *v6};
    return std::nullopt;
}

std::optional<Address> parse_address_of(Family family, std::string_view text) {
    auto address = parse_address(text);
    if (!address || address->family != family) return std::nullopt;
    return address;
}

std::string format_address(const Address& address) {
    return address.family == Family::V4 ? format_ipv4(address.v4_value()) : format_ipv6(address.bytes);
}

std::string_view without_brackets(std::string_view host) {
    // The result is a view into the caller's text and lives no longer than that text. "[]" gives
    // an empty view.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool is_literal_address(std::string_view host) {
    std::string_view bare = without_brackets(host);
    // A changed size means brackets were removed, and then only IPv6 is tried.
    if (bare.size() != host.size()) return is_ipv6(bare);
    return parse_ipv4(host).has_value() || is_ipv6(host);
}

bool in_prefix(const Address& address, const Address& network, unsigned length) {
    if (address.family != network.family) return false;
    // IPv4 sits in the first four bytes.
    const unsigned width = address.family == Family::V4 ? 32 : 128;
    // Clamping keeps the byte indexes below within the family's width.
    length = std::min(length, width);
    const unsigned whole = length / 8;
    for (unsigned i = 0; i < whole; ++i) {
        if (address.bytes[i] != network.bytes[i]) return false;
    }
    const unsigned rest = length % 8;
    // Besides skipping a needless mask, this keeps a full /128 from reading `bytes[16]`. Length 0
    // also ends here and matches any address of the family.
    if (rest == 0) return true;
    // Keeps the top `rest` bits: for length 20, two whole bytes are compared and the third is
    // masked with 0xF0.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

bool in_prefix(const Address& address, std::string_view network, unsigned length) {
    auto parsed = parse_address(network);
    return parsed && in_prefix(address, *parsed, length);
}

}  // namespace pyrrox::ip
