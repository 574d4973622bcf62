// The current startup recovery report for every reader in the process: this
// process's own report, or a newer one another process of the program wrote
// to the shared file since.
#pragma once

#include <cstdint>

#include "services/recovery/recovery_records/startup_report.h"

namespace pyrrox::startup_recovery_run {

// The file lies in the user-writable data folder and elevated processes read
// it: a larger file counts as unreadable.
inline constexpr std::uint64_t kReportFileMaxBytes = 16 * 1024 * 1024;

// Never fails. The not-started report when the slot is broken; the slot's copy
// while it is the not-started one (a file left by an earlier start is not
// read) or when the file does not read as one report followed only by white
// space. Otherwise the newer of the two: the higher `recoveryRevision`, then
// the byte-wise greater `finishedAt`; the slot's copy on a tie. The slot
// itself is never changed.
recovery_records::StartupRecoveryReport load_startup_recovery_report();

}  // namespace pyrrox::startup_recovery_run
