#include "services/state/startup_recovery/process_identity.h"

namespace pyrrox::startup_recovery {

namespace winproc = platform::winproc;

Result<ProcessImageInfo> query_process_image_and_times(const winproc::ProcessHandleW& process, std::uint32_t pid) {
    auto image = winproc::query_full_process_image_name(process);
    if (!image) {
        return fail(image.code(), "QueryFullProcessImageNameW failed pid=" + std::to_string(pid) + ": " + image.error(),
                    image.failure().os_code);
    }
    auto times = winproc::get_process_times(process);
    if (!times) {
        return fail(times.code(), "GetProcessTimes failed pid=" + std::to_string(pid) + ": " + times.error(),
                    times.failure().os_code);
    }
    return ProcessImageInfo{std::move(image).value(), times->creation_time};
}

Result<ProcessImageInfo> query_process_identity(std::uint32_t pid) {
    auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, pid);
    if (!process) return fail("OpenProcess query failed pid=" + std::to_string(pid), process.failure().os_code);
    return query_process_image_and_times(*process, pid);
}

}  // namespace pyrrox::startup_recovery
