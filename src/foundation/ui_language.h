// The two-letter code of the user-interface language that matches the user's
// first preferred display language ("EN" when nothing matches).
#pragma once

#include <string>
#include <string_view>

namespace pyrrox {

std::string detect_ui_language();
// The mapping itself, for one language name such as "zh-Hans-CN".
std::string ui_language_for(std::string_view language_name);

}  // namespace pyrrox
