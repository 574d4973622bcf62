// The signature of a device sign-in: MD5 over the device key, a random text
// made of the current time and a constant shared with the account service.
//
// The constant is a secret, so it is never in the repository: a build takes
// it from the CMake cache setting PYRROX_DEVICE_SIGNING_CONSTANT (empty by
// default; else exactly 32 ASCII letters, checked when the build is
// configured, and compiled in through a generated header, never a command
// line). Tests set a test constant before first use; a running process takes
// one only as the test setting "device.signing_constant" of a build with test
// automation. A build without one has no device sign-in. The constant is
// never written into a record, log, report or failure text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::account_session {

inline constexpr std::string_view kDeviceSignInUnavailable = "device sign-in is not available in this build";
inline constexpr std::string_view kDeviceSigningTestSetting = "device.signing_constant";

// The constant in force (none in a build without one); the first call fixes
// it for the process.
std::optional<std::string> device_signing_constant();

// Before the first use only, exactly 32 ASCII letters; the failure never
// quotes the value.
Result<void> set_device_signing_constant_for_tests(std::string_view constant);
void register_device_signing_test_settings();

// "ae" and the decimal digits of the milliseconds since 1970 (of their
// absolute value before 1970).
std::string device_random_text(std::chrono::system_clock::time_point now);

// 32 lowercase hexadecimal digits of MD5(device key, random text, constant),
// the three UTF-8 texts joined without separators.
std::string device_signature(std::string_view device_key, std::string_view random_text, std::string_view constant);

}  // namespace pyrrox::account_session
