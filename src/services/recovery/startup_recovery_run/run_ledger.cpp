/*
 * Keeps the ledger's account of a run from start to end. The start marks recovery as required
 * before any work is done, and only a clean finish takes that mark away, so a run that dies midway
 * still reads as unfinished. The copy returned at the start is the base for either ending: the
 * finished record, or the one reported when that record could not be written. Counters and times
 * saturate rather than overflow.
 */
#include "services/recovery/startup_recovery_run/run_ledger.h"

#include <algorithm>
#include <limits>

#include "foundation/timestamp.h"
#include "services/state/startup_recovery/auto_recovery.h"

namespace pyrrox::startup_recovery_run {

namespace {

using startup_recovery::StartupRecoveryLedger;
using startup_recovery::StartupRecoveryStatus;

template <class T>
T saturating_increment(T value) {
    return value == std::numeric_limits<T>::max() ? value : value + 1;
}

// Overflow needs both numbers to have the same sign, so the sign of `b` alone tells which limit
// was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

StartupRecoveryLedger fallback_ledger() {
    // The record's defaults, counting this run as its first attempt.
    StartupRecoveryLedger ledger;
    // With a count of 1, a run that does not end clean gets the first retry delay.
    ledger.attempt_count = 1;
    return ledger;
}

}  // namespace

// Counts 0 and 1 give the first delay, 2 the second, 3 and above the third. Zero is tested first
// because the unsigned subtraction would wrap and pick the last delay.
std::int64_t retry_backoff_ms(std::uint32_t attempt_count) {
    const std::uint32_t index = std::min<std::uint32_t>(attempt_count == 0 ? 0 : attempt_count - 1, 2);
    return kRetryBackoffMs[index];
}

StartupRecoveryLedger start_recovery_ledger(std::vector<std::string>& errors, const StartupRecoveryServices& services) {
    // Read once, before any wait for the ledger, so `last_attempt_at_ms` and `updated_at` name the
    // same moment.
    const auto now = services.clock->wall_now();
    // Changes the stored record in place: `next_retry_at_ms` and `auto_attempt_count` are not
    // touched and carry over from earlier runs.
    auto written = services.update_ledger([&](StartupRecoveryLedger& ledger) -> Result<void> {
        ledger.schema_version = 1;
        ledger.recovery_revision = saturating_increment(ledger.recovery_revision);
        ledger.attempt_count = saturating_increment(ledger.attempt_count);
        ledger.last_attempt_at_ms = startup_recovery::unix_millis(now);
        ledger.startup_recovery_required = true;
        ledger.baseline_verified = false;
        ledger.baseline_failure_reason.reset();
        ledger.last_status.reset();
        ledger.last_error.reset();
        ledger.updated_at = timestamp::format_rfc3339_utc(now);
        return success();
    });
    if (!written) {
        errors.push_back(std::string(kLedgerStartLabel) + ": " + written.error());
        return fallback_ledger();
    }
    return std::move(written).value();
}

// Works on its own copy, so the caller's start record stays intact for `unwritten_finish_ledger`.
StartupRecoveryLedger finished_ledger(StartupRecoveryLedger copy, StartupRecoveryStatus status,
                                      const std::optional<std::string>& failure_reason, std::int64_t now_ms,
                                      const std::string& now_text) {
    copy.last_status = status;
    copy.last_error = failure_reason;
    if (status == StartupRecoveryStatus::Clean) {
        copy.baseline_verified = true;
        copy.startup_recovery_required = false;
        copy.baseline_failure_reason.reset();
        // The next start raises this to 1, so a failure after a clean run begins again at the
        // shortest index of the delay table.
        copy.attempt_count = 0;
        copy.next_retry_at_ms = 0;
    } else {
        copy.baseline_verified = false;
        copy.startup_recovery_required = true;
        copy.baseline_failure_reason = failure_reason;
        copy.next_retry_at_ms = saturating_add(now_ms, retry_backoff_ms(copy.attempt_count));
    }
    copy.updated_at = now_text;
    return copy;
}

// Takes the start record, not the finished one, so the attempt count and retry time stay as they
// were when the run began. The result is only returned, not stored.
StartupRecoveryLedger unwritten_finish_ledger(StartupRecoveryLedger copy, const std::string& failure) {
    copy.startup_recovery_required = true;
    copy.baseline_verified = false;
    copy.baseline_failure_reason = failure;
    copy.last_error = failure;
    return copy;
}

}  // namespace pyrrox::startup_recovery_run
