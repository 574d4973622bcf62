#include "vocabulary/utf16.h"

namespace pyrrox::utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `i`; advances `i`. Malformed sequences yield U+FFFD
// and consume the maximal invalid prefix (at least one byte).
char32_t decode_utf8(std::string_view s, std::size_t& i, bool& valid) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    valid = true;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The bounds of the first continuation byte exclude overlong forms,
    // surrogates and values beyond U+10FFFF, so every malformed sequence is
    // replaced by one U+FFFD per maximal invalid prefix.
    int extra = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        ++i;
        valid = false;
        return kReplacement;
    }
    ++i;
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || byte(i) < lower || byte(i) > upper) {
            valid = false;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
        lower = 0x80;
        upper = 0xBF;
        ++i;
    }
    return cp;
}


bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) { return !utf8_error(text).has_value(); }

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    std::size_t end = at;
    bool valid = true;
    decode_utf8(text, end, valid);
    return valid ? end - at : 0;
}

std::optional<std::string> utf8_error(std::string_view text) {
    std::size_t i = 0;
    bool valid = true;
    while (i < text.size()) {
        const std::size_t start = i;
        decode_utf8(text, i, valid);
        if (valid) continue;
        // A sequence that began well and ran into the end is incomplete; any
        // other fault spans the bytes consumed up to the one that broke it.
        const auto lead = static_cast<unsigned char>(text[start]);
        if (i == text.size() && lead >= 0xC2 && lead <= 0xF4) {
            return "incomplete utf-8 byte sequence from index " + std::to_string(start);
        }
        return "invalid utf-8 sequence of " + std::to_string(i - start) + " bytes from index " + std::to_string(start);
    }
    return std::nullopt;
}

std::u16string from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    bool valid = true;
    while (i < text.size()) {
        char32_t cp = decode_utf8(text, i, valid);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (is_high(u) || is_low(u)) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string to_utf16le_bytes(std::string_view utf8, bool terminated) {
    std::string out;
    for (char16_t unit : from_utf8(utf8)) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    if (terminated) out.append(2, '\0');
    return out;
}

std::string from_utf16le_bytes_lossy(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    std::string out = to_utf8(units);
    if (bytes.size() % 2 != 0) append_utf8(out, kReplacement);
    return out;
}

bool is_valid_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_high(text[i]) && i + 1 < text.size() && is_low(text[i + 1])) {
            ++i;
        } else if (is_high(text[i]) || is_low(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace pyrrox::utf16
