/*
 * Turns bytes in a web encoding into UTF-8 and resolves encoding labels. A byte order mark, when
 * it is examined, replaces the caller's encoding; one switch then picks a decoder, which appends
 * to a shared output string. The Unicode, single-byte and user-defined decoders run here, and the
 * multi-byte legacy ones are handed to the platform layer. The decoders here put U+FFFD in place
 * of malformed input and carry on, so they have no error result.
 */
#include "foundation/text_encoding/text_encoding.h"

#include <algorithm>
#include <cstring>

#include "platform/legacy_charsets.h"
#include "vocabulary/utf16.h"

namespace pyrrox::text_encoding {
namespace {

// The label table must be sorted by label in byte order, with its labels in lower case, because
// encoding_for_label searches it by halves with a lowered key.
struct LabelEntry {
    std::string_view label;
    Encoding encoding;
};

struct EncodingName {
    Encoding encoding;
    std::string_view name;
};

#include "foundation/text_encoding/encoding_tables.inc"

constexpr std::string_view kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

bool is_label_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The standard's UTF-8 decoder: a well-formed sequence is copied as it is; a
// malformed one gives one U+FFFD per maximal subpart, and the byte that broke
// a sequence is read again as the start of the next.
void decode_utf8(std::string_view bytes, std::string& out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    out.reserve(out.size() + size);
    std::size_t i = 0;
    while (i < size) {
        // A run of ASCII, eight bytes at a time while no byte has its top bit set.
        std::size_t run = i;
        while (run + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + run, 8);
            // The mask tests the top bit of all eight bytes at once, so the machine's byte order
            // does not matter. The copy through memcpy allows a start at any alignment; the loop
            // below finishes the run byte by byte.
            if (word & 0x8080808080808080ULL) break;
            run += 8;
        }
        while (run < size && data[run] < 0x80) ++run;
        if (run > i) {
            out.append(bytes.data() + i, run - i);
            i = run;
            if (i == size) break;
        }
        unsigned char lead = data[i];
        int needed;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch
        // together with stray continuation bytes and everything above 0xF4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            // `lower` and `upper` narrow the second byte only: after 0xE0 and 0xF0 they shut out
            // overlong forms, after 0xED the surrogates, and after 0xF4 code points above
            // U+10FFFF.
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        } else {
            out += kReplacementCharacterUtf8;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int seen = 0;
        while (seen < needed && j < size && data[j] >= lower && data[j] <= upper) {
            // From the third byte on, the full continuation range applies again.
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++j;
        }
        // For E2 82 41, 82 is accepted and 41 is not, so the output is one U+FFFD and then "A".
        // For ED A0 80 the second byte is already out of range, and each of the three bytes gives
        // its own U+FFFD. A sequence cut off by the end of the input also lands in the else
        // branch.
        if (seen == needed) {
            out.append(bytes.data() + i, j - i);
        } else {
            out += kReplacementCharacterUtf8;  // the maximal subpart [i, j); byte j starts afresh
        }
        i = j;
    }
}

// The standard's shared UTF-16 decoder.
void decode_utf16(std::string_view bytes, bool big_endian, std::string& out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    // One and a half times the input is the most that paired bytes need: a two-byte unit gives up
    // to three bytes of UTF-8, and a surrogate pair gives four for four.
    out.reserve(out.size() + bytes.size() + bytes.size() / 2);
    std::optional<char16_t> lead_surrogate;
    for (std::size_t k = 0; k < units; ++k) {
        unsigned char first = data[2 * k];
        unsigned char second = data[2 * k + 1];
        auto unit = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
        if (lead_surrogate) {
            char16_t lead = *lead_surrogate;
            // Cleared before the test, so that a unit which does not complete the pair is handled
            // below as if nothing came before it, and may itself be a new lead.
            lead_surrogate.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                utf16::append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out += kReplacementCharacterUtf8;  // the unit is read again below
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_surrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += kReplacementCharacterUtf8;
        } else {
            utf16::append_utf8(out, unit);
        }
    }
    // An unpaired lead surrogate, an odd last byte, or both: one U+FFFD.
    if (lead_surrogate || bytes.size() % 2 != 0) out += kReplacementCharacterUtf8;
}

void decode_single_byte(std::string_view bytes, const char16_t* index, std::string& out) {
    out.reserve(out.size() + bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            // The index covers the upper half only, so byte 0x80 is its entry 0. A zero entry
            // marks a byte without a character.
            out += c;
        } else if (char16_t cp = index[byte - 0x80]; cp != 0) {
            utf16::append_utf8(out, cp);
        } else {
            out += kReplacementCharacterUtf8;
        }
    }
}

void decode_x_user_defined(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() * 3);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Bytes 0x80 to 0xFF become U+F780 to U+F7FF, in the private use area, so the original
            // byte can be recovered from the low eight bits.
            utf16::append_utf8(out, 0xF780 + byte - 0x80);
        }
    }
}

void decode_into(std::string_view bytes, Encoding encoding, std::string& out) {
    using platform::LegacyCharset;
    switch (encoding) {
        case Encoding::utf_8: return decode_utf8(bytes, out);
        case Encoding::utf_16le: return decode_utf16(bytes, false, out);
        case Encoding::utf_16be: return decode_utf16(bytes, true, out);
        case Encoding::x_user_defined: return decode_x_user_defined(bytes, out);
        case Encoding::replacement:
            // The whole input becomes a single U+FFFD, whatever its length; empty input stays
            // empty.
            if (!bytes.empty()) out += kReplacementCharacterUtf8;
            return;
        // The standard gives GBK the gb18030 decoder, so the two differ in name but not in
        // decoding.
        case Encoding::gbk:
        case Encoding::gb18030: return platform::decode_legacy_charset(bytes, LegacyCharset::gb18030, out);
        case Encoding::big5: return platform::decode_legacy_charset(bytes, LegacyCharset::big5_hkscs, out);
        case Encoding::shift_jis: return platform::decode_legacy_charset(bytes, LegacyCharset::cp932, out);
        case Encoding::euc_kr: return platform::decode_legacy_charset(bytes, LegacyCharset::cp949, out);
        case Encoding::euc_jp: return platform::decode_legacy_charset(bytes, LegacyCharset::euc_jp, out);
        case Encoding::iso_2022_jp: return platform::decode_legacy_charset(bytes, LegacyCharset::iso_2022_jp, out);
        default: break;
    }
    if (const char16_t* index = single_byte_index(encoding)) return decode_single_byte(bytes, index, out);
    decode_utf8(bytes, out);  // not reached: every encoding is named above or has an index
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_label_white_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_label_white_space(label.back())) label.remove_suffix(1);
    // No label is longer than 32 characters.
    if (label.empty() || label.size() > 32) return std::nullopt;
    // The length test above is what keeps the writes inside this buffer; a longer label in the
    // table would need both limits raised.
    char lowered[32];
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view key(lowered, label.size());
    auto found = std::lower_bound(std::begin(kLabelTable), std::end(kLabelTable), key,
                                  [](const LabelEntry& entry, std::string_view wanted) { return entry.label < wanted; });
    // The search gives the first label not less than the key, which for an unknown label is a
    // neighbour or the end, so equality must be tested.
    if (found == std::end(kLabelTable) || found->label != key) return std::nullopt;
    return found->encoding;
}

std::string_view encoding_name(Encoding encoding) {
    for (const auto& entry : kEncodingNames) {
        if (entry.encoding == encoding) return entry.name;
    }
    return "UTF-8";
}

// Only one mark is removed, and a second one is decoded as U+FEFF. FF FE 41 00 gives "A" even when
// `encoding` is windows_1252. A partial mark such as EF BB alone is left to the caller's encoding.
std::string decode(std::string_view bytes, Encoding encoding) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        encoding = Encoding::utf_8;
        bytes.remove_prefix(3);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        encoding = Encoding::utf_16be;
        bytes.remove_prefix(2);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        encoding = Encoding::utf_16le;
        bytes.remove_prefix(2);
    }
    return decode_without_bom(bytes, encoding);
}

std::string decode_without_bom(std::string_view bytes, Encoding encoding) {
    std::string out;
    decode_into(bytes, encoding, out);
    return out;
}

}  // namespace pyrrox::text_encoding
