// The registry keys the simulated WinINet and WinHTTP tests read and plant.
#pragma once

#include <string>

#include "platform/registry.h"
#include "platform/wininet.h"

namespace pyrrox::platform {

inline constexpr auto HKCU = RegistryHive::CurrentUser;
inline const std::string kSettings = kInternetSettingsKey;
inline const std::string kConnections = kConnectionsKey;

}  // namespace pyrrox::platform
