// What the build says about itself. The simulated machine stands for a 64-bit
// Windows one, so the platform and architecture are those of the product, not
// of the Linux host that compiles it.
#pragma once

#include <string_view>

namespace pyrrox::build_info {

inline constexpr std::string_view kVersion = "1.1.145";

// A build defines PYRROX_DEBUG_BUILD to call itself a debug build; every other
// build is a release build.
#ifdef PYRROX_DEBUG_BUILD
inline constexpr std::string_view kBuildProfile = "debug";
#else
inline constexpr std::string_view kBuildProfile = "release";
#endif

inline constexpr std::string_view kPlatform = "windows";

// The service API base address, an https address set when the build is
// configured (PYRROX_API_BASE_URL).
inline constexpr std::string_view kApiBaseUrl = PYRROX_API_BASE_URL;
inline constexpr std::string_view kArch = "x64";

}  // namespace pyrrox::build_info
