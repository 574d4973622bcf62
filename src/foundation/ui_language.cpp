#include "foundation/ui_language.h"

#include <array>
#include <utility>

#include "vocabulary/text.h"
#include "vocabulary/utf16.h"
#include "platform/ui_languages.h"

namespace pyrrox {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kCodes{{
    {"zh", "CN"}, {"fa", "FA"}, {"ru", "RU"}, {"de", "DE"}, {"es", "ES"}, {"fr", "FR"}, {"pt", "PT"}, {"ja", "JA"},
    {"tr", "TR"}, {"vi", "VI"}, {"ms", "MS"}, {"ar", "AR"}, {"id", "ID"}, {"in", "ID"}, {"hi", "HI"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kLocaleTags{{
    {"CN", "zh-CN"}, {"FA", "fa-IR"}, {"RU", "ru-RU"}, {"DE", "de-DE"}, {"ES", "es-ES"}, {"FR", "fr-FR"}, {"PT", "pt-PT"},
    {"JA", "ja-JP"}, {"TR", "tr-TR"}, {"VI", "vi-VN"}, {"MS", "ms-MY"}, {"AR", "ar-SA"}, {"ID", "id-ID"}, {"HI", "hi-IN"},
}};

// The first entry of the NUL-separated list that is valid UTF-16.
std::string first_language(const std::u16string& list) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(u'\0', start);
        if (end == std::u16string::npos) end = list.size();
        if (end == start) break;  // the empty entry ends the list
        std::u16string_view entry(list.data() + start, end - start);
        if (utf16::is_valid_utf16(entry)) return utf16::to_utf8(entry);
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string ui_language_for(std::string_view language_name) {
    std::string name = text::ascii_lower(language_name);
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    std::string primary = name.substr(0, name.find('-'));
    if (primary.size() == 2) {
        for (const auto& [subtag, code] : kCodes) {
            if (primary == subtag) return std::string(code);
        }
    }
    return "EN";
}

std::string_view ui_language_locale_tag(std::string_view language) {
    std::string code = text::ascii_upper(text::trim(language));
    if (code.size() == 2) {
        for (const auto& [key, tag] : kLocaleTags) {
            if (code == key) return tag;
        }
    }
    return "en-US";
}

std::string detect_ui_language() {
    std::string first;
    if (auto list = platform::get_user_preferred_ui_languages(); list) first = first_language(*list);
    return ui_language_for(first.empty() ? "en-US" : first);
}

}  // namespace pyrrox
