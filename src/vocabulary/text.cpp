#include "vocabulary/text.h"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pyrrox::text {

void ascii_lower_in_place(std::string& text) {
    // Eight bytes at a time: a byte gains 0x20 exactly when it is 'A' to 'Z'
    // (high bit clear, at least 'A', not above 'Z'); the sums stay inside
    // their bytes, so no byte disturbs another.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        const std::uint64_t low7 = x & (0x7fu * ones);
        const std::uint64_t from_a = low7 + (0x80u - 'A') * ones;
        const std::uint64_t past_z = low7 + (0x80u - 'Z' - 1) * ones;
        x |= ((from_a & ~past_z & ~x) & (0x80u * ones)) >> 2;
        std::memcpy(text.data() + i, &x, 8);
    }
    for (; i < text.size(); ++i) {
        char& c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

void ascii_lower_into(std::string& out, std::string_view text) {
    out.assign(text);
    ascii_lower_in_place(out);
}

std::string ascii_lower(std::string_view text) {
    std::string out;
    ascii_lower_into(out, text);
    return out;
}

namespace {

bool is_csi_final(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// A C0 control that goes (all but tab, line feed and carriage return), or DEL.
bool is_removed_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f; }

// The second byte of a C1 control written in UTF-8 (U+0080 to U+009F after 0xC2).
bool is_c1_second(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

// The end of a control sequence's parameters and intermediates from `at`: past
// its final byte, or the end of the text when it is cut off.
std::size_t skip_csi(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (is_csi_final(c)) return at + 1;
        if (c < 0x20 || c > 0x3f) return at;  // neither a parameter nor an intermediate: left to the caller
        ++at;
    }
    return at;
}

// Past the BEL or ESC "\" that ends a string sequence, or up to the end of its
// line: a string cut off takes no later line with it, so a line reads alike
// stripped alone or inside its window.
std::size_t skip_control_string(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == 0x07) return at + 1;
        if (c == 0x1b) return at + 1 < text.size() && text[at + 1] == '\\' ? at + 2 : at;
        if (c == '\n') return at;
        ++at;
    }
    return at;
}

// Whether what stands at `at` is something the stripping removes: a removed
// control, ESC, or 0xC2 before the second byte of a C1 control.
bool removed_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == 0xc2) return at + 1 < text.size() && is_c1_second(static_cast<unsigned char>(text[at + 1]));
    return is_removed_control(c) || c == 0x1b;
}

}  // namespace

std::size_t find_terminal_control(std::string_view text) {
    const char* data = text.data();
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time for the bytes that can begin something removed:
    // below 0x20 but tab, line feed and carriage return; DEL; 0xC2. Only there
    // is the byte looked at closer (0xC2 also leads U+00A0 to U+00BF, which stay).
    const __m128i last_c0 = _mm_set1_epi8(0x1f);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xc2));
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i c0 = _mm_cmpeq_epi8(_mm_min_epu8(block, last_c0), block);
        const __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, tab), _mm_cmpeq_epi8(block, line_feed)),
                                          _mm_cmpeq_epi8(block, carriage_return));
        const __m128i candidates = _mm_or_si128(_mm_andnot_si128(kept, c0),
                                                _mm_or_si128(_mm_cmpeq_epi8(block, del), _mm_cmpeq_epi8(block, c2)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(candidates));
        while (mask != 0) {
            const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (removed_at(text, place)) return place;
            mask &= mask - 1;
        }
    }
#endif
    for (; at < text.size(); ++at)
        if (removed_at(text, at)) return at;
    return std::string_view::npos;
}

void strip_terminal_controls_in_place(std::string& text) {
    std::size_t at = find_terminal_control(text);
    // Most lines hold nothing to remove: they stay as they are, unwritten.
    if (at == std::string_view::npos) return;
    const std::string_view in = text;
    char* out = text.data();
    std::size_t kept = at;  // bytes kept so far; never past `at`, so nothing unread is overwritten
    while (at < in.size()) {
        const auto c = static_cast<unsigned char>(in[at]);
        if (c == 0x1b) {
            if (at + 1 >= in.size()) break;
            const char next = in[at + 1];
            if (next == '[') {
                at = skip_csi(in, at + 2);
            } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
                at = skip_control_string(in, at + 2);
            } else if (next >= 0x20 && next <= 0x7e) {
                // ESC, its intermediates, its final byte ("ESC 7", "ESC ( B").
                at += 1;
                while (at < in.size() && in[at] >= 0x20 && in[at] <= 0x2f) ++at;
                if (at < in.size() && in[at] >= 0x30 && in[at] <= 0x7e) ++at;
            } else {
                ++at;  // a lone ESC before something no escape can hold
            }
            continue;
        }
        if (c == 0xc2 && at + 1 < in.size()) {
            const auto second = static_cast<unsigned char>(in[at + 1]);
            if (second == 0x9b) {
                at = skip_csi(in, at + 2);
                continue;
            }
            if (is_c1_second(second)) {
                at += 2;
                continue;
            }
        }
        if (is_removed_control(c)) {
            ++at;
            continue;
        }
        // A byte 0x80 to 0x9F that follows a kept 0xC2 only because something
        // between them went (0xC2 NUL 0x9B) would join it into a C1 control
        // that was not in the text: it is an invalid byte of its own, and goes,
        // so what is left has nothing more to remove.
        if (is_c1_second(c) && kept > 0 && static_cast<unsigned char>(out[kept - 1]) == 0xc2) {
            ++at;
            continue;
        }
        out[kept++] = static_cast<char>(c);
        ++at;
    }
    text.resize(kept);
}

std::string strip_terminal_controls(std::string_view text) {
    std::string out(text);
    strip_terminal_controls_in_place(out);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::size_t find_substring(std::string_view text, std::string_view term, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    if (term.empty()) return from;
    const std::size_t n = term.size();
    if (text.size() - from < n) return std::string_view::npos;
    const char* data = text.data();
    const std::size_t last_start = text.size() - n;  // the last place a match can begin
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen places at a time: only where both the first and the last byte
    // of the term stand is the rest compared.
    if (n >= 2) {
        const __m128i first = _mm_set1_epi8(term.front());
        const __m128i final = _mm_set1_epi8(term.back());
        for (; at + 16 <= last_start + 1; at += 16) {
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, final))));
            while (mask != 0) {
                const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
                // The bytes between first and last, compared in place: a call
                // per candidate costs more than the few bytes a term holds.
                std::size_t same = 0;
                while (same < n - 2 && data[place + 1 + same] == term[1 + same]) ++same;
                if (same == n - 2) return place;
                mask &= mask - 1;
            }
        }
    }
#endif
    for (; at <= last_start; ++at) {
        const void* hit = std::memchr(data + at, term.front(), last_start - at + 1);
        if (!hit) return std::string_view::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (std::memcmp(data + at + 1, term.data() + 1, n - 1) == 0) return at;
    }
    return std::string_view::npos;
}

std::size_t find_equals_or_colon(std::string_view text, std::size_t from) {
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i colon = _mm_set1_epi8(':');
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, equals), _mm_cmpeq_epi8(block, colon))));
        if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; at < text.size(); ++at)
        if (text[at] == '=' || text[at] == ':') return at;
    return std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string hex_lower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::optional<std::string> parse_hex(std::string_view digits) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int high = value(digits[i]), low = value(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>((high << 4) | low);
    }
    return bytes;
}

std::size_t white_space_length(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && at + 1 < s.size() && (byte(at + 1) == 0x85 || byte(at + 1) == 0xa0)) return 2;
    if (at + 2 >= s.size()) return 0;
    unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
    if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;                  // U+1680
    if (c == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3;
    if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;                  // U+205F
    if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;                  // U+3000
    return 0;
}

namespace {

// Length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // A character of more than one byte ends in a continuation byte, so an
    // ASCII last byte is the whole answer.
    if (end > 0 && static_cast<unsigned char>(s[end - 1]) < 0x80) return white_space_length(s, end - 1);
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (white_space_length(s, end - len) == len) return len;
    }
    return 0;
}

template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        T digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t n = white_space_length(text, begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        std::size_t n = white_space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0, word = 0;
    bool in_word = false;
    while (at < text.size()) {
        std::size_t n = white_space_length(text, at);
        if (n == 0) {
            if (!in_word) word = at;
            in_word = true;
            ++at;
            continue;
        }
        if (in_word) words.push_back(text.substr(word, at - word));
        in_word = false;
        at += n;
    }
    if (in_word) words.push_back(text.substr(word));
    return words;
}

bool equals_constant_time(std::string_view given, std::string_view secret) {
    unsigned difference = given.size() == secret.size() ? 0U : 1U;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(secret[i]);
    }
    return difference == 0;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) { return parse_decimal<std::uint64_t>(text); }
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) { return parse_decimal<std::uint32_t>(text); }

std::string debug_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u{";
                    if (byte >= 0x10) out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string debug_quoted_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(texts[i]);
    }
    return out + "]";
}

std::string labelled(std::string_view label, std::string_view text) {
    std::string out(label);
    out += ": ";
    out += text;
    return out;
}

}  // namespace pyrrox::text
