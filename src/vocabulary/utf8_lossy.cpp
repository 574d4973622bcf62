#include "vocabulary/utf8_lossy.h"

namespace pyrrox::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a lead byte asks for after itself, and the range its first
// continuation byte must lie in; 0 for a byte that begins no sequence.
struct Lead {
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    return {};
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Runs of ASCII are copied whole.
        std::size_t start = i;
        while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(start, i - start));
        if (i == n) break;
        const Lead lead = lead_of(static_cast<unsigned char>(bytes[i]));
        if (lead.more == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int taken = 0;
        while (taken < lead.more && j < n) {
            const auto c = static_cast<unsigned char>(bytes[j]);
            const bool fits = taken == 0 ? (c >= lead.low && c <= lead.high) : is_continuation(c);
            if (!fits) break;
            ++j;
            ++taken;
        }
        if (taken == lead.more)
            out.append(bytes.substr(i, j - i));
        else
            out.append(kReplacement);  // the maximal subpart i..j is replaced once
        i = j;
    }
    return out;
}

}  // namespace pyrrox::utf8
