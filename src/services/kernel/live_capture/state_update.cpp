#include "services/kernel/live_capture/state_update.h"

#include <mutex>
#include <utility>

#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::kernel_live_capture {

Result<void> update_kernel_diagnostic_state(std::string_view lock_error, const StateWork& work, Clock& clock,
                                            Sleeper& sleeper) {
    auto slot = kernel_diagnostic_state_slot().lock();
    if (!slot) return fail(std::string(lock_error));
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    // Declared after the slot's guard, so it is released first.
    auto lock = lock_kernel_diagnostic_state(kernel_diagnostic_state_lock_path(*folder), clock, sleeper);
    if (!lock) return lock.failure();
    auto read = read_kernel_diagnostic_state();
    if (!read) return read.failure();
    std::optional<KernelDiagnosticLogState>& copy = **slot;
    auto update = work(std::move(*read), copy);
    if (!update) return update.failure();
    if (update->write) {
        if (auto written = write_kernel_diagnostic_state(*update->write); !written) return written.failure();
        if (!update->empty_slot) copy = std::move(update->write);
    }
    if (update->empty_slot) copy.reset();
    return success();
}

Result<std::string> process_instance_id(const uuid::RandomSource& source) {
    static std::mutex mutex;
    static std::optional<std::string> id;
    std::lock_guard guard(mutex);
    if (!id) {
        auto made = uuid::random_v4(source);
        if (!made) return made.failure();
        id = uuid::to_canonical_text(*made);
    }
    return *id;
}

}  // namespace pyrrox::kernel_live_capture
