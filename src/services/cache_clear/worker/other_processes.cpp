/*
 * Walks a pid list that may already be out of date, opening each process once and reading birth
 * and arguments through that one handle, so both describe the same process even if the pid is
 * reused.
 */
#include "services/cache_clear/worker/other_processes.h"

#include "platform/process.h"
#include "platform/process_calls.h"
#include "platform/win32_error.h"
#include "services/cache_clear/worker/process_command_line.h"

namespace pyrrox::cache_clear_worker {

namespace winproc = platform::winproc;

Result<void> for_each_other_process(
    const std::vector<std::uint32_t>& pids,
    const std::function<Result<bool>(std::uint32_t, const cache_clear::ProcessBirth&,
                                     const std::vector<std::string>&)>& visit) {
    const std::uint32_t own = platform::current_process_id();
    for (const std::uint32_t pid : pids) {
        if (pid == own) continue;
        auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, pid);
        if (!process) {
            // Windows gives this error for a pid that no longer exists. Any other refusal, such as
            // access denied, ends the whole walk, so a caller never takes an unreadable process
            // for an absent one.
            if (process.failure().os_code == static_cast<int>(platform::kErrorInvalidParameter)) continue;
            return fail_code(cache_clear::kProcessIdentityUnknown);
        }
        auto birth = cache_clear::read_process_birth_identity(*process);
        if (!birth) return birth.failure();
        // No birth and no failure means there is no process left to report.
        if (!*birth) continue;
        auto arguments = read_running_process_command_line(*process);
        if (!arguments) return arguments.failure();
        if (!*arguments) continue;  // ended since its birth was read
        auto stop = visit(pid, **birth, **arguments);
        if (!stop) return stop.failure();
        if (*stop) break;
    }
    return success();
}

}  // namespace pyrrox::cache_clear_worker
