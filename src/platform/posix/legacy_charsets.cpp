#include "platform/legacy_charsets.h"

#include <iconv.h>

#include <cerrno>

namespace pyrrox::platform {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

const char* iconv_name(LegacyCharset charset) {
    switch (charset) {
        case LegacyCharset::gb18030: return "GB18030";
        case LegacyCharset::big5_hkscs: return "BIG5-HKSCS";
        case LegacyCharset::cp932: return "CP932";
        case LegacyCharset::cp949: return "CP949";
        case LegacyCharset::euc_jp: return "EUC-JP";
        case LegacyCharset::iso_2022_jp: return "ISO-2022-JP";
    }
    return "";
}

void append_refused(std::string& out, LegacyCharset charset, unsigned char lead) {
    if (charset == LegacyCharset::gb18030 && lead == 0x80) {
        out += "\xE2\x82\xAC";  // U+20AC
    } else {
        out += kReplacementUtf8;
    }
}

}  // namespace

void decode_legacy_charset(std::string_view bytes, LegacyCharset charset, std::string& out) {
    iconv_t converter = ::iconv_open("UTF-8", iconv_name(charset));
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (char byte : bytes) {
            if (static_cast<unsigned char>(byte) < 0x80) {
                out += byte;
            } else {
                out += kReplacementUtf8;
            }
        }
        return;
    }
    std::size_t start = out.size();
    // Most legacy text grows by at most half when it becomes UTF-8 (two bytes
    // to three); more room is made whenever the converter asks for it.
    out.resize(start + bytes.size() + bytes.size() / 2 + 16);
    std::size_t written = start;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    auto convert = [&](char** source, std::size_t* source_left) {
        for (;;) {
            char* target = out.data() + written;
            std::size_t target_left = out.size() - written;
            std::size_t result = ::iconv(converter, source, source_left, &target, &target_left);
            written = static_cast<std::size_t>(target - out.data());
            if (result != static_cast<std::size_t>(-1)) return 0;
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 16);
                continue;
            }
            return errno;
        }
    };
    while (in_left > 0) {
        int error = convert(&in, &in_left);
        if (error == 0) break;
        // The converter stopped at the start of a sequence it refuses (EILSEQ)
        // or one the input ends inside (EINVAL).
        out.resize(written);
        append_refused(out, charset, static_cast<unsigned char>(*in));
        written = out.size();
        out.resize(written + in_left + 16);
        if (error == EINVAL) {
            in_left = 0;
            break;
        }
        ++in;
        --in_left;
    }
    // A stateful charset (ISO-2022-JP) writes nothing more when it returns to
    // its initial state, but the call is part of ending a conversion.
    convert(nullptr, nullptr);
    out.resize(written);
    ::iconv_close(converter);
}

}  // namespace pyrrox::platform
