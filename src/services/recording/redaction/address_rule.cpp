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
// A zone: an interface name or index as Windows writes them.
bool zone_char(char c) { return ascii_letter(c) || decimal_digit(c) || c == '-' || c == '_'; }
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
    // Glued to a word, a run is an address only with three colons or more:
    // "dial at2001:db8::23", "x::fe80::77:1" (after the word's "::"), never
    // "std::bad_alloc" or a time.
    bool glued = glues(before);
    if (text[start] == ':') {
        if (start + 2 < end && text[start + 1] == ':' && text[start + 2] == ':') {
            ++start;  // "ip:::ffff:c0a8:117": the word's colon
            glued = false;
        } else if (start + 1 < end && text[start + 1] == ':') {
            if (glued) start += 2;  // "Address::2001:db8::1": the word's "::"
        } else {
            ++start;  // "ip:2001:db8::1": the word's colon
            glued = false;
        }
    }
    if (end <= start) return std::nullopt;
    const std::string_view part = text.substr(start, end - start);
    if (std::count(part.begin(), part.end(), ':') < (glued ? 3 : 2)) return std::nullopt;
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
        // What a dot or a colon carries on into a run is no zone: an address
        // standing where a zone would ("::1%10.20.30.40") is read on its own.
        const bool carried_on = zone_end + 1 < limit && (text[zone_end] == '.' || text[zone_end] == ':') &&
                                run_char(text[zone_end + 1]);
        if (!carried_on) end = zone_end;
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

// The one scan. Every address found is given to `found` with whether it
// goes; after one that goes the text is read as if it were cut out there (a
// marker's "]" before what follows), so that the rest, read again, holds no
// address that was not found.
class Scanner {
public:
    Scanner(std::string_view text, const KnownAddresses& named) : text_(text), named_(named) {}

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
        // with the character before it, in order. Only those within
        // kLongestCore of a cut can begin an IPv6 address that ends there.
        // One list for every run of the scan: a run allocates nothing.
        std::vector<std::pair<std::size_t, char>>& starts = starts_;
        starts.assign(1, {start, prev});
        // Before a cut at `at`: the first IPv6 address that a second pass,
        // reading from one of the starts, would find ending there; when that
        // one goes, its own start is a cut too, read the same way first, and
        // so on back (a long run of kept addresses can go one by one: no
        // recursion, the found ones told in their order).
        const auto before_cut = [&](std::size_t at) {
            std::vector<std::pair<FoundAddress, bool>>& back = cascade_;
            back.clear();
            while (true) {
                // The sentence's dots before the cut are no part of an
                // address, however many there are.
                std::size_t dots_end = at;
                while (dots_end > start && text_[dots_end - 1] == '.') --dots_end;
                std::size_t earliest = dots_end > kLongestCore + 1 ? dots_end - kLongestCore - 1 : 0;
                // An IPv6 address holds one "::": a start before the last but
                // one "::" ahead of the cut reads none (a word's colon or
                // "::" it leaves out stands at the start itself; ":::" is one,
                // as "8:::0" reads "8::" and a port).
                for (std::size_t q = dots_end, pairs = 0; q >= earliest + 2;) {
                    if (text_[q - 2] != ':' || text_[q - 1] != ':') {
                        --q;
                    } else if (++pairs == 2) {
                        earliest = q - 2;
                        break;
                    } else {
                        q -= 2;
                    }
                }
                auto it = std::lower_bound(starts.begin(), starts.end(), earliest,
                                           [](const auto& one, std::size_t at_least) { return one.first < at_least; });
                bool going = false;
                for (; it != starts.end() && it->first < at; ++it) {
                    const auto [from, from_prev] = *it;
                    const std::size_t end = trimmed_end(text_, from, std::max(from, dots_end));
                    if (end - from > kLongestCore) continue;
                    if (auto core = ipv6_core(text_, from, end, from_prev)) {
                        const FoundAddress address = extent_of(text_, *core, at);
                        going = goes(address, core->end);
                        back.emplace_back(address, going);
                        at = address.start;
                        break;
                    }
                }
                if (!going) break;
            }
            for (auto one = back.rbegin(); one != back.rend(); ++one) found(one->first, one->second);
        };
        const auto take = [&](const FoundAddress& address, std::size_t core_end) {
            const bool going = goes(address, core_end);
            if (going) before_cut(address.start);
            found(address, going);
            if (going) {
                starts.assign(1, {address.end, ']'});
            } else {
                starts.emplace_back(address.end, text_[address.end - 1]);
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
        return (!named_.empty() && named_.contains(address.address)) ||
               !is_kept_address(address.address, text_.substr(core_end));
    }

    std::string_view text_;
    const KnownAddresses& named_;
    std::vector<std::pair<std::size_t, char>> starts_;
    std::vector<std::pair<FoundAddress, bool>> cascade_;
};

struct Prefix {
    std::string_view network;
    unsigned length;
};

// The routes the client's own TUN setup installs (the two halves of each
// family's default route) and the private ranges its kernel configuration
// keeps off the TUN (its direct-lan rule: the IPv4 ones, and the unique-local
// and link-local IPv6 ranges).
constexpr std::array<Prefix, 9> kOwnRoutePrefixes = {{{"128.0.0.0", 1},
                                                      {"8000::", 1},
                                                      {"::", 1},
                                                      {"10.0.0.0", 8},
                                                      {"172.16.0.0", 12},
                                                      {"192.168.0.0", 16},
                                                      {"169.254.0.0", 16},
                                                      {"fc00::", 7},
                                                      {"fe80::", 10}}};

// The search by value: where one of the named addresses stands in any
// spelling, whatever is around it. It reads the maximal runs of hexadecimal
// digits, dots, colons, "x" and "%" ("%3A" and "%2E" read as what they
// encode) and tries each piece of a run that can begin a spelling; the
// set's first groups and last two bytes and its first IPv4 numbers decide early
// where none can stand, so each byte is read a bounded number of times.
bool value_char(char c) { return byte_class(c) != 0 || c == '%' || c == 'x' || c == 'X'; }
unsigned hex_value(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}
char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// One run as the search reads it: its bytes with each "%XX" read as the byte
// it encodes, and for each byte read where it starts in the text.
struct ValueRun {
    std::string bytes;
    std::vector<std::size_t> origin;  // one more than bytes: the end
};

ValueRun read_value_run(std::string_view text, std::size_t start, std::size_t end, bool decode) {
    ValueRun run;
    run.bytes.reserve(end - start);
    run.origin.reserve(end - start + 1);
    for (std::size_t i = start; i < end;) {
        run.origin.push_back(i);
        if (decode && text[i] == '%' && i + 2 < end && hex_digit(text[i + 1]) && hex_digit(text[i + 2])) {
            run.bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 3;
        } else {
            run.bytes += folded(text[i]);
            ++i;
        }
    }
    run.origin.push_back(end);
    return run;
}

struct Span {
    std::size_t start = 0;  // in the run's bytes
    std::size_t end = 0;
    ip::Address address;
};

// The IPv4 forms of Windows' URL host parser and inet_aton, from each
// digit of the run that can begin one (a "0" before another is the same
// number read from the next): one to four parts, each decimal, octal after a
// "0" or hexadecimal after "0x" ("0" and "0x" alone are 0), every part but
// the last up to 255 and the last filling the bytes left; a plain number
// under 16777216 is a number. Compared wherever a spelling may end, also
// inside a longer number ("192.168.1.234"); the set's first numbers and last
// two bytes tell early where none can stand.
void ipv4_spans(std::string_view run, const KnownAddresses& named, std::vector<Span>& out) {
    for (std::size_t at = 0; at < run.size(); ++at) {
        if (!decimal_digit(run[at]) || (run[at] == '0' && at + 1 < run.size() && run[at + 1] == '0')) continue;
        std::optional<Span> best;
        std::uint32_t high = 0;  // the parts before the last, in place
        std::size_t i = at;
        for (unsigned part = 0; part < 4; ++part) {
            if (i >= run.size() || !decimal_digit(run[i])) break;
            unsigned radix = 10;
            if (run[i] == '0') {
                radix = 8;
                ++i;
                if (i < run.size() && (run[i] | 0x20) == 'x') {
                    radix = 16;
                    ++i;
                }
            }
            const std::uint64_t room = std::uint64_t{1} << (32 - 8 * part);
            const std::uint64_t least = part == 0 ? (1u << 24) : 0;
            std::uint64_t value = 0;
            const auto compare = [&] {
                const std::uint32_t address = high | static_cast<std::uint32_t>(value);
                if (value >= least && named.last_group(address & 0xffff) && named.contains_v4(address)) {
                    best = Span{at, i, ip::Address::v4(address)};
                }
            };
            if (radix != 10) compare();
            bool whole = true;
            while (i < run.size()) {
                const char c = run[i];
                const unsigned digit = decimal_digit(c) ? static_cast<unsigned>(c - '0') : hex_digit(c) ? hex_value(c) : 99;
                if (digit >= radix) break;
                value = value * radix + digit;
                if (value >= room) {
                    whole = false;
                    break;
                }
                ++i;
                compare();
            }
            if (!whole || value > 255 || i >= run.size() || run[i] != '.') break;
            if (part == 0 && !named.first_octet(static_cast<unsigned>(value))) break;
            high |= static_cast<std::uint32_t>(value) << (24 - 8 * part);
            ++i;
        }
        if (best) out.push_back(*best);
    }
}

// The IPv6 forms: from each place a spelling can begin (a "::", or one of
// the last four hexadecimal digits before a colon), the groups are read on
// and the address compared wherever it could end.
void colon_spans(std::string_view run, const KnownAddresses& named, std::vector<Span>& out) {
    const auto from = [&](std::size_t start) {
        std::array<unsigned, 8> head{};
        std::array<unsigned, 8> tail{};
        std::size_t heads = 0;
        std::size_t tails = 0;
        bool compressed = false;
        std::optional<Span> best;
        // The address read so far, ending at `end` with `extra` groups
        // after those pushed (the one being read, or a dotted tail's two).
        const auto compare = [&](std::size_t end, const unsigned* last, std::size_t extra) {
            const std::size_t groups = heads + tails + extra;
            if (compressed ? groups > 7 : groups != 8) return;
            std::array<unsigned, 8> all{};
            for (std::size_t g = 0; g < heads; ++g) all[g] = head[g];
            if (!compressed) {
                for (std::size_t g = 0; g < extra; ++g) all[heads + g] = last[g];
            } else {
                std::size_t at = 8;
                for (std::size_t g = extra; g > 0; --g) all[--at] = last[g - 1];
                for (std::size_t g = tails; g > 0; --g) all[--at] = tail[g - 1];
            }
            ip::Ipv6Bytes bytes{};
            for (std::size_t g = 0; g < 8; ++g) {
                bytes[2 * g] = static_cast<std::uint8_t>(all[g] >> 8);
                bytes[2 * g + 1] = static_cast<std::uint8_t>(all[g] & 0xff);
            }
            if (named.contains_v6(bytes)) best = Span{start, end, ip::Address{ip::Family::V6, bytes}};
        };
        // Four dotted decimal numbers from `at` for the last two groups
        // ("::ffff:192.168.1.23", "2001:db8:1::0.0.0.35"), compared at
        // every digit of the last number (a longer dotted run may follow).
        const auto dotted_tail = [&](std::size_t at) {
            if (heads + tails + 2 > (compressed ? 7u : 8u)) return;
            std::uint32_t value = 0;
            for (unsigned part = 0; part < 4; ++part) {
                unsigned number = 0;
                std::size_t digits = 0;
                while (at < run.size() && digits < 3 && decimal_digit(run[at])) {
                    number = number * 10 + static_cast<unsigned>(run[at] - '0');
                    ++digits;
                    ++at;
                    if (part == 3 && number <= 255 && named.last_group((value | number) & 0xffff)) {
                        const unsigned last[2] = {(value | number) >> 16, (value | number) & 0xffff};
                        compare(at, last, 2);
                    }
                }
                if (digits == 0 || number > 255 || part == 3 || at >= run.size() || run[at] != '.') return;
                value |= number << (24 - 8 * part);
                ++at;
            }
        };
        std::size_t i = start;
        if (run[i] == ':') {
            if (i + 1 >= run.size() || run[i + 1] != ':') return best;
            compressed = true;
            i += 2;
        }
        while (i < run.size()) {
            const std::size_t group_start = i;
            unsigned group = 0;
            std::size_t digits = 0;
            while (i < run.size() && digits < 4 && hex_digit(run[i])) {
                group = (group << 4) | hex_value(run[i]);
                ++digits;
                ++i;
                if (named.last_group(group)) compare(i, &group, 1);
            }
            if (digits == 0) break;
            if (i < run.size() && run[i] == '.') {
                dotted_tail(group_start);
                break;
            }
            if (compressed) {
                if (heads + tails >= 7) break;
                tail[tails++] = group;
            } else {
                if (heads >= 8) break;
                head[heads++] = group;
            }
            if (i >= run.size() || run[i] != ':') break;
            if (i + 1 < run.size() && run[i + 1] == ':') {
                if (compressed) break;
                compressed = true;
                i += 2;
                if (named.trailing_zero_group()) compare(i, nullptr, 0);
            } else {
                ++i;
            }
        }
        return best;
    };
    std::size_t covered = 0;  // where the last span found ends
    for (std::size_t colon = 0; colon < run.size(); ++colon) {
        if (run[colon] != ':') continue;
        std::size_t first = colon;
        while (first > 0 && colon - first < 4 && hex_digit(run[first - 1])) --first;
        std::array<std::size_t, 5> starts{};  // at most four digits before the colon, and the colon
        std::size_t count = 0;
        for (std::size_t start = first; start < colon; ++start) {
            unsigned group = 0;
            for (std::size_t k = start; k < colon; ++k) group = (group << 4) | hex_value(run[k]);
            if (named.first_group(group)) starts[count++] = start;
        }
        // A "::" read from here needs a group after it ("::" alone is never named).
        if (colon + 2 < run.size() && run[colon + 1] == ':' && hex_digit(run[colon + 2]) && named.leading_zero_group()) {
            starts[count++] = colon;
        }
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t start = starts[n];
            if (start < covered) continue;
            if (auto span = from(start)) {
                out.push_back(*span);
                covered = span->end;
                break;
            }
        }
    }
}

// A reverse-lookup name ending the run: "d.c.b.a." before "in-addr.arpa",
// thirty-two "h." before "ip6.arpa".
void reverse_spans(std::string_view run, std::string_view after, const KnownAddresses& named, std::vector<Span>& out) {
    const auto follows = [&](std::string_view word) {
        if (after.size() < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (folded(after[i]) != word[i]) return false;
        }
        return true;
    };
    if (follows("ip6.arpa") && run.size() >= 64) {
        const std::string_view name = run.substr(run.size() - 64);
        ip::Ipv6Bytes bytes{};
        for (std::size_t n = 0; n < 32; ++n) {
            const char nibble = name[2 * n];
            if (!hex_digit(nibble) || name[2 * n + 1] != '.') return;
            const std::size_t index = 31 - n;  // the first nibble written is the last
            bytes[index / 2] |= static_cast<std::uint8_t>(hex_value(nibble) << (index % 2 == 0 ? 4 : 0));
        }
        if (named.contains_v6(bytes)) out.push_back({run.size() - 64, run.size() - 1, ip::Address{ip::Family::V6, bytes}});
    } else if (follows("in-addr.arpa") && !run.empty() && run.back() == '.') {
        std::size_t start = run.size() - 1;
        std::uint32_t value = 0;
        for (int part = 0; part < 4; ++part) {
            const std::size_t end = start;
            while (start > 0 && decimal_digit(run[start - 1]) && end - start < 3) --start;
            if (start == end) return;
            // The first number written may be the end of a longer one.
            for (; start < end; ++start) {
                unsigned number = 0;
                for (std::size_t k = start; k < end; ++k) number = number * 10 + static_cast<unsigned>(run[k] - '0');
                if (number > 255) {
                    if (part < 3) return;
                    continue;
                }
                if (part == 3 && named.contains_v4(value | number)) {
                    out.push_back({start, run.size() - 1, ip::Address::v4(value | number)});
                    return;
                }
                if (part == 3) continue;
                value |= number << (24 - 8 * part);
                break;
            }
            if (part < 3) {
                if (start == 0 || run[start - 1] != '.') return;
                --start;
            }
        }
    }
}

std::vector<FoundAddress> value_spans(std::string_view text, const KnownAddresses& named) {
    std::vector<FoundAddress> found;
    std::vector<Span> spans;
    std::vector<FoundAddress> spans_here;
    for (std::size_t i = 0; i < text.size();) {
        if (!value_char(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool separated = false;
        std::size_t digits = 0;
        while (i < text.size() && value_char(text[i])) {
            const char c = text[i++];
            separated = separated || c == '.' || c == ':' || c == '%' || c == 'x' || c == 'X';
            digits += decimal_digit(c);
        }
        // A lone number shorter than any address, or a word's hexadecimal letters.
        if (!separated && digits < 8) continue;
        // The run as written, and with "%XX" read as what it encodes.
        spans_here.clear();
        const bool encoded = std::find(text.begin() + static_cast<std::ptrdiff_t>(start),
                                       text.begin() + static_cast<std::ptrdiff_t>(i), '%') != text.begin() + static_cast<std::ptrdiff_t>(i);
        for (const bool decode : {false, true}) {
            if (decode && !encoded) break;
            // The readers take either letter case, so the run as written is
            // read in place; a decoded one is a copy that knows where each
            // of its bytes stands in the text.
            ValueRun decoded;
            if (decode) decoded = read_value_run(text, start, i, true);
            const std::string_view bytes = decode ? std::string_view(decoded.bytes) : text.substr(start, i - start);
            const auto origin = [&](std::size_t k) { return decode ? decoded.origin[k] : start + k; };
            spans.clear();
            ipv4_spans(bytes, named, spans);
            colon_spans(bytes, named, spans);
            reverse_spans(bytes, text.substr(i), named, spans);
            for (const Span& span : spans) {
                spans_here.push_back(
                    extent_of(text, Core{origin(span.start), origin(span.end), false, span.address}, text.size()));
            }
        }
        std::sort(spans_here.begin(), spans_here.end(),
                  [](const FoundAddress& a, const FoundAddress& b) { return a.start < b.start; });
        for (const FoundAddress& address : spans_here) {
            if (!found.empty() && address.start < found.back().end) {
                found.back().end = std::max(found.back().end, address.end);
                continue;
            }
            found.push_back(address);
        }
    }
    return found;
}

}  // namespace
}  // namespace address_scan

using address_scan::Scanner;

KnownAddresses::KnownAddresses(const std::vector<ip::Address>& addresses) {
    if (addresses.empty()) return;
    auto edges = std::make_shared<Edges>();
    const auto add_v6 = [&](const ip::Ipv6Bytes& bytes) {
        v6_.insert(bytes);
        edges->first_groups[(unsigned{bytes[0]} << 8) | bytes[1]] = true;
        edges->last_groups[(unsigned{bytes[14]} << 8) | bytes[15]] = true;
    };
    for (const ip::Address& address : addresses) {
        const ip::Address plain = address_scan::unmapped(address);
        if (plain.family == ip::Family::V4) {
            const std::uint32_t value = plain.v4_value();
            v4_.insert(value);
            edges->first_octets[value >> 24] = true;
            ip::Ipv6Bytes mapped{};
            mapped[10] = mapped[11] = 0xff;
            for (std::size_t i = 0; i < 4; ++i) mapped[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
            add_v6(mapped);
        } else {
            add_v6(plain.bytes);
        }
    }
    edges_ = std::move(edges);
}

std::size_t KnownAddresses::Hash::operator()(const ip::Ipv6Bytes& bytes) const {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
}

bool KnownAddresses::contains_v6(const ip::Ipv6Bytes& address) const { return v6_.contains(address); }

bool KnownAddresses::contains(const ip::Address& address) const {
    const ip::Address plain = address_scan::unmapped(address);
    return plain.family == ip::Family::V4 ? contains_v4(plain.v4_value()) : contains_v6(plain.bytes);
}

std::vector<FoundAddress> named_addresses_in(std::string_view text, const KnownAddresses& named) {
    if (named.empty()) return {};
    return address_scan::value_spans(text, named);
}

std::vector<FoundAddress> find_addresses(std::string_view text) {
    std::vector<FoundAddress> out;
    const KnownAddresses none;
    Scanner(text, none).scan([&](const FoundAddress& address, bool) { out.push_back(address); });
    return out;
}

namespace {

// The keep list's networks, read once: every address a scan finds is asked.
struct KeptNetworks {
    ip::Address loopback_v4, tun_v4, loopback_v6, tun_v6;
    std::array<ip::Address, address_scan::kOwnRoutePrefixes.size()> prefixes;
};

const KeptNetworks& kept_networks() {
    static const KeptNetworks networks = [] {
        KeptNetworks n;
        n.loopback_v4 = *ip::parse_address("127.0.0.0");
        n.tun_v4 = *ip::parse_address("172.19.0.0");
        n.loopback_v6 = *ip::parse_address("::1");
        n.tun_v6 = *ip::parse_address("fdfe:dcba:9876::");
        for (std::size_t i = 0; i < n.prefixes.size(); ++i) {
            n.prefixes[i] = *ip::parse_address(address_scan::kOwnRoutePrefixes[i].network);
        }
        return n;
    }();
    return networks;
}

}  // namespace

bool is_kept_address(const ip::Address& address, std::string_view after) {
    const ip::Address plain = address_scan::unmapped(address);
    if (plain.is_unspecified()) return true;
    const KeptNetworks& kept = kept_networks();
    if (plain.family == ip::Family::V4) {
        if (ip::in_prefix(plain, kept.loopback_v4, 8) || ip::in_prefix(plain, kept.tun_v4, 30)) return true;
    } else if (ip::in_prefix(plain, kept.loopback_v6, 128) || ip::in_prefix(plain, kept.tun_v6, 126)) {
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
    for (std::size_t k = 0; k < kept.prefixes.size(); ++k) {
        if (kept.prefixes[k] == plain && address_scan::kOwnRoutePrefixes[k].length == length) return true;
    }
    return false;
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

std::vector<FoundAddress> addresses_that_go(std::string_view text, const KnownAddresses& named) {
    std::vector<FoundAddress> out;
    Scanner(text, named).scan([&](const FoundAddress& address, bool goes) {
        if (goes) out.push_back(address);
    });
    return out;
}

namespace {

// One pass of the scan, or of the search by value, over `text`: each span
// `spans` gives (in order; an overlapping one is skipped) becomes the
// marker. Whether anything went.
template <class Spans>
bool replace_spans(std::string& text, Spans&& spans) {
    std::string out;
    std::size_t copied = 0;
    bool replaced = false;
    spans([&](const FoundAddress& address) {
        if (address.start < copied) return;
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

bool scan_pass(std::string& text, const KnownAddresses& named) {
    return replace_spans(text, [&](auto&& take) {
        Scanner(text, named).scan([&](const FoundAddress& address, bool goes) {
            if (goes) take(address);
        });
    });
}

bool value_pass(std::string& text, const KnownAddresses& named) {
    if (named.empty()) return false;
    return replace_spans(text, [&](auto&& take) {
        for (const FoundAddress& address : named_addresses_in(text, named)) take(address);
    });
}

}  // namespace

bool redact_addresses_in(std::string& text, const KnownAddresses& named) {
    bool replaced = scan_pass(text, named);
    // The named ones in every other spelling; what that cuts out can leave
    // a piece the scan reads as an address, so both go again until neither
    // takes anything (eight rounds at most; one is the rule).
    for (int round = 0; round < 8 && value_pass(text, named); ++round) {
        replaced = true;
        if (!scan_pass(text, named)) break;
    }
    return replaced;
}

bool redact_addresses_settled(std::string& text, const std::function<std::string(std::string_view)>& uuid_steps,
                              const KnownAddresses& named) {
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
    redact_addresses_in(out, KnownAddresses(named));
    return out;
}

}  // namespace pyrrox::diagnostic_redaction
