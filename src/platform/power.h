// Suspend and resume notifications (PowerRegisterSuspendResumeNotification with a callback recipient).
#pragma once

#include <cstdint>

namespace pyrrox::platform::power {

inline constexpr std::uint32_t kPbtApmSuspend = 4;
inline constexpr std::uint32_t kPbtApmResumeSuspend = 7;
inline constexpr std::uint32_t kPbtApmResumeAutomatic = 18;

using Handle = void*;
// DEVICE_NOTIFY_CALLBACK_ROUTINE: context, power broadcast type, setting; answers 0.
using SuspendResumeCallback = std::uint32_t (*)(void* context, std::uint32_t type, void* setting);

std::uint32_t register_suspend_resume_notification(SuspendResumeCallback callback, void* context, Handle* handle);
std::uint32_t unregister_suspend_resume_notification(Handle handle);

}  // namespace pyrrox::platform::power
