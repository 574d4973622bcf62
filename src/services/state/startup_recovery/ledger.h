// The startup recovery ledger: the small record startup recovery keeps between
// processes in startup-recovery.json beside the coordinator's lock. It lies in
// the user's data folder and elevated processes read it, so it is read with a
// size cap and refused whole on any fault.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "foundation/poisonable_mutex.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery {

// How the last finished run ended.
enum class StartupRecoveryStatus { NotStarted, Clean, Limited, Residue };

// "NotStarted", "Clean", "Limited", "Residue": the names messages use.
std::string_view status_message_name(StartupRecoveryStatus status);

}  // namespace pyrrox::startup_recovery

namespace pyrrox::json {
template <>
struct EnumInfo<startup_recovery::StartupRecoveryStatus> {
    static constexpr std::array<std::string_view, 4> names{"notStarted", "clean", "limited", "residue"};
};
}  // namespace pyrrox::json

namespace pyrrox::startup_recovery {

inline constexpr std::uint64_t kLedgerMaxBytes = 1024 * 1024;
inline constexpr const char* kLedgerLockFailed = "failed to lock startup recovery ledger";

struct StartupRecoveryLedger : json::RecordForms<StartupRecoveryLedger> {
    std::uint32_t schema_version = 1;  // a stored 0 reads as 1; larger versions are kept as read
    std::uint64_t recovery_revision = 0;
    std::uint32_t attempt_count = 0;
    std::int64_t last_attempt_at_ms = 0;
    std::int64_t next_retry_at_ms = 0;
    std::uint32_t auto_attempt_count = 0;
    std::int64_t auto_next_retry_at_ms = 0;
    bool startup_recovery_required = false;
    bool baseline_verified = false;
    std::optional<std::string> baseline_failure_reason;
    std::optional<StartupRecoveryStatus> last_status;
    std::optional<std::string> last_error;
    std::string updated_at;  // RFC 3339 UTC, "+00:00"; empty until first written

    bool operator==(const StartupRecoveryLedger&) const = default;
    static const json::RecordSchema<StartupRecoveryLedger>& schema();
};

// The ledger from its text: one object (or the 13 values as an array), no
// duplicate key, nothing after it; a stored version 0 becomes 1.
Result<StartupRecoveryLedger> parse_startup_recovery_ledger_text(std::string_view text);
// The file's text: one key per line, two-space indent, one final line feed.
std::string startup_recovery_ledger_text(const StartupRecoveryLedger& ledger);

// The stored ledger; the default ledger when there is no file. A file above
// 1 MiB, invalid UTF-8 ("stream did not contain valid UTF-8") or any reader
// fault fails the read. Takes no lock: run it inside with_startup_recovery_ledger.
Result<StartupRecoveryLedger> parse_startup_recovery_ledger();
// Replaces the file through the atomic writer; a failure leaves the old file.
Result<void> write_startup_recovery_ledger(const StartupRecoveryLedger& ledger);

// The process-wide ledger mutex; broken once a holder failed while holding it.
PoisonableMutex& startup_recovery_ledger_mutex();

// The only way to touch the ledger: takes (or re-enters) the coordinator, the
// ledger mutex ("failed to lock startup recovery ledger" when broken) and
// startup-recovery.lock, runs `work` (which reads, changes and writes the
// ledger), then releases the three in reverse order.
Result<void> with_startup_recovery_ledger(const std::function<Result<void>()>& work, Clock& clock = system_clock(),
                                          Sleeper& sleeper = real_sleeper());

// The common case: the stored ledger changed by `change` and written back;
// gives the ledger as written. A failing change writes nothing.
Result<StartupRecoveryLedger> update_startup_recovery_ledger(
    const std::function<Result<void>(StartupRecoveryLedger&)>& change, Clock& clock = system_clock(),
    Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::startup_recovery
