/*
 * Answers with the override if one is set, else the executable's parent folder; one mutex guards
 * the override between threads.
 */
#include "services/kernel/kernel_process/installation_dir.h"

#include <mutex>

#include "platform/process.h"

namespace pyrrox::kernel_process {

namespace {

std::mutex override_mutex;
std::optional<platform::Path> override_dir;

}  // namespace

Result<platform::Path> current_installation_dir() {
    {
        std::lock_guard lock(override_mutex);
        // Copied out under the lock, so a concurrent set_installation_dir cannot change the
        // caller's value.
        if (override_dir) return *override_dir;
    }
    auto executable = platform::current_executable_path();
    if (!executable) return executable.failure();
    platform::Path parent = executable->parent_path();
    // A root path is its own parent, so equality also means there is none.
    if (parent.empty() || parent == *executable) return fail("current installation directory unavailable");
    return parent;
}

void set_installation_dir(std::optional<platform::Path> dir) {
    std::lock_guard lock(override_mutex);
    override_dir = std::move(dir);
}

}  // namespace pyrrox::kernel_process
