/*
 * Turns progress records into normalised evidence, keeps one for reports and passes it on to the
 * observer. `record` stores a copy under the mutex, and `maintenance_evidence` copies it out under
 * the same mutex. The free functions at the end work on one process-wide instance, so an installed
 * normaliser applies to later records, while evidence already kept is not normalised again.
 */
#include "services/cache_clear/progress/cache_clear_evidence.h"

#include "foundation/json/enumeration.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recording/redaction/json_secret_redaction.h"

namespace pyrrox::cache_clear_progress {
namespace {

// A record that is absent and one that fails to serialise both become null, so one bad part does
// not lose the whole evidence object.
template <class R>
json::Value record_or_null(const std::optional<R>& record) {
    if (!record) return nullptr;
    auto value = record->to_value();
    return value ? std::move(value).value() : json::Value(nullptr);
}

}  // namespace

json::Value redact_evidence_secrets(const json::Value& evidence) {
    return diagnostic_redaction::redact_json_secrets(evidence);
}

// The same id gives the same key, so the evidence of one operation can be matched without showing
// the id.
std::string cache_clear_operation_key(std::string_view operation_id) { return "op-" + sha256_hex(operation_id); }

json::Value cache_clear_evidence_object(const CacheClearProgress& progress, std::string observed_at,
                                        std::uint32_t pid) {
    json::Value evidence = json::Value::object();
    evidence["cacheDeferred"] = progress.cache_deferred;
    evidence["canRetry"] = progress.can_retry;
    evidence["clearProgramRouting"] = progress.clear_program_routing;
    evidence["errorCode"] = json::or_null(progress.error_code);
    evidence["generation"] = progress.generation;
    evidence["loginCleared"] = progress.auth_cleared;
    evidence["loginResetStarted"] = progress.auth_reset_started;
    evidence["observedAt"] = std::move(observed_at);
    evidence["operationKey"] = cache_clear_operation_key(progress.operation_id);
    evidence["phase"] = std::string(json::enum_name(progress.phase));
    evidence["pid"] = pid;
    evidence["programRoutingCleared"] = progress.program_routing_cleared;
    evidence["programRoutingResetStarted"] = progress.program_routing_reset_started;
    evidence["purge"] = record_or_null(progress.purge);
    evidence["recoveryFailure"] = record_or_null(progress.recovery_failure);
    evidence["revision"] = progress.revision;
    evidence["source"] = std::string(json::enum_name(progress.source));
    evidence["workerActive"] = progress.worker_active;
    return evidence;
}

void CacheClearEvidence::record(const CacheClearProgress& progress) {
    json::Value evidence = cache_clear_evidence_object(
        progress, timestamp::format_rfc3339_utc(clock_.wall_now()), platform::current_process_id());
    // Runs before the lock is taken, so a slow normaliser does not hold up a report. Both the kept
    // copy and the offered object come from this result.
    evidence = normalize_.load()(evidence);
    {
        std::lock_guard lock(mutex_);
        // The generation decides first, because a new operation starts again at revision 1. With
        // (2, 5) kept, (3, 1) and (2, 5) replace it, while (2, 4) arriving late does not.
        const bool newer = !latest_ || progress.generation > latest_->generation ||
                           (progress.generation == latest_->generation && progress.revision >= latest_->revision);
        if (newer) latest_ = Latest{evidence, progress.generation, progress.revision};
    }
    // The evidence can be moved here because the kept one is a copy, and the mutex is already
    // released.
    if (!observer_.offer_evidence(std::move(evidence))) dropped_.fetch_add(1);
}

json::Value CacheClearEvidence::maintenance_evidence() const {
    json::Value latest = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (latest_) latest = latest_->evidence;
    }
    // The summary is built outside the lock, so the drop count may already include a record newer
    // than `latest`, which is null until something was recorded.
    json::Value summary = json::Value::object();
    summary["drainIncomplete"] = observer_.drain_incomplete();
    summary["droppedEvents"] = dropped_.load();
    summary["latest"] = std::move(latest);
    summary["scope"] = std::string(kMaintenanceEvidenceScope);
    summary["status"] = std::string(kMaintenanceEvidenceStatus);
    return summary;
}

CacheClearEvidence& cache_clear_evidence() {
    // Allocated and never destroyed, so detached threads can still record while the process exits.
    static auto& evidence = *new CacheClearEvidence(cache_diagnostic_observer(), system_clock());
    return evidence;
}

void install_cache_clear_evidence_normalizer(EvidenceNormalizer normalize) {
    cache_clear_evidence().set_normalizer(normalize);
}

void record_cache_clear_evidence(const CacheClearProgress& progress) { cache_clear_evidence().record(progress); }

json::Value build_cache_clear_maintenance_evidence() { return cache_clear_evidence().maintenance_evidence(); }

}  // namespace pyrrox::cache_clear_progress
