// WinINet's InternetSetOptionW, called without an internet handle, as the
// client uses it: the per-connection proxy options of the LAN settings and the
// two notifications that make WinINet reload its settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform {

// The user's Internet Settings key under HKEY_CURRENT_USER, and its Connections
// subkey holding the binary connection settings.
inline constexpr const char* kInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kConnectionsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

inline constexpr std::uint32_t kInternetOptionRefresh = 37;
inline constexpr std::uint32_t kInternetOptionSettingsChanged = 39;
inline constexpr std::uint32_t kInternetOptionPerConnectionOption = 75;

// INTERNET_PER_CONN_* option numbers and PROXY_TYPE_* flags.
inline constexpr std::uint32_t kPerConnFlags = 1;
inline constexpr std::uint32_t kPerConnProxyServer = 2;
inline constexpr std::uint32_t kPerConnProxyBypass = 3;
inline constexpr std::uint32_t kProxyTypeDirect = 0x01;
inline constexpr std::uint32_t kProxyTypeProxy = 0x02;

// One INTERNET_PER_CONN_OPTION: a number for the flags, a zero-terminated
// UTF-16 text for the server and the bypass list.
struct PerConnectionOption {
    std::uint32_t option = 0;
    std::uint32_t number = 0;
    std::u16string text;  // without its terminating zero
};

// INTERNET_PER_CONN_OPTION_LIST: `size` is the structure's size in bytes,
// no connection name means the LAN settings.
struct PerConnectionOptionList {
    std::uint32_t size = 32;
    std::optional<std::u16string> connection;
    std::vector<PerConnectionOption> options;
};

// InternetSetOptionW(NULL, option, list or NULL, size). Options 37 and 39 take
// no list; option 75 takes one. A failure carries the last Windows error.
Result<void> internet_set_option(std::uint32_t option, const PerConnectionOptionList* list = nullptr);

}  // namespace pyrrox::platform
