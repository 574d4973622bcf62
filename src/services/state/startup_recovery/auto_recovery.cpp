#include "services/state/startup_recovery/auto_recovery.h"

#include "foundation/timestamp.h"
#include "services/state/startup_recovery/ledger.h"

namespace pyrrox::startup_recovery {

std::int64_t unix_millis(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Result<void> rearm_auto_recovery(Clock& clock, Sleeper& sleeper) {
    auto written = update_startup_recovery_ledger(
        [&](StartupRecoveryLedger& ledger) -> Result<void> {
            ledger.auto_attempt_count = 0;
            ledger.auto_next_retry_at_ms = 0;
            ledger.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
            return success();
        },
        clock, sleeper);
    if (!written) return written.failure();
    return success();
}

Result<bool> claim_due_auto_recovery(Clock& clock, Sleeper& sleeper) {
    bool claimed = false;
    auto done = with_startup_recovery_ledger(
        [&]() -> Result<void> {
            const auto now = clock.wall_now();
            const std::int64_t now_ms = unix_millis(now);
            auto ledger = parse_startup_recovery_ledger();
            if (!ledger) return ledger.failure();
            if (ledger->auto_attempt_count != 0 || !ledger->baseline_verified ||
                now_ms < ledger->auto_next_retry_at_ms) {
                return success();
            }
            ledger->auto_attempt_count = 1;
            ledger->auto_next_retry_at_ms = now_ms + kAutoRecoveryDelay.count();
            ledger->updated_at = timestamp::format_rfc3339_utc(now);
            if (auto written = write_startup_recovery_ledger(*ledger); !written) return written;
            claimed = true;
            return success();
        },
        clock, sleeper);
    if (!done) return done.failure();
    return claimed;
}

}  // namespace pyrrox::startup_recovery
