/*
 * Looks for recovery children by listing the processes of one executable image and testing each
 * one's arguments, and repeats that until a pass finds none. A failure to list or inspect ends the
 * wait with a code instead of counting as no child.
 */
#include "services/cache_clear/startup/recovery_child_wait.h"

#include <algorithm>

#include "platform/process.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/worker/other_processes.h"
#include "services/cache_clear/worker/process_inventory.h"
#include "services/state/runtime_host_presence/host_marker.h"

namespace pyrrox::cache_clear_startup {
namespace {

// One pass: whether any other process of `image` is a recovery child.
Result<bool> recovery_child_running(const std::string& image, std::chrono::steady_clock::time_point deadline,
                                    const Clock& clock) {
    auto pids = cache_clear_worker::find_processes_by_image(image, deadline, clock);
    if (!pids) return pids.failure();
    bool found = false;
    // The verdict leaves through found, which is only ever set to true, so a later process that is
    // no child cannot undo it.
    auto visited = cache_clear_worker::for_each_other_process(
        *pids, [&](std::uint32_t, const cache_clear::ProcessBirth&, const std::vector<std::string>& arguments) {
            if (is_cache_clear_recovery_child(arguments)) found = true;
            return Result<bool>(false);
        });
    if (!visited) return visited.failure();
    return found;
}

}  // namespace

// The two arguments may stand in any order, but one alone is not enough. The operation is matched
// by its beginning because a value follows it; "--network-recovery=other" does not match.
bool is_cache_clear_recovery_child(const std::vector<std::string>& arguments) {
    const bool operation = std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
        return a.starts_with("--cache-clear-operation=");
    });
    const bool recovery = std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
        return a == "--network-recovery" || a == "--network-recovery=clear";
    });
    return operation && recovery;
}

Result<void> wait_for_previous_recovery_children(std::chrono::steady_clock::time_point deadline,
                                                 const RecoveryChildWait& wait) {
    const Clock& clock = *wait.clock;
    for (;;) {
        auto image = wait.own_executable ? wait.own_executable()
                                         : runtime_host_presence::current_executable_image_path();
        if (!image) return fail_code(cache_clear::kProcessImageUnknown);
        auto running = recovery_child_running(*image, deadline, clock);
        if (!running) return running.failure();
        // Tested before the result is used: with 120 s allowed, a pass that finds no child
        // succeeds at 119.9 s and fails at 120 s.
        if (clock.steady_now() >= deadline) return fail_code(cache_clear::kDeadlineExceeded);
        if (!*running) return success();
        wait.sleeper->sleep_for(kRecoveryChildPoll);
        // A child seen at 119.9 s gives this code after the sleep, at about 120.15 s, without
        // another pass.
        if (clock.steady_now() >= deadline) return fail_code(kPreviousWorkerTimeout);
    }
}

}  // namespace pyrrox::cache_clear_startup
