// Internet Settings values for the system proxy tests: raw values set on the
// simulated machine and a user's own proxy setup to start from.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::system_proxy::proxy_values {

// UTF-16LE of an ASCII text, with its terminating zero.
inline std::string utf16z(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

// A connection blob: version 0x46, the counter, the flags word at byte 8, a tail.
inline std::string connection_blob(unsigned counter, unsigned flags) {
    std::string blob{'\x46', 0, 0, 0, static_cast<char>(counter), 0, 0, 0, static_cast<char>(flags), 0, 0, 0};
    return blob + std::string(8, '\x07');
}

inline void set_setting(const std::string& name, std::uint32_t type, const std::string& bytes) {
    ASSERT_TRUE(platform::registry_set_raw_value(platform::RegistryHive::CurrentUser, kInternetSettingsKey, name,
                                                 {type, bytes}));
}

inline void set_connection(const std::string& name, std::uint32_t type, const std::string& bytes) {
    ASSERT_TRUE(
        platform::registry_set_raw_value(platform::RegistryHive::CurrentUser, kConnectionsKey, name, {type, bytes}));
}

inline platform::RegistryRawValue raw_setting(const std::string& key, const std::string& name) {
    auto raw = platform::registry_get_raw_value(platform::RegistryHive::CurrentUser, key, name);
    return raw ? *raw : platform::RegistryRawValue{0xDEAD, "absent"};
}

// A user behind a corporate proxy with a PAC address, no bypass list and
// automatic detection off.
inline void set_user_values() {
    set_setting("ProxyEnable", 4, std::string("\x01\0\0\0", 4));
    set_setting("ProxyServer", 1, utf16z("proxy.corp:8080"));
    set_setting("AutoConfigURL", 1, utf16z("http://pac.corp/proxy.pac"));
    set_connection("DefaultConnectionSettings", 3, connection_blob(3, 0x05));
    set_connection("SavedLegacySettings", 3, connection_blob(2, 0x05));
}

// A fault of the simulated machine's table on one key.
inline platform::sim::FaultSpec fault(std::string call, std::uint32_t status, std::string key,
                                      platform::sim::FaultKind kind = platform::sim::FaultKind::Fail) {
    platform::sim::FaultSpec spec;
    spec.call = std::move(call);
    spec.kind = kind;
    spec.status = status;
    spec.key = std::move(key);
    return spec;
}

}  // namespace pyrrox::system_proxy::proxy_values
