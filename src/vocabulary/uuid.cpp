#include "vocabulary/uuid.h"

#include "vocabulary/text.h"

namespace pyrrox::uuid {

namespace {

constexpr std::size_t kHyphenatedLength = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Reads hex digit pairs into bytes; with `hyphenated`, a '-' is required at
// each group boundary and allowed nowhere else.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    Uuid out;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (hyphenated && is_hyphen_position(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        int high = hex_value(text[i]);
        int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    if (byte != out.bytes.size()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, kHyphenatedLength);
    } else if (text.size() == kHyphenatedLength + kUrnPrefix.size() &&
               text::equals_ascii_ci(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        text.remove_prefix(kUrnPrefix.size());
    }
    if (text.size() != kHyphenatedLength) return std::nullopt;
    return parse_digits(text, true);
}

std::string to_canonical_text(const Uuid& uuid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(kHyphenatedLength);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[uuid.bytes[i] >> 4]);
        out.push_back(kDigits[uuid.bytes[i] & 0x0f]);
    }
    return out;
}

std::string to_simple_text(const Uuid& uuid) {
    std::string out = to_canonical_text(uuid);
    std::erase(out, '-');
    return out;
}

}  // namespace pyrrox::uuid
