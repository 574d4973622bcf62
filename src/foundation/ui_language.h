// The two-letter code of the user-interface language that matches the user's
// first preferred display language ("EN" when nothing matches), and the locale
// tag of such a code.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox {

std::string detect_ui_language();
// The mapping itself, for one language name such as "zh-Hans-CN".
std::string ui_language_for(std::string_view language_name);

// The locale tag of a UI language code ("CN" -> "zh-CN"), the code compared
// trimmed and upper-cased; "en-US" for "EN" and for anything without a tag.
std::string_view ui_language_locale_tag(std::string_view language);

}  // namespace pyrrox
