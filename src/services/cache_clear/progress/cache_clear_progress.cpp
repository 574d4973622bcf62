/*
 * Ties each member of the progress record to its JSON key, its value kind and its rule for an
 * absent value. The text that serialize() gives, which becomes the event payload, follows this
 * table, so a key or an order changed here changes what the front end receives. A new member stays
 * out of the JSON until it has a row.
 */
#include "services/cache_clear/progress/cache_clear_progress.h"

namespace pyrrox::cache_clear_progress {

const json::RecordSchema<CacheClearProgress>& CacheClearProgress::schema() {
    using S = CacheClearProgress;
    using json::field;
    namespace kind = json::kind;
    // The 15 plain members take this rule and the 4 std::optional ones take kAbsent, so a member
    // that turns optional needs both its kind and its rule changed.
    constexpr auto kRequired = json::Absence::Required;
    constexpr auto kAbsent = json::Absence::Absent;
    // Built once, with concurrent first callers waiting for it, and not freed, so the reference
    // stays valid even while exit handlers run.
    static const auto& s = *new json::RecordSchema<S>(
        "CacheClearProgress",
        {
            field<&S::operation_id, kind::Text>("operationId", kRequired),
            field<&S::generation, kind::U64>("generation", kRequired),
            field<&S::revision, kind::U64>("revision", kRequired),
            field<&S::source, kind::Enum<CacheClearSource>>("source", kRequired),
            field<&S::phase, kind::Enum<CacheClearPhase>>("phase", kRequired),
            field<&S::worker_active, kind::Bool>("workerActive", kRequired),
            field<&S::can_retry, kind::Bool>("canRetry", kRequired),
            field<&S::error_code, kind::OptText>("errorCode", kAbsent),
            field<&S::detail, kind::OptText>("detail", kAbsent),
            field<&S::recovery_failure, kind::Optional<kind::Record<RecoveryFailure>>>("recoveryFailure", kAbsent),
            field<&S::auth_reset_started, kind::Bool>("authResetStarted", kRequired),
            field<&S::auth_cleared, kind::Bool>("authCleared", kRequired),
            field<&S::clear_program_routing, kind::Bool>("clearProgramRouting", kRequired),
            field<&S::program_routing_reset_started, kind::Bool>("programRoutingResetStarted", kRequired),
            field<&S::program_routing_cleared, kind::Bool>("programRoutingCleared", kRequired),
            field<&S::cache_deferred, kind::Bool>("cacheDeferred", kRequired),
            field<&S::purge, kind::Optional<kind::Record<PurgeStatus>>>("purge", kAbsent),
            field<&S::started_at, kind::Text>("startedAt", kRequired),
            field<&S::updated_at, kind::Text>("updatedAt", kRequired),
        },
        json::RecordRules{json::UnknownKeys::Refuse, json::ArrayForm::Exact});
    return s;
}

}  // namespace pyrrox::cache_clear_progress
