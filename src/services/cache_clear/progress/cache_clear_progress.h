// The in-memory record the front end follows a cache clear by, and the
// failure value of the operation and of each of its steps. The record is
// written as compact JSON with its 19 keys in table order, every key every
// time (null for an absent value): one text serves the event
// "cache-clear-progress" and the command `get_cache_clear_status`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_progress {

using cache_clear::CacheClearPhase;
using cache_clear::CacheClearSource;
using cache_clear::PurgeStatus;
using cache_clear::RecoveryFailure;

// The short codes and details the stage deadlines give.
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kRestartIncomplete = "restart_incomplete";
inline constexpr std::string_view kStageDeadlineExceeded = "cache clear stage deadline exceeded";
inline constexpr std::string_view kStageAlreadyExpired = "cache clear stage already expired";

struct CacheClearProgress : json::RecordForms<CacheClearProgress> {
    std::string operation_id;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    CacheClearSource source = CacheClearSource::Settings;
    CacheClearPhase phase = CacheClearPhase::Preparing;
    bool worker_active = false;
    bool can_retry = false;
    std::optional<std::string> error_code;
    std::optional<std::string> detail;  // proxy links already redacted
    std::optional<RecoveryFailure> recovery_failure;
    bool auth_reset_started = false;
    bool auth_cleared = false;
    bool clear_program_routing = false;
    bool program_routing_reset_started = false;
    bool program_routing_cleared = false;
    bool cache_deferred = false;
    std::optional<PurgeStatus> purge;
    std::string started_at;
    std::string updated_at;

    bool operator==(const CacheClearProgress&) const = default;
    static const json::RecordSchema<CacheClearProgress>& schema();
};

// Why an operation or one of its steps failed: the short code the front end
// shows, the step's own text, and the network recovery's failure when there
// was one.
struct CacheClearOperationError {
    std::string code;
    std::string detail;
    std::optional<RecoveryFailure> recovery_failure;

    bool operator==(const CacheClearOperationError&) const = default;
};

template <class T>
using CacheClearResult = Result<T, CacheClearOperationError>;
// Success, or the operation's failure.
using CacheClearOutcome = CacheClearResult<void>;

inline CacheClearOperationError cache_clear_error(std::string_view code, std::string detail) {
    return CacheClearOperationError{std::string(code), std::move(detail), std::nullopt};
}

}  // namespace pyrrox::cache_clear_progress
