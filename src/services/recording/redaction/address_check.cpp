#include "services/recording/redaction/address_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "services/recording/redaction/address_rule.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_redaction {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }  // folded text only
bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool in_run(char c) { return is_hex(c) || c == '.' || c == ':'; }
bool is_word_letter(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

unsigned nibble(char c) { return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10); }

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

// The named addresses as this file compares them: IPv4 by its value (an
// IPv4-mapped IPv6 address is its IPv4 address), IPv6 by its bytes, and the
// last sixteen bits of each, so that a reading is compared only where one of
// them may end.
class Named {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit Named(const std::vector<ip::Address>& addresses) : ends_(65536, false), firsts_(65536, false) {
        for (std::size_t index = 0; index < addresses.size(); ++index) {
            if (auto v4 = ipv4_of(addresses[index])) {
                v4_.emplace(*v4, index);
                ends_[*v4 & 0xffff] = true;
                firsts_[0] = true;  // 0:0:0:0:0:ffff:…
            } else {
                const ip::Ipv6Bytes& b = addresses[index].bytes;
                v6_.emplace(b, index);
                ends_[(unsigned{b[14]} << 8) | b[15]] = true;
                firsts_[(unsigned{b[0]} << 8) | b[1]] = true;
            }
        }
    }

    bool empty() const { return v4_.empty() && v6_.empty(); }
    bool may_end(unsigned low) const { return ends_[low & 0xffff]; }
    bool may_begin(unsigned group) const { return firsts_[group & 0xffff]; }
    std::size_t find_v4(std::uint32_t value) const {
        const auto it = v4_.find(value);
        return it == v4_.end() ? kNone : it->second;
    }
    std::size_t find_v6(const ip::Ipv6Bytes& bytes) const {
        ip::Address address{ip::Family::V6, bytes};
        if (auto v4 = ipv4_of(address)) return find_v4(*v4);
        const auto it = v6_.find(bytes);
        return it == v6_.end() ? kNone : it->second;
    }
    std::size_t find(const ip::Address& address) const {
        return address.family == ip::Family::V4 ? find_v4(address.v4_value()) : find_v6(address.bytes);
    }

private:
    static std::optional<std::uint32_t> ipv4_of(const ip::Address& address) {
        if (address.family == ip::Family::V4) return address.v4_value();
        const ip::Ipv6Bytes& b = address.bytes;
        if (!std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) || b[10] != 0xff ||
            b[11] != 0xff) {
            return std::nullopt;
        }
        return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
    }

    std::vector<bool> ends_;
    std::vector<bool> firsts_;
    std::unordered_map<std::uint32_t, std::size_t> v4_;
    std::map<ip::Ipv6Bytes, std::size_t> v6_;
};

int digit_in(char c, unsigned radix) {
    const int value = is_decimal(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
    return value < static_cast<int>(radix) ? value : -1;
}

// IPv4 as the URL host parser and inet_aton read it, from `at` in `run`
// (folded): one to four parts, each decimal, octal after a "0" or
// hexadecimal after "0x" ("0" and "0x" alone are 0), every part but the last
// up to 255 and the last filling the bytes left; a plain number under
// 16777216 (below 1.0.0.0) is a number. `hit` is told each named
// address that what was read spells, at every place where it may end.
template <class Hit>
void read_ipv4_from(std::string_view run, std::size_t at, const Named& named, Hit& hit) {
    std::uint32_t high = 0;  // the parts before the last, in place
    for (unsigned part = 0; part < 4; ++part) {
        std::size_t i = at;
        if (i >= run.size() || !is_decimal(run[i])) return;
        unsigned radix = 10;
        if (run[i] == '0') {
            radix = 8;
            ++i;
            if (i < run.size() && run[i] == 'x') {
                radix = 16;
                ++i;
            }
        }
        const std::uint64_t room = std::uint64_t{1} << (32 - 8 * part);  // what the last part may fill
        std::uint64_t value = 0;
        const auto ends_here = [&] {
            const std::uint32_t address = high | static_cast<std::uint32_t>(value);
            if (part == 0 && value < (1u << 24)) return;
            if (!named.may_end(address)) return;
            if (const std::size_t index = named.find_v4(address); index != Named::kNone) hit(index);
        };
        if (radix != 10) ends_here();
        while (i < run.size()) {
            const int digit = digit_in(run[i], radix);
            if (digit < 0) break;
            value = value * radix + static_cast<unsigned>(digit);
            if (value >= room) return;
            ++i;
            ends_here();
        }
        if (value > 255 || i >= run.size() || run[i] != '.') return;
        high |= static_cast<std::uint32_t>(value) << (24 - 8 * part);
        at = i + 1;
    }
}

// IPv6 as inet_pton reads it, from `at` in `run` (folded): groups of one to
// four hexadecimal digits, one "::" for a run of zero groups, and perhaps
// four dotted decimal numbers in place of the last two groups. `hit` is told
// each named address that what was read spells, at every place where it may
// end.
template <class Hit>
void read_ipv6_from(std::string_view run, std::size_t at, const Named& named, Hit& hit) {
    std::array<unsigned, 8> groups{};
    std::size_t count = 0;  // whole groups read
    std::ptrdiff_t gap = -1;  // where the "::" stands, in groups
    const auto ends_with = [&](std::size_t n) {
        if (gap < 0 ? n != 8 : n > 7) return;
        if (!named.may_end(static_cast<std::ptrdiff_t>(n) == gap ? 0 : groups[n - 1])) return;
        ip::Ipv6Bytes bytes{};
        const std::size_t before = gap < 0 ? n : static_cast<std::size_t>(gap);
        for (std::size_t g = 0; g < n; ++g) {
            const std::size_t place = g < before ? g : g + (8 - n);
            bytes[2 * place] = static_cast<std::uint8_t>(groups[g] >> 8);
            bytes[2 * place + 1] = static_cast<std::uint8_t>(groups[g] & 0xff);
        }
        if (const std::size_t index = named.find_v6(bytes); index != Named::kNone) hit(index);
    };
    std::size_t i = at;
    if (run[i] == ':') {
        if (i + 1 >= run.size() || run[i + 1] != ':') return;
        gap = 0;
        i += 2;
        ends_with(0);
    }
    while (count < 8) {
        const std::size_t group_start = i;
        unsigned value = 0;
        std::size_t digits = 0;
        while (i < run.size() && digits < 4 && is_hex(run[i])) {
            value = (value << 4) | nibble(run[i]);
            ++digits;
            ++i;
            groups[count] = value;
            ends_with(count + 1);
        }
        if (digits == 0) return;
        if (i < run.size() && run[i] == '.') {
            // A dotted tail for the last two groups.
            if (count + 2 > (gap < 0 ? 8u : 7u)) return;
            std::uint32_t tail = 0;
            std::size_t j = group_start;
            for (unsigned part = 0; part < 4; ++part) {
                unsigned number = 0;
                std::size_t read = 0;
                while (j < run.size() && read < 3 && is_decimal(run[j])) {
                    number = number * 10 + static_cast<unsigned>(run[j] - '0');
                    ++read;
                    ++j;
                    if (part == 3 && number <= 255) {
                        groups[count] = (tail | number) >> 16;
                        groups[count + 1] = (tail | number) & 0xffff;
                        ends_with(count + 2);
                    }
                }
                if (read == 0 || number > 255 || part == 3) return;
                if (j >= run.size() || run[j] != '.') return;
                ++j;
                tail |= number << (24 - 8 * part);
            }
            return;
        }
        ++count;
        if (i >= run.size() || run[i] != ':') return;
        if (i + 1 < run.size() && run[i + 1] == ':') {
            if (gap >= 0) return;
            gap = static_cast<std::ptrdiff_t>(count);
            i += 2;
            ends_with(count);
        } else {
            ++i;
        }
    }
}

// The reverse-lookup names that end before `after` (the place right after
// the run): four decimal numbers before "in-addr.arpa" ("23.1.168.192."),
// thirty-two "h." before "ip6.arpa".
template <class Hit>
void read_reverse_names(std::string_view run, std::string_view after, const Named& named, Hit& hit) {
    if (after.starts_with("ip6.arpa") && run.size() >= 64) {
        const std::string_view name = run.substr(run.size() - 64);
        ip::Ipv6Bytes bytes{};
        for (std::size_t n = 0; n < 32; ++n) {
            if (!is_hex(name[2 * n]) || name[2 * n + 1] != '.') return;
            const std::size_t nibble_index = 31 - n;  // written from the last nibble
            bytes[nibble_index / 2] |= static_cast<std::uint8_t>(nibble(name[2 * n]) << (nibble_index % 2 == 0 ? 4 : 0));
        }
        if (const std::size_t index = named.find_v6(bytes); index != Named::kNone) hit(index);
    } else if (after.starts_with("in-addr.arpa") && run.ends_with('.')) {
        // Read backwards from the highest byte, written last; the first
        // number written may be the end of a longer one.
        std::uint32_t value = 0;
        std::size_t end = run.size() - 1;
        for (unsigned part = 0; part < 4; ++part) {
            std::size_t start = end;
            while (start > 0 && end - start < 3 && is_decimal(run[start - 1])) --start;
            if (start == end) return;
            const auto number_from = [&](std::size_t from) {
                unsigned number = 0;
                for (std::size_t k = from; k < end; ++k) number = number * 10 + static_cast<unsigned>(run[k] - '0');
                return number;
            };
            if (part == 3) {
                for (std::size_t from = start; from < end; ++from) {
                    const unsigned number = number_from(from);
                    if (number > 255) continue;
                    if (const std::size_t index = named.find_v4(value | number); index != Named::kNone) hit(index);
                }
                return;
            }
            const unsigned number = number_from(start);
            if (number > 255 || start == 0 || run[start - 1] != '.') return;
            value |= number << (24 - 8 * part);
            end = start - 1;
        }
    }
}

// Each named address that `text` (folded) spells anywhere, by value.
template <class Hit>
void named_by_value(std::string_view text, const Named& named, Hit& hit) {
    const auto value_char = [](char c) { return in_run(c) || c == 'x'; };
    for (std::size_t i = 0; i < text.size();) {
        if (!value_char(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && value_char(text[i])) ++i;
        const std::string_view run = text.substr(start, i - start);
        std::size_t next_non_hex = 0;  // the first place at or after `at` that is no hexadecimal digit
        for (std::size_t at = 0; at < run.size(); ++at) {
            const char c = run[at];
            if (is_decimal(c) && !(c == '0' && at + 1 < run.size() && run[at + 1] == '0')) {
                read_ipv4_from(run, at, named, hit);
            }
            if (next_non_hex <= at) {
                next_non_hex = at;
                while (next_non_hex < run.size() && is_hex(run[next_non_hex])) ++next_non_hex;
            }
            bool group_starts = is_hex(c) && next_non_hex - at <= 4 && next_non_hex < run.size() && run[next_non_hex] == ':';
            if (group_starts) {
                unsigned group = 0;
                for (std::size_t k = at; k < next_non_hex; ++k) group = (group << 4) | nibble(run[k]);
                group_starts = named.may_begin(group);
            }
            if (group_starts || (c == ':' && at + 1 < run.size() && run[at + 1] == ':')) read_ipv6_from(run, at, named, hit);
        }
        read_reverse_names(run, text.substr(i), named, hit);
    }
}

bool is_zone_char(char c) { return is_decimal(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '_'; }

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

// Whether an address that is not named and not kept stands in `text`
// (folded); a named one read here is told to `hit` too.
template <class Hit>
bool other_address_in(std::string_view text, const Named& named, Hit& hit) {
    bool other = false;
    const auto counts = [&](const ip::Address& address, std::size_t end) {
        if (const std::size_t index = named.find(address); index != Named::kNone) {
            hit(index);
        } else if (!is_kept_address(address, text.substr(end))) {
            other = true;
        }
        return false;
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
            // A zone after it belongs to it ("fe80::1%eth0", "::%1::"),
            // unless a dot or a colon carries it on into a run: then what
            // stands there is read on its own ("::1%10.20.30.40").
            if (to == run.size() && i + 1 < text.size() && text[i] == '%' && is_zone_char(text[i + 1])) {
                std::size_t end = i + 1;
                while (end < text.size() && is_zone_char(text[end])) ++end;
                const bool carried_on = end + 1 < text.size() && (text[end] == '.' || text[end] == ':') && in_run(text[end + 1]);
                if (!carried_on) i = end;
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
    return other;
}

}  // namespace

AddressesLeft find_addresses_left(std::string_view text, const std::vector<ip::Address>& named) {
    AddressesLeft left;
    const Named set(named);
    std::vector<bool> seen(named.size(), false);
    auto hit = [&](std::size_t index) { seen[index] = true; };
    const std::string folded = text::ascii_lower(text);
    if (!set.empty()) {
        named_by_value(folded, set, hit);
        if (folded.find('%') != std::string::npos) named_by_value(text::ascii_lower(percent_decoded(folded)), set, hit);
    }
    left.other = other_address_in(folded, set, hit);
    for (std::size_t index = 0; index < named.size(); ++index) {
        if (!seen[index]) continue;
        const auto same = [&](const ip::Address& one) { return same_address(one, named[index]); };
        if (std::none_of(left.named.begin(), left.named.end(), same)) left.named.push_back(named[index]);
    }
    return left;
}

}  // namespace pyrrox::diagnostic_redaction
