// Web text decoding: labels, the byte order mark, each decoder's handling of
// malformed input, and the Content-Type's charset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text_encoding/media_type.h"
#include "foundation/text_encoding/text_encoding.h"
#include "vocabulary/utf16.h"

namespace pyrrox::text_encoding {
namespace {

// The code points of a UTF-8 text, so a failure shows which ones differ.
std::vector<char32_t> decoded_code_points(const std::string& utf8) {
    // Goes through UTF-16, so bytes that are not valid UTF-8 show up as U+FFFD. At this stage a
    // character above U+FFFF is still two entries.
    std::vector<char32_t> out;
    for (char16_t unit : utf16::from_utf8(utf8)) out.push_back(unit);
    // Surrogate pairs are joined again.
    std::vector<char32_t> joined;
    // The bound on i + 1 keeps a lead surrogate at the very end from reading past the vector.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] >= 0xD800 && out[i] <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            joined.push_back(0x10000 + ((out[i] - 0xD800) << 10) + (out[i + 1] - 0xDC00));
            // The trail surrogate is used up as well; without this step it would be added a second
            // time on its own.
            ++i;
        } else {
            // A surrogate without its partner is kept as it is, so it would show in a failure
            // message.
            joined.push_back(out[i]);
        }
    }
    return joined;
}

TEST(TextEncodingLabels, AliasesTrimmingAndCase) {
    struct LabelRow {
        const char* label;
        std::optional<Encoding> encoding;
    };
    // Several labels lead to an encoding of another name: "latin1" and "ascii" give windows-1252,
    // "GB2312" gives gbk, and "utf-16" means little-endian. Trimming applies to the ends only, so
    // "utf 8" with a space inside is unknown.
    const LabelRow rows[] = {
        {"utf-8", Encoding::utf_8},
        {" \t\nUTF8\r\f", Encoding::utf_8},
        {"unicode-1-1-utf-8", Encoding::utf_8},
        {"latin1", Encoding::windows_1252},
        {"ISO-8859-1", Encoding::windows_1252},
        {"ascii", Encoding::windows_1252},
        {"utf-16", Encoding::utf_16le},
        {"unicodefffe", Encoding::utf_16be},
        {"gbk", Encoding::gbk},
        {"GB2312", Encoding::gbk},
        {"gb18030", Encoding::gb18030},
        {"big5-hkscs", Encoding::big5},
        {"x-sjis", Encoding::shift_jis},
        {"iso-2022-kr", Encoding::replacement},
        {"koi8-ru", Encoding::koi8_u},
        {"x-user-defined", Encoding::x_user_defined},
        {"utf-7", std::nullopt},
        {"utf 8", std::nullopt},
        {"", std::nullopt},
        {"\xC2\xA0utf-8", std::nullopt},  // only ASCII white space is trimmed
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encoding_for_label(row.label), row.encoding) << "label \"" << row.label << "\"";
    }
    // The name given back has its own fixed spelling, whatever label was used: "GBK" in capitals,
    // "windows-1252" in small letters.
    EXPECT_EQ(encoding_name(Encoding::gbk), "GBK");
    EXPECT_EQ(encoding_name(Encoding::windows_1252), "windows-1252");
}

TEST(TextEncodingDecode, BytesToCodePoints) {
    struct DecodeRow {
        const char* what;
        const char* label;
        // A std::string, so that a row can hold zero bytes. Such rows pass an explicit length,
        // since a plain literal would end at the first zero. Literals are split after some escapes
        // because a following letter such as 'a' would be read as another hex digit.
        std::string bytes;
        std::vector<char32_t> code_points;
    };
    const char32_t R = 0xFFFD;
    // The number of replacements matters as much as their place. F0 9F 98 is the start of a valid
    // character, so it gives one U+FFFD and the 'A' after it survives; C0 can start nothing, so C0
    // 80 gives two. In the same way, a GBK lead byte before a space gives one U+FFFD and the space
    // is kept. The replacement encoding turns any non-empty input into a single U+FFFD and empty
    // input into nothing.
    const std::vector<DecodeRow> rows = {
        {"UTF-8 BOM removed", "utf-8", "\xEF\xBB\xBF" "a", {'a'}},
        {"UTF-16LE BOM wins over a gbk label", "gbk", std::string("\xFF\xFE" "A\0", 4), {'A'}},
        {"UTF-16BE BOM wins over utf-8", "utf-8", std::string("\xFE\xFF\0A", 4), {'A'}},
        {"UTF-8 BOM wins over utf-16le", "utf-16le", "\xEF\xBB\xBF" "ab", {'a', 'b'}},
        {"UTF-8 truncated four-byte then ASCII", "utf-8", "\xF0\x9F\x98" "A", {R, 'A'}},
        {"UTF-8 overlong NUL", "utf-8", "\xC0\x80", {R, R}},
        {"UTF-8 surrogate", "utf-8", "\xED\xA0\x80", {R, R, R}},
        {"UTF-8 above U+10FFFF", "utf-8", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"UTF-8 truncated at the end", "utf-8", "a\xE4\xB8", {'a', R}},
        {"UTF-8 valid four-byte", "utf-8", "\xF0\x9F\x98\x80", {0x1F600}},
        {"UTF-16LE pair", "utf-16le", std::string("\x3D\xD8\x00\xDE", 4), {0x1F600}},
        {"UTF-16LE odd last byte", "utf-16le", std::string("A\0B", 3), {'A', R}},
        {"UTF-16LE lone lead then a letter", "utf-16le", std::string("\x3D\xD8" "A\0", 4), {R, 'A'}},
        {"UTF-16BE lone trail", "utf-16be", std::string("\xDE\x00\0A", 4), {R, 'A'}},
        {"UTF-16LE lead at the end with an odd byte", "utf-16le", std::string("\x3D\xD8" "A", 3), {R}},
        {"windows-1252 0x80 and 0x81", "windows-1252", "\x80\x81", {0x20AC, 0x81}},
        {"iso-8859-1 label is windows-1252", "iso-8859-1", "\x93\xE9", {0x201C, 0xE9}},
        {"windows-1253 unmapped 0xAA", "windows-1253", "\xAA", {R}},
        {"koi8-r", "koi8-r", "\xC1", {0x0430}},
        {"x-user-defined", "x-user-defined", "a\x80\xFF", {'a', 0xF780, 0xF7FF}},
        {"replacement label", "iso-2022-kr", "anything", {R}},
        {"replacement of nothing", "hz-gb-2312", "", {}},
        {"GBK", "gbk", "\xD6\xD0\xCE\xC4", {0x4E2D, 0x6587}},
        {"gb18030 four-byte", "gb18030", "\x81\x30\x81\x30", {0x80}},
        {"GBK 0x80 is the euro sign", "gbk", "\x80" "a", {0x20AC, 'a'}},
        {"GBK lead before a byte that cannot follow it", "gbk", "\xD6 ", {R, ' '}},
        {"GBK truncated at the end", "gbk", "a\xD6", {'a', R}},
        {"Big5", "big5", "\xA4\xA4", {0x4E2D}},
        {"Shift_JIS", "shift_jis", "\x82\xA0", {0x3042}},
        {"EUC-KR", "euc-kr", "\xC7\xD1", {0xD55C}},
        {"EUC-JP", "euc-jp", "\xA4\xA2", {0x3042}},
        {"ISO-2022-JP", "iso-2022-jp", "\x1B$B$\"\x1B(B" "a", {0x3042, 'a'}},
    };
    for (const auto& row : rows) {
        // Rows name a label, so each one passes through the label lookup too. A byte order mark in
        // the bytes then overrules the encoding found.
        auto encoding = encoding_for_label(row.label);
        ASSERT_TRUE(encoding) << row.label;
        EXPECT_EQ(decoded_code_points(decode(row.bytes, *encoding)), row.code_points) << row.what;
    }
    // Without the sniff, a BOM is text like any other.
    EXPECT_EQ(decode_without_bom("\xEF\xBB\xBF" "a", Encoding::utf_8), "\xEF\xBB\xBF" "a");
}

TEST(TextEncodingDecode, EverySingleByteEncodingKeepsAsciiAndNeverFails) {
    // Holds the bytes 0 to 255 in order, so the byte at index n has the value n.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    // Multi-byte encodings are in the list too. For them the upper half of the bytes forms pairs
    // or errors, so only valid output is expected there, not one character for each byte.
    for (const char* label : {"ibm866", "iso-8859-2", "iso-8859-8-i", "koi8-u", "macintosh", "windows-874",
                              "windows-1258", "x-mac-cyrillic", "gbk", "big5", "shift_jis", "euc-kr", "euc-jp",
                              "iso-2022-jp"}) {
        auto encoding = encoding_for_label(label);
        ASSERT_TRUE(encoding) << label;
        // Byte 0 is dropped, so the input starts with 01 02. If the output held invalid UTF-8, the
        // trip through UTF-16 below would put U+FFFD in its place and the texts would differ.
        std::string text = decode(every_byte.substr(1), *encoding);  // no BOM at the start
        // Valid UTF-8 out (the round trip through UTF-16 keeps every byte).
        EXPECT_EQ(utf16::to_utf8(utf16::from_utf8(text)), text) << label;
        // ISO-2022-JP is left out because its decoder treats the control bytes 0x0E and 0x0F as
        // errors, so they do not come back unchanged.
        if (*encoding != Encoding::iso_2022_jp) {
            // Compares the 26 bytes 0x01 to 0x1A, which stops just before the escape byte 0x1B.
            EXPECT_EQ(text.substr(0, 26), every_byte.substr(1, 26)) << label;
        }
    }
}

TEST(MediaTypeParsing, CharsetOfAContentType) {
    struct MediaRow {
        std::string value;
        // No encoding stands for each way to fail: a value that does not parse, no charset at all,
        // or a charset whose label is unknown.
        std::optional<Encoding> encoding;
    };
    // The first charset with a value decides, even when it is useless: the quoted one unescapes to
    // big5"x, an unknown label, and the gbk after it is not tried. Only spaces at the end are
    // forgiven; a control or non-ASCII byte there means no encoding.
    const std::vector<MediaRow> rows = {
        {"text/html; charset=gbk", Encoding::gbk},
        {"text/html;charset=\"GBK\"", Encoding::gbk},
        {"TEXT/HTML; CHARSET=GBK", Encoding::gbk},
        {"text/html; charset=gbk; charset=utf-8", Encoding::gbk},
        {"text/html; charset=\"big5\\\"x\"; charset=gbk", std::nullopt},  // the first charset, an unknown label
        {"text/html; charset=\"shift_jis\" ; x=y", Encoding::shift_jis},
        {"text/html; charset=gbk   ", Encoding::gbk},
        {"text/html; charset=;charset=gbk", Encoding::gbk},  // an empty value is skipped
        {"text/html", std::nullopt},
        {"text/html; charset=klingon", std::nullopt},
        {"text/html; charset=gbk\x7F", std::nullopt},
        {"text/html; charset=gbk \xE4", std::nullopt},
        {"text/html; charset=\x01gbk", std::nullopt},
        {"text; charset=gbk", std::nullopt},
        {"te xt/html; charset=gbk", std::nullopt},
        {"\ttext/html ;\tcharset=windows-1251", Encoding::windows_1251},
    };
    for (const auto& row : rows) EXPECT_EQ(declared_encoding(row.value), row.encoding) << row.value;

    // In the header itself the value reads "a\\b" in quotes, where the first backslash escapes the
    // second, so the parameter is a\b with one backslash. The type, subtype and parameter name are
    // matched in lower case.
    auto media = parse_media_type(" Text/HTML ; Name=\"a\\\\b\" ; q");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->type, "text");
    EXPECT_EQ(media->subtype, "html");
    EXPECT_EQ(media->parameter("name"), "a\\b");
    // A parameter without "=" is dropped, but it does not make the rest of the value invalid.
    EXPECT_FALSE(media->parameter("q"));
}

}  // namespace
}  // namespace pyrrox::text_encoding
