// Whether any proxy is configured around the client: the current user's
// Internet Explorer settings, the machine's default WinHTTP proxy and the
// process environment's proxy variables. Only presence is kept; the addresses
// and bypass lists are read, tested and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/network/windows_native/native_network_state.h"
#include "vocabulary/result.h"

namespace pyrrox::windows_native {

// What the two WinHTTP reads hand back, as UTF-8 texts (empty when not set),
// the memory WinHTTP gave out already released.
struct IeProxySettings {
    bool auto_detect = false;
    std::string proxy;
    std::string auto_config_url;
    std::string bypass;
};
struct DefaultProxySettings {
    std::uint32_t access_type = 0;
    std::string proxy;
    std::string bypass;
};

// The two reads; an empty one reads the machine through WinHTTP.
struct ProxySettingsReaders {
    std::function<Result<IeProxySettings>()> current_user_ie;
    std::function<Result<DefaultProxySettings>()> default_winhttp;
};

NativeProxyEnvironment collect_proxy_environment(const ProxySettingsReaders& readers = {},
                                                 const Clock& clock = system_clock());

// The upper-case variable when set, valid text and not blank; else the same test of the lower-case one.
bool proxy_variable_present(const std::string& upper, const std::string& lower);
// Pieces between "," and ";", trimmed, empty ones dropped.
std::vector<std::string> split_no_proxy_entries(std::string_view text);
// Loopback and private-range entries (quotes and case ignored): "localhost",
// "10.", "192.168.", "169.254.", 172.16 to 172.31 and the listed CIDRs.
bool is_private_no_proxy_entry(std::string_view entry);
// "defaultProxy", "noProxy", "namedProxy", "automaticProxy" or "unknown".
std::string winhttp_access_type_word(std::uint32_t access_type);

}  // namespace pyrrox::windows_native
