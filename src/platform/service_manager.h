// The Service Control Manager as a client program sees it: connecting,
// opening a service, reading its status, controlling and deleting it, in the
// Win32 calls' own terms. (The service process's side is service_control.h.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/service_control.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::scm {

inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kDelete = 0x10000;

inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;

// SERVICE_STATUS_PROCESS.
struct ServiceStatusProcess {
    std::uint32_t service_type = 0;
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
    std::uint32_t process_id = 0;
    std::uint32_t service_flags = 0;
};

// A handle of the manager or of a service; CloseServiceHandle is its end.
class ScHandle {
public:
    ScHandle() = default;
    ScHandle(ScHandle&&) noexcept;
    ScHandle& operator=(ScHandle&&) noexcept;
    ~ScHandle();

    bool valid() const { return state_ != nullptr; }
    void close();

    struct State;
    explicit ScHandle(std::unique_ptr<State> state);
    State* state() const { return state_.get(); }

private:
    std::unique_ptr<State> state_;
};

// OpenSCManagerW(local machine, active database, access).
Result<ScHandle> open_sc_manager(std::uint32_t desired_access);
// OpenServiceW: `name` is NUL-terminated UTF-16. 1060 for a service that is
// not installed; 5 for stop, delete or other changing rights asked by a
// process that does not run elevated.
Result<ScHandle> open_service(const ScHandle& manager, const std::u16string& name, std::uint32_t desired_access);
// QueryServiceStatusEx(SC_STATUS_PROCESS_INFO).
Result<ServiceStatusProcess> query_service_status_ex(const ScHandle& service);
// ControlService: the stop control asks the service to stop; the status after it.
Result<ServiceStatus> control_service(const ScHandle& service, std::uint32_t control);
// DeleteService: the service is marked for deletion and goes once it has stopped.
Result<void> delete_service(const ScHandle& service);

}  // namespace pyrrox::platform::scm
