#include "services/state/runtime_host_presence/legacy_services.h"

#include "platform/service_manager.h"
#include "vocabulary/utf16.h"

namespace pyrrox::runtime_host_presence {

namespace scm = platform::scm;

namespace {

constexpr std::uint32_t kRemovalAccess = scm::kDelete | scm::kServiceStop | scm::kServiceQueryStatus;  // 0x10024

Error winapi_failure() { return fail(std::string(kWinapiCallFailed)); }

bool service_missing(const Error& error) { return error.os_code == static_cast<int>(scm::kErrorServiceDoesNotExist); }

}  // namespace

std::u16string terminate_wide_string(std::u16string text) {
    if (text.empty() || text.back() != u'\0') text.push_back(u'\0');
    text.shrink_to_fit();
    return text;
}

Result<bool> legacy_service_exists(std::string_view name) {
    auto manager = scm::open_sc_manager(scm::kScManagerConnect);
    if (!manager) return winapi_failure();
    auto service = scm::open_service(*manager, terminate_wide_string(utf16::from_utf8(name)), scm::kServiceQueryStatus);
    if (service) return true;
    if (service_missing(service.failure())) return false;
    return winapi_failure();
}

Result<void> stop_and_delete_service(std::string_view name) {
    Result<scm::ScHandle> service = winapi_failure();
    {
        auto manager = scm::open_sc_manager(scm::kScManagerConnect);
        if (!manager) return winapi_failure();
        service = scm::open_service(*manager, terminate_wide_string(utf16::from_utf8(name)), kRemovalAccess);
    }  // the manager's handle closes right after the open
    if (!service) return service_missing(service.failure()) ? success() : winapi_failure();
    // A failed status read, an undefined state or a refused stop do not stop
    // the removal, and nothing waits for the service to stop.
    if (auto status = scm::query_service_status_ex(*service);
        status && status->current_state >= scm::kServiceStopped + 1 && status->current_state <= scm::kServicePaused) {
        (void)scm::control_service(*service, scm::kControlStop);
    }
    if (!scm::delete_service(*service)) return winapi_failure();
    return success();
}

Result<void> remove_legacy_runtime_services() {
    for (std::string_view name : kLegacyRuntimeServices) {
        auto exists = legacy_service_exists(name);
        if (!exists) return exists.failure();
        if (!*exists) continue;
        if (auto r = stop_and_delete_service(name); !r) return r;
    }
    return success();
}

}  // namespace pyrrox::runtime_host_presence
