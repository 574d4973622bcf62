// Text in the encodings of the web, as the WHATWG Encoding Standard reads it:
// its label table, and `decode` (a byte order mark first, then the encoding's
// decoder, malformed input becoming U+FFFD). Decoding never fails.
//
// UTF-8, UTF-16LE/BE, the single-byte encodings (their indexes are generated
// data, encoding_tables.inc), x-user-defined and the replacement encoding are
// decoded here exactly as the standard does; the Chinese, Japanese and Korean
// encodings go through the system's converters (platform/legacy_charsets.h),
// which agree on valid text and may count malformed input differently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::text_encoding {

enum class Encoding : std::uint8_t {
    utf_8,
    ibm866,
    iso_8859_2,
    iso_8859_3,
    iso_8859_4,
    iso_8859_5,
    iso_8859_6,
    iso_8859_7,
    iso_8859_8,
    iso_8859_8_i,
    iso_8859_10,
    iso_8859_13,
    iso_8859_14,
    iso_8859_15,
    iso_8859_16,
    koi8_r,
    koi8_u,
    macintosh,
    windows_874,
    windows_1250,
    windows_1251,
    windows_1252,
    windows_1253,
    windows_1254,
    windows_1255,
    windows_1256,
    windows_1257,
    windows_1258,
    x_mac_cyrillic,
    gbk,
    gb18030,
    big5,
    euc_jp,
    iso_2022_jp,
    shift_jis,
    euc_kr,
    replacement,
    utf_16be,
    utf_16le,
    x_user_defined,
};

// The encoding a label names: the label without leading and trailing ASCII
// white space, compared without regard to ASCII case. None for an unknown label.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The encoding's name as the standard writes it ("UTF-8", "GBK", "windows-1252").
std::string_view encoding_name(Encoding encoding);

// The standard's "decode": a UTF-8, UTF-16LE or UTF-16BE byte order mark at
// the start wins over `encoding` and is removed; the rest is decoded with the
// encoding's decoder, each malformed sequence becoming U+FFFD. The result is
// UTF-8.
std::string decode(std::string_view bytes, Encoding encoding);

// The encoding's decoder alone, with no byte order mark examined.
std::string decode_without_bom(std::string_view bytes, Encoding encoding);

}  // namespace pyrrox::text_encoding
