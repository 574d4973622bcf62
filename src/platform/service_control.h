// The Service Control Manager as a service process sees it: the dispatcher,
// handler registration and status reports, in the Win32 calls' own terms.
#pragma once

#include <cstdint>

#include "vocabulary/result.h"

namespace pyrrox::platform::scm {

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;

struct ServiceStatus {
    std::uint32_t service_type = 0;
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
};

using ServiceMain = void (*)(std::uint32_t argc, char16_t** argv);
using HandlerEx = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type, void* event_data, void* context);

struct ServiceTableEntry {
    const char16_t* name;  // NUL-terminated
    ServiceMain main;
};

using StatusHandle = void*;

// StartServiceCtrlDispatcherW: `table` ends with an entry whose name and main are
// null. Returns after the service stopped, or at once with a failure (carrying
// the Win32 error code) when the process was not started as a service.
Result<void> start_service_ctrl_dispatcher(const ServiceTableEntry* table);
// RegisterServiceCtrlHandlerExW: null on failure.
StatusHandle register_service_ctrl_handler_ex(const char16_t* name, HandlerEx handler, void* context);
// SetServiceStatus.
bool set_service_status(StatusHandle handle, const ServiceStatus& status);

}  // namespace pyrrox::platform::scm
