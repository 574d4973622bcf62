// What the build says about itself. The simulated machine stands for a 64-bit
// Windows one, so the platform and architecture are those of the product, not
// of the Linux host that compiles it.
#pragma once

#include <array>
#include <cstddef>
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

// A development build (Debug) is one run against the front end's development
// server; only such a build lets its pages reach that server.
inline constexpr bool kDevelopmentBuild = kBuildProfile == "debug";

inline constexpr std::string_view kPlatform = "windows";

inline constexpr std::string_view kArch = "x64";

// The outside addresses set when the build is configured, each checked there
// (cmake/build_settings.cmake).
// The service API base address, an absolute https address (PYRROX_API_BASE_URL).
inline constexpr std::string_view kApiBaseUrl = PYRROX_API_BASE_URL;
// The outside live-chat page, an absolute https address (PYRROX_LIVE_CHAT_URL).
inline constexpr std::string_view kLiveChatUrl = PYRROX_LIVE_CHAT_URL;

// The public sites the page may fetch from, five https origins in this order
// (PYRROX_PUBLIC_SITE_ORIGINS, a list the build passes as one text with the
// origins separated by blanks).
enum PublicSite : std::size_t {
    kSearchSite,
    kCodeHostRawFiles,
    kCodeHostMain,
    kCodeHostReleaseObjects,
    kCodeHostReleaseAssets,
    kPublicSiteCount,
};

namespace detail {
constexpr std::array<std::string_view, kPublicSiteCount> split_origins(std::string_view text) {
    std::array<std::string_view, kPublicSiteCount> origins{};
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view origin = text.substr(0, end);
        if (!origin.empty()) {
            // Past the fifth origin the array index throws, which stops the
            // compilation: the configuration checked the count already.
            origins.at(count++) = origin;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return origins;
}
}  // namespace detail

inline constexpr std::array<std::string_view, kPublicSiteCount> kPublicSiteOrigins =
    detail::split_origins(PYRROX_PUBLIC_SITE_ORIGINS);
static_assert(!kPublicSiteOrigins[kPublicSiteCount - 1].empty(), "PYRROX_PUBLIC_SITE_ORIGINS lists five origins");

}  // namespace pyrrox::build_info
