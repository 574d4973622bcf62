// Where the kernel diagnostic log state lives and how it is read, written and
// locked. Every change is a read, change and write of the whole file under
// the process-wide slot and then the lock file (always in that order), so the
// GUI and the process that launches the kernel never see a half-made state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "platform/files.h"
#include "services/kernel/live_capture/diagnostic_log_state.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_live_capture {

inline constexpr std::string_view kStateFileName = "sing-box-diagnostic-log-state.json";
inline constexpr std::string_view kStateLockFileName = ".sing-box-diagnostic-log-state.lock";

// The lock file is tried at once and then every 10 ms; after 5 s it is given up.
inline constexpr std::chrono::milliseconds kStateLockRetry{10};
inline constexpr std::chrono::milliseconds kStateLockTimeout{5000};

// Any program of the user can write the file and an elevated process reads
// it: a larger one is refused, not read. A capture's launches stay far below.
inline constexpr std::uint64_t kMaxStateFileBytes = 16ULL * 1024 * 1024;

inline constexpr const char* kStateSlotLockFailed = "failed to lock sing-box diagnostic log state";

// A state file that does not read as one state (malformed, not UTF-8) fails
// with this code; one refused unread keeps the refusal's own code (a link or
// no regular file, platform/files.h; too large, Errc::too_large).
inline constexpr ErrorCode kStateFileDamaged("kernel_diagnostic_state_damaged", Errc::invalid_data);
// Whether a read failed on the file itself (damaged, refused, too large),
// not on the folder or a passing error of the system.
bool is_damaged_kernel_diagnostic_state(const Error& failure);
// What a file set aside is named after: "sing-box-diagnostic-log-state.json.damaged",
// then ".damaged-2" and on.
inline constexpr std::string_view kDamagedStateSuffix = ".damaged";

// The process's last copy of the state. A holder that failed while holding it
// breaks it for good (the lock then reports kStateSlotLockFailed).
using KernelDiagnosticStateSlot = GuardedValue<std::optional<KernelDiagnosticLogState>>;
KernelDiagnosticStateSlot& kernel_diagnostic_state_slot();

// The held lock file: its first byte stays locked until this is dropped.
using KernelDiagnosticStateLock = platform::FileLock;

// The lock file's path in a data folder.
platform::Path kernel_diagnostic_state_lock_path(const platform::Path& data_folder);

// Takes the lock file's first byte, waiting at most kStateLockTimeout:
// "open sing-box diagnostic state lock failed (<path>): <error>" or
// "sing-box diagnostic state lock timeout (<path>): <error of the last attempt>".
Result<KernelDiagnosticStateLock> lock_kernel_diagnostic_state(const platform::Path& lock_path,
                                                               Clock& clock = system_clock(),
                                                               Sleeper& sleeper = real_sleeper());

// The state in the kernel data folder; nothing when there is no file (or its
// metadata cannot be read). An unreadable file is an error and stays as it is.
Result<std::optional<KernelDiagnosticLogState>> read_kernel_diagnostic_state();

// A state file that does not read, moved beside itself under a name of its
// own (record_file::set_file_aside; a link is moved itself, never followed),
// under the slot and then the lock file as every change is; the slot emptied,
// for the capture it held is over. Nothing is moved, and nothing given, when
// the file reads by then or is gone. The slot, folder, lock and move failures
// are the result.
Result<std::optional<platform::Path>> set_damaged_kernel_diagnostic_state_aside(Clock& clock = system_clock(),
                                                                               Sleeper& sleeper = real_sleeper());

// Replaces the file through the atomic writer. Checks nothing: the caller
// holds the slot and the lock.
Result<void> write_kernel_diagnostic_state(const KernelDiagnosticLogState& state);

}  // namespace pyrrox::kernel_live_capture
