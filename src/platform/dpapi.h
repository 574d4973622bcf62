// The data-protection API in the current user's scope: what one user seals on
// one machine only that user on that machine can open.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32_error.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr int kNteBadKeyState = -2146893813;  // 0x8009000B

// CryptProtectData(CRYPTPROTECT_UI_FORBIDDEN) with `description` as the data description.
Result<std::string> crypt_protect_data(std::string_view plaintext, std::string_view description);
// CryptUnprotectData: another user's or machine's blob fails with
// NTE_BAD_KEY_STATE, a damaged one with ERROR_INVALID_DATA.
Result<std::string> crypt_unprotect_data(std::string_view blob);

}  // namespace pyrrox::platform
