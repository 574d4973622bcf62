#include "services/recording/redaction/address_rule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_redaction {
// The scan's own helpers, named apart from those of the files built with it.
namespace address_scan {
namespace {

constexpr bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Each byte's class, for the scan's inner loops: 1 a hexadecimal digit, 2 a
// dot or a colon, 0 anything else.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        table[static_cast<std::size_t>(c)] = hex_digit(ch) ? 1 : (ch == '.' || ch == ':') ? 2 : 0;
    }
    return table;
}();
std::uint8_t byte_class(char c) { return kByteClass[static_cast<unsigned char>(c)]; }
bool run_char(char c) { return byte_class(c) != 0; }
bool zone_char(char c) { return ascii_letter(c) || decimal_digit(c) || c == '.' || c == '-' || c == '_'; }
// What stands glued to a run: a letter (not a hexadecimal one, which the run
// would hold) or an underscore, as in "std::bad_alloc".
bool glues(char c) { return ascii_letter(c) || c == '_'; }

// The longest text read as one IPv6 address, with a glued first group and a
// port: anything longer is a run of something else.
constexpr std::size_t kLongestCore = 96;

// Exactly four dotted decimal numbers of one to three digits, each up to 255.
std::optional<std::uint32_t> lenient_ipv4(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && decimal_digit(text[i]) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        address = (address << 8) | value;
        if (++parts == 4) break;
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
    }
    if (i != text.size()) return std::nullopt;
    return address;
}

// The length of a ":<port>" at `at` (1 to 5 digits) that no further address
// character continues; 0 without one.
std::size_t port_length(std::string_view text, std::size_t at, std::size_t limit) {
    if (at >= limit || text[at] != ':') return 0;
    std::size_t end = at + 1;
    while (end < limit && decimal_digit(text[end]) && end - at <= 5) ++end;
    if (end == at + 1 || end - at > 6) return 0;
    if (end < limit) {
        const char next = text[end];
        if (hex_digit(next)) return 0;
        if ((next == '.' || next == ':') && end + 1 < limit && run_char(text[end + 1])) return 0;
    }
    return end - at;
}

ip::Address unmapped(const ip::Address& address) {
    if (address.family != ip::Family::V6) return address;
    for (std::size_t i = 0; i < 10; ++i) {
        if (address.bytes[i] != 0) return address;
    }
    if (address.bytes[10] != 0xff || address.bytes[11] != 0xff) return address;
    return ip::Address::v4((std::uint32_t{address.bytes[12]} << 24) | (std::uint32_t{address.bytes[13]} << 16) |
                           (std::uint32_t{address.bytes[14]} << 8) | address.bytes[15]);
}

struct Core {
    std::size_t start = 0;
    std::size_t end = 0;
    bool port_follows = false;  // a ":<port>" was left out to read it
    ip::Address address;
};

// `text` from `end` back over the sentence's dots and one colon that is not
// half of a "::", never before `start`.
std::size_t trimmed_end(std::string_view text, std::size_t start, std::size_t end) {
    while (end > start && text[end - 1] == '.') --end;
    if (end > start && text[end - 1] == ':' && !(end - 1 > start && text[end - 2] == ':')) --end;
    return end;
}

// The run part [start, end) (already trimmed at its end) read as one IPv6
// address; `before` is the character right before it.
std::optional<Core> ipv6_core(std::string_view text, std::size_t start, std::size_t end, char before) {
    if (end <= start || end - start > kLongestCore) return std::nullopt;
    if (text[start] == ':') {
        if (start + 1 < end && text[start + 1] == ':') {
            if (glues(before)) return std::nullopt;
        } else {
            ++start;  // "ip:2001:db8::1": the word's colon
        }
    } else if (glues(before)) {
        return std::nullopt;
    }
    if (end <= start) return std::nullopt;
    const std::string_view part = text.substr(start, end - start);
    if (std::count(part.begin(), part.end(), ':') < 2) return std::nullopt;
    // A first group glued to hexadecimal letters ("ad2001:db8::1") is read from
    // its last four digits.
    const std::size_t first_colon = part.find(':');
    if (first_colon > 4 && std::all_of(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(first_colon), hex_digit)) {
        start += first_colon - 4;
    }
    const std::string_view core = text.substr(start, end - start);
    if (auto v6 = ip::parse_ipv6(core)) return Core{start, end, false, ip::Address{ip::Family::V6, *v6}};
    const std::size_t last_colon = core.rfind(':');
    if (last_colon != std::string_view::npos && last_colon > 0 && core.size() - last_colon - 1 >= 1 &&
        core.size() - last_colon - 1 <= 5 &&
        std::all_of(core.begin() + static_cast<std::ptrdiff_t>(last_colon) + 1, core.end(), decimal_digit)) {
        const std::string_view bare = core.substr(0, last_colon);
        if (auto v6 = ip::parse_ipv6(bare)) {
            return Core{start, start + last_colon, true, ip::Address{ip::Family::V6, *v6}};
        }
    }
    return std::nullopt;
}

// The first IPv4 address in [from, end): a piece of a run of digits and dots
// (cut at "..", its dots at both ends left out) that is exactly four numbers.
std::optional<Core> first_ipv4(std::string_view text, std::size_t from, std::size_t end) {
    std::size_t i = from;
    while (i < end) {
        if (!decimal_digit(text[i]) && text[i] != '.') {
            ++i;
            continue;
        }
        std::size_t sequence_end = i;
        while (sequence_end < end && (decimal_digit(text[sequence_end]) || text[sequence_end] == '.')) ++sequence_end;
        for (std::size_t piece = i; piece < sequence_end;) {
            std::size_t piece_end = piece;
            while (piece_end < sequence_end && !(text[piece_end] == '.' && piece_end + 1 < sequence_end &&
                                                 text[piece_end + 1] == '.')) {
                ++piece_end;
            }
            std::size_t a = piece;
            std::size_t b = piece_end;
            while (a < b && text[a] == '.') ++a;
            while (b > a && text[b - 1] == '.') --b;
            if (b - a >= 7 && b - a <= 15) {
                if (auto v4 = lenient_ipv4(text.substr(a, b - a))) return Core{a, b, false, ip::Address::v4(*v4)};
            }
            piece = piece_end;
            while (piece < sequence_end && text[piece] == '.') ++piece;
        }
        i = sequence_end;
    }
    return std::nullopt;
}

// The bytes an address takes beyond its core: a zone (IPv6), brackets round
// it, a port after a bracket, an IPv4 address or an IPv6 one that needs it.
FoundAddress extent_of(std::string_view text, const Core& core, std::size_t limit) {
    const bool v6 = core.address.family == ip::Family::V6;
    std::size_t end = core.end;
    if (v6 && end + 1 < limit && text[end] == '%' && zone_char(text[end + 1])) {
        std::size_t zone_end = end + 1;
        while (zone_end < limit && zone_char(text[zone_end])) ++zone_end;
        while (text[zone_end - 1] == '.') --zone_end;  // the sentence's dot
        if (zone_end > end + 1) end = zone_end;
    }
    std::size_t start = core.start;
    const bool bracketed = start > 0 && text[start - 1] == '[' && end < limit && text[end] == ']';
    if (bracketed) {
        --start;
        ++end;
    }
    if (bracketed || !v6 || core.port_follows) end += port_length(text, end, limit);
    return FoundAddress{start, end, core.address};
}

bool is_named(const ip::Address& address, const std::vector<ip::Address>& named) {
    const ip::Address plain = unmapped(address);
    return std::any_of(named.begin(), named.end(), [&](const ip::Address& one) { return unmapped(one) == plain; });
}

// The one scan. Every address found is given to `found` with whether it
// goes; after one that goes the text is read as if it were cut out there (a
// marker's "]" before what follows), so that the rest, read again, holds no
// address that was not found.
class Scanner {
public:
    Scanner(std::string_view text, const std::vector<ip::Address>& named) : text_(text), named_(named) {}

    template <class Found>
    void scan(Found&& found) {
        // Only a run holding a dot or a colon can be an address: the scan
        // goes from one of those to the next (each found once, by memchr),
        // reading the run around it.
        const std::size_t size = text_.size();
        std::size_t pos = 0;
        char before = '\0';  // the character before `pos` as the cut text has it
        bool at_cut = false;
        std::size_t next_colon = text_.find(':');
        std::size_t next_dot = text_.find('.');
        while (true) {
            if (next_colon != std::string_view::npos && next_colon < pos) next_colon = text_.find(':', pos);
            if (next_dot != std::string_view::npos && next_dot < pos) next_dot = text_.find('.', pos);
            const std::size_t separator = std::min(next_colon, next_dot);
            if (separator == std::string_view::npos) return;
            std::size_t start = separator;
            while (start > pos && run_char(text_[start - 1])) --start;
            const bool cut_here = at_cut && start == pos;
            // An address needs two colons (IPv6) or three dots (IPv4).
            std::size_t colons = 0;
            std::size_t dots = 0;
            std::size_t run_end = start;
            for (; run_end < size && run_char(text_[run_end]); ++run_end) {
                colons += text_[run_end] == ':';
                dots += text_[run_end] == '.';
            }
            at_cut = false;
            if (colons < 2 && dots < 3) {
                pos = run_end;
                continue;
            }
            const char prev = cut_here ? before : (start > 0 ? text_[start - 1] : '\0');
            const std::size_t next = scan_run(start, run_end, prev, found, before, at_cut);
            if (next > run_end) {
                pos = next;  // past a zone or a bracket: `at_cut` and `before` tell
            } else {
                pos = run_end;
                at_cut = false;
            }
        }
    }

private:
    // One run [start, run_end): its IPv6 address, else its IPv4 addresses,
    // each with what is left between them read as a run of its own. Answers
    // where the scan goes on.
    template <class Found>
    std::size_t scan_run(std::size_t start, std::size_t run_end, char prev, Found& found, char& before, bool& at_cut) {
        const std::size_t run_trimmed = trimmed_end(text_, start, run_end);
        std::size_t cur = start;
        char cur_prev = prev;
        // Where a second pass would read this part of the run from: the run's
        // start or the last cut, then the end of each kept address since, each
        // with the character before it. Only the last few can begin an IPv6
        // address that ends at a later cut (none is longer than kLongestCore).
        std::vector<std::pair<std::size_t, char>> starts{{start, prev}};
        // Before a cut at `at`: the first IPv6 address that a second pass,
        // reading from one of the starts, would find ending there.
        const auto before_cut = [&](std::size_t at) {
            for (const auto& [from, from_prev] : starts) {
                if (from >= at || at - from > kLongestCore + 2) continue;
                if (auto core = ipv6_core(text_, from, trimmed_end(text_, from, at), from_prev)) {
                    const FoundAddress address = extent_of(text_, *core, at);
                    found(address, goes(address, core->end));
                    return;
                }
            }
        };
        const auto take = [&](const FoundAddress& address, std::size_t core_end) {
            const bool going = goes(address, core_end);
            if (going) before_cut(address.start);
            found(address, going);
            if (going) {
                starts.assign(1, {address.end, ']'});
            } else {
                starts.emplace_back(address.end, text_[address.end - 1]);
                while (starts.size() > 1 && address.end - starts.front().first > kLongestCore + 2) starts.erase(starts.begin());
            }
            return advance(address.end, going, run_end, cur, cur_prev, before, at_cut);
        };
        while (cur < run_end) {
            if (auto core = ipv6_core(text_, cur, std::max(cur, run_trimmed), cur_prev)) {
                const FoundAddress address = extent_of(text_, *core, text_.size());
                if (!take(address, core->end)) return address.end;
                continue;
            }
            auto v4 = first_ipv4(text_, cur, run_end);
            if (!v4) return run_end;
            const FoundAddress address = extent_of(text_, *v4, text_.size());
            if (!take(address, v4->end)) return address.end;
        }
        return run_end;
    }

    // After an address that ends at `end`: false when that is past the run
    // (the scan goes on from there), else the run goes on from `end`.
    bool advance(std::size_t end, bool goes, std::size_t run_end, std::size_t& cur, char& cur_prev, char& before,
                 bool& at_cut) {
        before = goes ? ']' : text_[end - 1];
        at_cut = true;
        if (end >= run_end) return false;
        cur = end;
        cur_prev = before;
        return true;
    }

    bool goes(const FoundAddress& address, std::size_t core_end) const {
        return is_named(address.address, named_) || !is_kept_address(address.address, text_.substr(core_end));
    }

    std::string_view text_;
    const std::vector<ip::Address>& named_;
};

struct Prefix {
    std::string_view network;
    unsigned length;
};

// The routes the client's own TUN setup installs (the two halves of each
// family's default route) and the private ranges its kernel configuration
// keeps off the TUN.
constexpr std::array<Prefix, 7> kOwnRoutePrefixes = {{{"128.0.0.0", 1},
                                                      {"8000::", 1},
                                                      {"::", 1},
                                                      {"10.0.0.0", 8},
                                                      {"172.16.0.0", 12},
                                                      {"192.168.0.0", 16},
                                                      {"169.254.0.0", 16}}};

}  // namespace
}  // namespace address_scan

using address_scan::Scanner;

std::vector<FoundAddress> find_addresses(std::string_view text) {
    std::vector<FoundAddress> out;
    const std::vector<ip::Address> none;
    Scanner(text, none).scan([&](const FoundAddress& address, bool) { out.push_back(address); });
    return out;
}

bool is_kept_address(const ip::Address& address, std::string_view after) {
    const ip::Address plain = address_scan::unmapped(address);
    if (plain.is_unspecified()) return true;
    if (plain.family == ip::Family::V4) {
        if (ip::in_prefix(plain, "127.0.0.0", 8) || ip::in_prefix(plain, "172.19.0.0", 30)) return true;
    } else if (ip::in_prefix(plain, "::1", 128) || ip::in_prefix(plain, "fdfe:dcba:9876::", 126)) {
        return true;
    }
    if (after.size() < 2 || after[0] != '/') return false;
    unsigned length = 0;
    std::size_t i = 1;
    while (i < after.size() && i <= 3 && address_scan::decimal_digit(after[i])) {
        length = length * 10 + static_cast<unsigned>(after[i++] - '0');
    }
    // The length is whole: nothing that could be read as part of an address
    // follows it, so what a redaction does after it never changes the answer.
    if (i == 1 || (i < after.size() && address_scan::run_char(after[i]))) return false;
    return std::any_of(address_scan::kOwnRoutePrefixes.begin(), address_scan::kOwnRoutePrefixes.end(),
                       [&](const address_scan::Prefix& prefix) {
        const auto network = ip::parse_address(prefix.network);
        return network && *network == plain && prefix.length == length;
    });
}

bool same_address(const ip::Address& a, const ip::Address& b) {
    return address_scan::unmapped(a) == address_scan::unmapped(b);
}

std::optional<ip::Address> read_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    text = text.substr(0, text.find('%'));
    if (auto address = ip::parse_address(text)) return address;
    if (auto v4 = address_scan::lenient_ipv4(text)) return ip::Address::v4(*v4);
    return std::nullopt;
}

std::vector<FoundAddress> addresses_that_go(std::string_view text, const std::vector<ip::Address>& named) {
    std::vector<FoundAddress> out;
    Scanner(text, named).scan([&](const FoundAddress& address, bool goes) {
        if (goes) out.push_back(address);
    });
    return out;
}

bool redact_addresses_in(std::string& text, const std::vector<ip::Address>& named) {
    std::string out;
    std::size_t copied = 0;
    bool replaced = false;
    Scanner(text, named).scan([&](const FoundAddress& address, bool goes) {
        if (!goes || address.start < copied) return;
        if (!replaced) out.reserve(text.size());
        out.append(text, copied, address.start - copied);
        out += kRedactedIp;
        copied = address.end;
        replaced = true;
    });
    if (!replaced) return false;
    out.append(text, copied, std::string::npos);
    text.swap(out);
    return true;
}

bool redact_addresses_settled(std::string& text, const std::function<std::string(std::string_view)>& uuid_steps,
                              const std::vector<ip::Address>& named) {
    if (!redact_addresses_in(text, named)) return false;
    for (int round = 0; round < 8; ++round) {
        std::string next = uuid_steps(text);
        if (next == text) break;
        text = std::move(next);
        if (!redact_addresses_in(text, named)) break;
    }
    return true;
}

std::string redact_addresses(std::string_view text, const std::vector<ip::Address>& named) {
    std::string out(text);
    redact_addresses_in(out, named);
    return out;
}

}  // namespace pyrrox::diagnostic_redaction
