#include "services/kernel/live_capture/diagnostic_state_store.h"

#include <string>

#include "foundation/atomic_file.h"
#include "foundation/deadline_lock.h"
#include "foundation/record_file.h"
#include "services/state/startup_recovery/data_dir.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kernel_live_capture {

KernelDiagnosticStateSlot& kernel_diagnostic_state_slot() {
    static KernelDiagnosticStateSlot slot;
    return slot;
}

platform::Path kernel_diagnostic_state_lock_path(const platform::Path& data_folder) {
    return data_folder / kStateLockFileName;
}

Result<KernelDiagnosticStateLock> lock_kernel_diagnostic_state(const platform::Path& lock_path, Clock& clock,
                                                               Sleeper& sleeper) {
    auto held = wait_for_lock_file(lock_path, kStateLockRetry, kStateLockTimeout, clock, sleeper);
    if (held) return std::move(held).value();
    const LockWaitFailure& failure = held.failure();
    const std::string what = failure.kind == LockWaitFailure::Kind::Open
                                 ? "open sing-box diagnostic state lock failed ("
                                 : "sing-box diagnostic state lock timeout (";
    const ErrorCode code = failure.kind == LockWaitFailure::Kind::Open ? failure.system.code : ErrorCode(Errc::timeout);
    return fail(code, what + lock_path.string() + "): " + failure.system.message,
                failure.system.os_code);
}

Result<std::optional<KernelDiagnosticLogState>> read_kernel_diagnostic_state() {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    const platform::Path path = *folder / kStateFileName;
    if (!platform::file_metadata(path)) return std::optional<KernelDiagnosticLogState>{};
    auto bytes = record_file::read_file_capped(path, kMaxStateFileBytes);
    if (!bytes) return bytes.failure();
    // Gone between the look and the read: as absent as before the look.
    if (!*bytes) return std::optional<KernelDiagnosticLogState>{};
    if (!utf16::is_valid_utf8(**bytes)) return fail(kStateFileDamaged, "stream did not contain valid UTF-8");
    auto state = parse_kernel_diagnostic_state(**bytes);
    if (!state) return fail(kStateFileDamaged, state.error());
    return std::optional<KernelDiagnosticLogState>{std::move(state).value()};
}

bool is_damaged_kernel_diagnostic_state(const Error& failure) {
    return failure.code == kStateFileDamaged || failure.code.common() == Errc::too_large ||
           platform::is_refused_file(failure);
}

Result<std::optional<platform::Path>> set_damaged_kernel_diagnostic_state_aside(Clock& clock, Sleeper& sleeper) {
    auto slot = kernel_diagnostic_state_slot().lock();
    if (!slot) return fail(kStateSlotLockFailed);
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    // Declared after the slot's guard, so it is released first.
    auto lock = lock_kernel_diagnostic_state(kernel_diagnostic_state_lock_path(*folder), clock, sleeper);
    if (!lock) return lock.failure();
    auto read = read_kernel_diagnostic_state();
    if (read || !is_damaged_kernel_diagnostic_state(read.failure())) return std::optional<platform::Path>{};
    auto aside = record_file::set_file_aside(*folder / kStateFileName, kDamagedStateSuffix,
                                             "damaged sing-box diagnostic log state");
    if (!aside) return aside.failure();
    (*slot)->reset();
    return std::optional<platform::Path>{std::move(aside).value()};
}

Result<void> write_kernel_diagnostic_state(const KernelDiagnosticLogState& state) {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    return write_file_atomically(*folder / kStateFileName, kernel_diagnostic_state_text(state));
}

}  // namespace pyrrox::kernel_live_capture
