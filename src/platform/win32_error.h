// Windows error codes as the system's failures: the message Windows gives for
// the code, followed by the code, as every other platform failure reads.
#pragma once

#include <cstdint>

#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoData = 232;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorCancelled = 1223;
inline constexpr std::uint32_t kErrorObjectAlreadyExists = 5010;

// "<message> (os error <code>)", with `code` as the failure's os_code and the
// common code it stands for (2 and 3 not_found, 5 access_denied, 80 and 183
// already_exists, 258 timeout). A code without a known message reads
// "Windows error <code> (os error <code>)".
Error win32_error(std::uint32_t code);

}  // namespace pyrrox::platform
