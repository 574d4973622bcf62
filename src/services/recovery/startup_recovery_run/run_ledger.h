// The run's two marks in the ledger: at its start, a run in progress (recovery
// still required); at its end, what it found, with the attempt counter and the
// next retry time by the back-off table. The end starts from the copy the start
// wrote and never reads the file again: within the coordinator no other ledger
// writer runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/state/startup_recovery/ledger.h"
#include "services/recovery/startup_recovery_run/recovery_services.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery_run {

inline constexpr const char* kLedgerStartLabel = "recovery-ledger-start";
inline constexpr const char* kLedgerFinishLabel = "recovery-ledger-finish";

// The wait before the next run after an unclean one, by how many runs in a
// row were unclean: one, two, three or more.
inline constexpr std::array<std::int64_t, 3> kRetryBackoffMs{1000, 5000, 30000};
std::int64_t retry_backoff_ms(std::uint32_t attempt_count);

// Marks the start and gives the ledger as written. When the ledger cannot be
// read or written, appends "recovery-ledger-start: <error>" and gives the
// fallback copy (revision 0, attempt 1), leaving the file for the end to
// replace.
startup_recovery::StartupRecoveryLedger start_recovery_ledger(std::vector<std::string>& errors,
                                                              const StartupRecoveryServices& services);

// The ledger the run ends with, from the start's copy: a clean run clears the
// counter and the retry time; any other outcome keeps the counter and sets the
// next retry time now + the back-off (saturating). `now_ms` counts from the
// Unix epoch; `now_text` is the same instant in RFC 3339.
startup_recovery::StartupRecoveryLedger finished_ledger(startup_recovery::StartupRecoveryLedger copy,
                                                        startup_recovery::StartupRecoveryStatus status,
                                                        const std::optional<std::string>& failure_reason,
                                                        std::int64_t now_ms, const std::string& now_text);

// The start's copy as the report shows it when the end could not be written.
startup_recovery::StartupRecoveryLedger unwritten_finish_ledger(startup_recovery::StartupRecoveryLedger copy,
                                                                const std::string& failure);

}  // namespace pyrrox::startup_recovery_run
