// The user's preferred display languages.
#pragma once

#include <string>

#include "vocabulary/result.h"

namespace pyrrox::platform {

// GetUserPreferredUILanguages(MUI_LANGUAGE_NAME): language names as one UTF-16
// buffer, each name ended by a NUL unit and the list by one more.
Result<std::u16string> get_user_preferred_ui_languages();

}  // namespace pyrrox::platform
