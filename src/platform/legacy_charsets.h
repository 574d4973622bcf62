// The system's converters for the legacy multi-byte charsets of the web
// (Chinese, Japanese and Korean), which the text-encoding module does not
// carry tables for. On Linux they are glibc's iconv converters; on Windows
// they would be MultiByteToWideChar's code pages (54936, 950, 932, 949,
// 20932, 50220).
#pragma once

#include <string>
#include <string_view>

namespace pyrrox::platform {

enum class LegacyCharset {
    gb18030,      // GBK and gb18030 (GBK is a subset)
    big5_hkscs,   // Big5 with the Hong Kong extensions
    cp932,        // Shift_JIS as Windows has it
    cp949,        // EUC-KR with the unified Hangul extension
    euc_jp,
    iso_2022_jp,
};

// Appends the UTF-8 text of `bytes` to `out`. Never fails: a byte sequence the
// converter refuses becomes one U+FFFD and conversion goes on at the next byte;
// an incomplete sequence at the end becomes one U+FFFD. For gb18030 a refused
// lead byte 0x80 is U+20AC, as web browsers read it. Without a converter for
// the charset (a system missing its conversion modules) ASCII bytes stay and
// every other byte becomes U+FFFD.
void decode_legacy_charset(std::string_view bytes, LegacyCharset charset, std::string& out);

}  // namespace pyrrox::platform
