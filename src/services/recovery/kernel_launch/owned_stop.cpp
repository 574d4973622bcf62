/*
 * Terminates the kernels that an inventory lists for an installation, one after another, then
 * takes a second inventory to confirm that none remains. Each process is opened once, and that
 * handle serves for the identity check, the termination and the wait, so all three concern the
 * same process even if its pid were reused.
 */
#include "services/recovery/kernel_launch/owned_stop.h"

#include <string>

#include "platform/process_calls.h"
#include "platform/win32_error.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/state/startup_recovery/process_identity.h"

namespace pyrrox::kernel_launch {
namespace {

namespace winproc = platform::winproc;
using kernel_process::ManagedCoreProcess;

// The file system's own name when it can be learnt, else the path as given.
std::string canonical_or_given(const std::string& windows_path) {
    auto canonical = kernel_process::canonical_windows_path(std::string_view(windows_path));
    return canonical ? std::move(canonical).value() : windows_path;
}

Result<void> stop_one(const ManagedCoreProcess& listed) {
    const std::string pid = std::to_string(listed.pid);
    // Terminating, querying the image and times, and waiting each need their own access right.
    auto process = winproc::open_process(
        winproc::kProcessTerminate | winproc::kProcessQueryLimitedInformation | winproc::kSynchronize, false,
        listed.pid);
    if (!process) {
        if (process.failure().os_code == static_cast<int>(platform::kErrorInvalidParameter)) return {};  // gone
        return fail("OpenProcess owned-stop failed pid=" + pid + ": " + process.error());
    }
    // A process that has exited can still be opened while someone holds a handle to it, so a
    // successful open does not prove it is running.
    auto active = kernel_process::is_process_still_active(*process, listed.pid);
    if (!active) return active.failure();
    if (!*active) return {};

    auto current = startup_recovery::query_process_image_and_times(*process, listed.pid);
    if (!current) return current.failure();
    // Both paths go through the same canonical form, so two spellings of one file do not count as
    // a changed identity.
    if (!kernel_process::paths_equal_ignore_case(canonical_or_given(listed.executable_path),
                                                 canonical_or_given(current->image_path)) ||
        current->creation_time != listed.creation_time) {
        return fail("owned-stop identity changed pid=" + pid + "; process preserved");
    }

    // Termination can fail because the process ended by itself in the meantime. That is not an
    // error: the wait below then confirms the exit.
    if (auto terminated = winproc::terminate_process(*process, 1); !terminated) {
        auto still = kernel_process::is_process_still_active(*process, listed.pid);
        if (!still) return still.failure();
        if (*still) return fail("TerminateProcess owned-stop failed pid=" + pid);
    }
    const std::uint32_t waited = winproc::wait_for_single_object(*process, kOwnedStopWaitMs);
    if (waited != winproc::kWaitObject0) {
        return fail("owned-stop exit unconfirmed pid=" + pid + " wait_status=" + std::to_string(waited));
    }
    return {};
}

}  // namespace

Result<void> owned_stop_core_process(const std::optional<platform::Path>& installation_dir,
                                     const CoreInventory& inventory) {
    auto listed = inventory(installation_dir);
    if (!listed) return listed.failure();
    for (const ManagedCoreProcess& process : *listed) {
        if (auto stopped = stop_one(process); !stopped) return stopped;
    }
    // The list is read anew because a kernel may have started while the earlier ones were being
    // stopped.
    auto left = inventory(installation_dir);
    if (!left) return left.failure();
    if (!left->empty()) return fail("owned current or legacy core exit unconfirmed");
    return {};
}

}  // namespace pyrrox::kernel_launch
