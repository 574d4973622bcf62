#include "services/recording/redaction/address_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "services/recording/redaction/address_rule.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_redaction {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }  // folded text only
bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool in_run(char c) { return is_hex(c) || c == '.' || c == ':'; }
bool is_word_letter(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

unsigned nibble(char c) { return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10); }

std::string format(const char* pattern, unsigned a, unsigned b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

// `text` (folded) with each "%XX" read as the byte it encodes, once.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(nibble(text[i + 1]) * 16 + nibble(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> ipv4_spellings(std::uint32_t value) {
    std::vector<std::string> out;
    const std::array<unsigned, 4> octets = {value >> 24, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff};
    // Dotted decimal, each number written with one to three digits.
    std::function<void(std::size_t, std::string)> padded = [&](std::size_t i, std::string so_far) {
        if (i == 4) {
            out.push_back(std::move(so_far));
            return;
        }
        const std::string digits = std::to_string(octets[i]);
        for (std::size_t width = digits.size(); width <= 3; ++width) {
            padded(i + 1, so_far + (i ? "." : "") + std::string(width - digits.size(), '0') + digits);
        }
    };
    padded(0, "");
    std::string octal;
    for (std::size_t i = 0; i < 4; ++i) octal += (i ? "." : "") + (octets[i] ? format("0%o", octets[i]) : "0");
    out.push_back(octal);
    if (value >= (1u << 24)) {
        out.push_back(std::to_string(value));
        out.push_back(format("0x%x", value));
    }
    const unsigned high = value >> 16;
    const unsigned low = value & 0xffff;
    out.push_back("::ffff:" + format("%x:%x", high, low));
    out.push_back("::ffff:" + format("%04x:%04x", high, low));
    out.push_back("0:0:0:0:0:ffff:" + format("%x:%x", high, low));
    out.push_back("0000:0000:0000:0000:0000:ffff:" + format("%04x:%04x", high, low));
    out.push_back(std::to_string(octets[3]) + "." + std::to_string(octets[2]) + "." + std::to_string(octets[1]) + "." +
                  std::to_string(octets[0]) + ".in-addr.arpa");
    return out;
}

std::vector<std::string> ipv6_spellings(const ip::Ipv6Bytes& bytes) {
    std::array<unsigned, 8> groups{};
    for (std::size_t g = 0; g < 8; ++g) groups[g] = (unsigned{bytes[2 * g]} << 8) | bytes[2 * g + 1];
    std::vector<std::string> out;
    for (const char* pattern : {"%x", "%04x"}) {
        // Written out, then with each run of zero groups as "::".
        const auto joined = [&](std::size_t from, std::size_t to) {
            std::string part;
            for (std::size_t g = from; g < to; ++g) part += (g > from ? ":" : "") + format(pattern, groups[g]);
            return part;
        };
        out.push_back(joined(0, 8));
        for (std::size_t start = 0; start < 8;) {
            if (groups[start] != 0) {
                ++start;
                continue;
            }
            std::size_t end = start;
            while (end < 8 && groups[end] == 0) ++end;
            out.push_back(joined(0, start) + "::" + joined(end, 8));
            start = end;
        }
    }
    std::string reverse;
    for (std::size_t n = 32; n > 0; --n) {
        const std::size_t index = n - 1;
        const unsigned value = index % 2 == 0 ? bytes[index / 2] >> 4 : bytes[index / 2] & 0xf;
        reverse += format("%x.", value);
    }
    out.push_back(reverse + "ip6.arpa");
    return out;
}

bool is_named(const ip::Address& address, const std::vector<ip::Address>& named) {
    return std::any_of(named.begin(), named.end(), [&](const ip::Address& one) { return same_address(one, address); });
}

// Four dotted decimal numbers of one to three digits, each up to 255.
std::optional<std::uint32_t> dotted_four(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t numbers = 0;
    for (std::size_t i = 0; i <= text.size(); ++numbers) {
        std::size_t end = i;
        while (end < text.size() && is_decimal(text[end])) ++end;
        if (end == i || end - i > 3) return std::nullopt;
        unsigned number = 0;
        for (std::size_t k = i; k < end; ++k) number = number * 10 + static_cast<unsigned>(text[k] - '0');
        if (number > 255 || numbers == 4) return std::nullopt;
        value = (value << 8) | number;
        if (end < text.size() && text[end] != '.') return std::nullopt;
        i = end + 1;
    }
    if (numbers != 4) return std::nullopt;
    return value;
}

// Whether an address that is not named and not kept stands in `text` (folded).
bool other_address_in(std::string_view text, const std::vector<ip::Address>& named) {
    const auto counts = [&](const ip::Address& address, std::size_t end) {
        return !is_named(address, named) && !is_kept_address(address, text.substr(end));
    };
    for (std::size_t i = 0; i < text.size();) {
        if (!in_run(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && in_run(text[i])) ++i;
        const std::string_view run = text.substr(start, i - start);
        if (run.find_first_of(".:") == std::string_view::npos) continue;
        bool glued = start > 0 && is_word_letter(text[start - 1]);
        std::size_t from = 0;
        if (run.starts_with(":::") || (run.starts_with(":") && !run.starts_with("::"))) {
            from = 1;  // a word's colon ("ip:…", "ip:::ffff:…")
            glued = false;
        }
        std::size_t to = run.size();
        while (to > from && run[to - 1] == '.') --to;
        if (to > from && run[to - 1] == ':' && !(to - 1 > from && run[to - 2] == ':')) --to;
        std::string_view candidate = run.substr(from, to - from);
        bool read_as_ipv6 = false;
        if (!glued && std::count(candidate.begin(), candidate.end(), ':') >= 2) {
            auto address = ip::parse_ipv6(candidate);
            if (!address) {
                const std::size_t colon = candidate.rfind(':');
                const std::string_view port = candidate.substr(colon + 1);
                if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), is_decimal)) {
                    candidate = candidate.substr(0, colon);
                    address = ip::parse_ipv6(candidate);
                }
            }
            if (address) {
                read_as_ipv6 = true;
                if (counts(ip::Address{ip::Family::V6, *address}, start + from + candidate.size())) return true;
            }
        }
        if (read_as_ipv6) {
            // A zone after it belongs to it: "fe80::1%eth0", "::%1::".
            const auto zone_char = [](char c) { return is_decimal(c) || (c >= 'a' && c <= 'z') || c == '.' || c == '-' || c == '_'; };
            if (to == run.size() && i + 1 < text.size() && text[i] == '%' && zone_char(text[i + 1])) {
                std::size_t end = i + 1;
                while (end < text.size() && zone_char(text[end])) ++end;
                while (text[end - 1] == '.') --end;
                if (end > i + 1) i = end;
            }
            continue;
        }
        // Each maximal sequence of digits and single dots in the run.
        for (std::size_t k = 0; k < run.size();) {
            if (!is_decimal(run[k])) {
                ++k;
                continue;
            }
            const std::size_t begin = k;
            while (k < run.size() && (is_decimal(run[k]) || (run[k] == '.' && k + 1 < run.size() && is_decimal(run[k + 1])))) ++k;
            if (auto value = dotted_four(run.substr(begin, k - begin))) {
                if (counts(ip::Address::v4(*value), start + k)) return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> address_spellings(const ip::Address& address) {
    if (address.family == ip::Family::V4) return ipv4_spellings(address.v4_value());
    // An IPv4-mapped address is its IPv4 address.
    const ip::Ipv6Bytes& b = address.bytes;
    if (std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff) {
        return ipv4_spellings((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15]);
    }
    return ipv6_spellings(b);
}

AddressesLeft find_addresses_left(std::string_view text, const std::vector<ip::Address>& named) {
    AddressesLeft left;
    const std::string folded = text::ascii_lower(text);
    const bool encoded = folded.find('%') != std::string::npos;
    const std::string decoded = encoded ? percent_decoded(folded) : std::string();
    for (const ip::Address& address : named) {
        if (is_named(address, left.named)) continue;
        for (const std::string& spelling : address_spellings(address)) {
            if (folded.find(spelling) != std::string::npos || (encoded && decoded.find(spelling) != std::string::npos)) {
                left.named.push_back(address);
                break;
            }
        }
    }
    left.other = other_address_in(folded, named);
    return left;
}

}  // namespace pyrrox::diagnostic_redaction
