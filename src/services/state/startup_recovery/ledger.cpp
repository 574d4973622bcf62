#include "services/state/startup_recovery/ledger.h"

#include "foundation/atomic_file.h"
#include "foundation/record_file.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "vocabulary/utf16.h"

namespace pyrrox::startup_recovery {

std::string_view status_message_name(StartupRecoveryStatus status) {
    switch (status) {
        case StartupRecoveryStatus::NotStarted: return "NotStarted";
        case StartupRecoveryStatus::Clean: return "Clean";
        case StartupRecoveryStatus::Limited: return "Limited";
        case StartupRecoveryStatus::Residue: return "Residue";
    }
    return "NotStarted";
}

const json::RecordSchema<StartupRecoveryLedger>& StartupRecoveryLedger::schema() {
    using S = StartupRecoveryLedger;
    using json::field;
    namespace kind = json::kind;
    constexpr auto D = json::Absence::Default;
    static const auto& s = *new json::RecordSchema<S>("StartupRecoveryLedger", {
        field<&S::schema_version, kind::U32>("schemaVersion", D),
        field<&S::recovery_revision, kind::U64>("recoveryRevision", D),
        field<&S::attempt_count, kind::U32>("attemptCount", D),
        field<&S::last_attempt_at_ms, kind::I64>("lastAttemptAtMs", D),
        field<&S::next_retry_at_ms, kind::I64>("nextRetryAtMs", D),
        field<&S::auto_attempt_count, kind::U32>("autoAttemptCount", D),
        field<&S::auto_next_retry_at_ms, kind::I64>("autoNextRetryAtMs", D),
        field<&S::startup_recovery_required, kind::Bool>("startupRecoveryRequired", D),
        field<&S::baseline_verified, kind::Bool>("baselineVerified", D),
        field<&S::baseline_failure_reason, kind::OptText>("baselineFailureReason", D),
        field<&S::last_status, kind::Optional<kind::Enum<StartupRecoveryStatus>>>("lastStatus", D),
        field<&S::last_error, kind::OptText>("lastError", D),
        field<&S::updated_at, kind::Text>("updatedAt", D),
    });
    return s;
}

Result<StartupRecoveryLedger> parse_startup_recovery_ledger_text(std::string_view text) {
    auto ledger = StartupRecoveryLedger::deserialize(text);
    if (!ledger) return ledger.failure();
    if (ledger->schema_version == 0) ledger->schema_version = 1;
    return ledger;
}

std::string startup_recovery_ledger_text(const StartupRecoveryLedger& ledger) {
    return ledger.serialize_pretty() + "\n";
}

Result<StartupRecoveryLedger> parse_startup_recovery_ledger() {
    auto path = startup_recovery_ledger_path();
    if (!path) return path.failure();
    auto bytes = record_file::read_file_capped(*path, kLedgerMaxBytes);
    if (!bytes) return bytes.failure();
    if (!*bytes) return StartupRecoveryLedger{};
    if (!utf16::is_valid_utf8(**bytes)) return fail("stream did not contain valid UTF-8");
    return parse_startup_recovery_ledger_text(**bytes);
}

Result<void> write_startup_recovery_ledger(const StartupRecoveryLedger& ledger) {
    auto path = startup_recovery_ledger_path();
    if (!path) return path.failure();
    return write_file_atomically(*path, startup_recovery_ledger_text(ledger));
}

PoisonableMutex& startup_recovery_ledger_mutex() {
    static PoisonableMutex mutex;
    return mutex;
}

Result<void> with_startup_recovery_ledger(const std::function<Result<void>()>& work, Clock& clock, Sleeper& sleeper) {
    // Declared in the order taken, so they are released in reverse.
    auto coordinator = acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    auto ledger_mutex = startup_recovery_ledger_mutex().lock();
    if (!ledger_mutex) return fail(kLedgerLockFailed);
    auto path = startup_recovery_ledger_path();
    if (!path) return path.failure();
    auto file_lock = lock_startup_recovery(path->parent_path() / "startup-recovery.lock", clock, sleeper);
    if (!file_lock) return file_lock.failure();
    return work();
}

Result<StartupRecoveryLedger> update_startup_recovery_ledger(
    const std::function<Result<void>(StartupRecoveryLedger&)>& change, Clock& clock, Sleeper& sleeper) {
    StartupRecoveryLedger written;
    auto done = with_startup_recovery_ledger(
        [&]() -> Result<void> {
            auto ledger = parse_startup_recovery_ledger();
            if (!ledger) return ledger.failure();
            if (auto changed = change(*ledger); !changed) return changed;
            if (auto saved = write_startup_recovery_ledger(*ledger); !saved) return saved;
            written = std::move(ledger).value();
            return success();
        },
        clock, sleeper);
    if (!done) return done.failure();
    return written;
}

}  // namespace pyrrox::startup_recovery
