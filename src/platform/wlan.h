// The WLAN client API's notifications, in its own terms.
#pragma once

#include <cstdint>

#include "platform/ip_helper.h"

namespace pyrrox::platform::wlan {

inline constexpr std::uint32_t kNotificationSourceAcm = 0x8;
inline constexpr std::uint32_t kNotificationSourceAll = 0xFFFF;

// WLAN_NOTIFICATION_DATA.
struct NotificationData {
    std::uint32_t notification_source = 0;
    std::uint32_t notification_code = 0;
    net::Guid interface_guid;
    std::uint32_t data_size = 0;
    void* data = nullptr;
};

using Handle = void*;
using NotificationCallback = void (*)(const NotificationData* data, void* context);

// WlanOpenHandle(client version, reserved, negotiated version, handle).
std::uint32_t open_handle(std::uint32_t client_version, std::uint32_t* negotiated_version, Handle* handle);
// WlanRegisterNotification: the sources wanted (0 unregisters); the callback runs on a thread of the system's.
std::uint32_t register_notification(Handle handle, std::uint32_t sources, bool ignore_duplicate,
                                    NotificationCallback callback, void* context);
std::uint32_t close_handle(Handle handle);

}  // namespace pyrrox::platform::wlan
