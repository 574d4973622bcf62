// WinHTTP's two proxy-setting reads, in its own terms: the current user's
// Internet Explorer settings and the machine's default WinHTTP proxy. The texts
// they hand back belong to the caller, who releases each with `global_free`.
#pragma once

#include <cstdint>

#include "vocabulary/result.h"

namespace pyrrox::platform::winhttp {

// WINHTTP_ACCESS_TYPE_* values.
inline constexpr std::uint32_t kAccessTypeDefaultProxy = 0;
inline constexpr std::uint32_t kAccessTypeNoProxy = 1;
inline constexpr std::uint32_t kAccessTypeNamedProxy = 3;
inline constexpr std::uint32_t kAccessTypeAutomaticProxy = 4;

// WINHTTP_CURRENT_USER_IE_PROXY_CONFIG; a text is null when not configured.
struct CurrentUserIeProxyConfig {
    std::uint32_t auto_detect = 0;  // fAutoDetect (a BOOL)
    char16_t* auto_config_url = nullptr;
    char16_t* proxy = nullptr;
    char16_t* proxy_bypass = nullptr;
};

// WINHTTP_PROXY_INFO.
struct ProxyInfo {
    std::uint32_t access_type = 0;
    char16_t* proxy = nullptr;
    char16_t* proxy_bypass = nullptr;
};

// WinHttpGetIEProxyConfigForCurrentUser and WinHttpGetDefaultProxyConfiguration;
// a failure carries the last Windows error and hands back no text.
Result<void> get_ie_proxy_config_for_current_user(CurrentUserIeProxyConfig* config);
Result<void> get_default_proxy_configuration(ProxyInfo* info);

// GlobalFree of a text handed back above: null on success.
void* global_free(void* memory);

}  // namespace pyrrox::platform::winhttp
