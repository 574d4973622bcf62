// The Windows services of earlier builds' runtime, stopped and deleted before a
// runtime host runs (by the host itself and by the launcher that starts one).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::runtime_host_presence {

// In the order they are removed.
inline constexpr std::array<std::string_view, 2> kLegacyRuntimeServices{"PyrroxRuntime", "ZarodeDUVRuntime"};

// Every failure of a service control call reads "IO error in winapi call".
inline constexpr std::string_view kWinapiCallFailed = "IO error in winapi call";

// Stops and deletes each installed legacy service, in order; the first failure ends it.
Result<void> remove_legacy_runtime_services();
// Whether the service is installed.
Result<bool> legacy_service_exists(std::string_view name);
// Sends a running service the stop control (without waiting for it to stop)
// and deletes it; one that vanished meanwhile counts as removed.
Result<void> stop_and_delete_service(std::string_view name);

// The text as a buffer that ends in exactly one NUL: one is appended unless the
// last unit already is NUL (an empty buffer becomes a single NUL).
std::u16string terminate_wide_string(std::u16string text);

}  // namespace pyrrox::runtime_host_presence
