// The cache clear's evidence for diagnostics. Every published record becomes
// an evidence object without the operation's id (its key is "op-" and the
// SHA-256 of the id); the newest by (`generation`, `revision`) is kept for
// reports, and every object, newest or not, is offered to the cache
// maintenance observer, a lost offer only counted. Reports put the summary of
// `build_cache_clear_maintenance_evidence` under "cacheClear".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/progress/cache_diagnostic_observer.h"

namespace pyrrox::cache_clear_progress {

inline constexpr std::string_view kMaintenanceEvidenceScope =
    "current GUI; startup republishes durable maintenance result";
inline constexpr std::string_view kMaintenanceEvidenceStatus = "collected";

// "op-" and the 64 lowercase hex digits of the SHA-256 of the id's bytes.
std::string cache_clear_operation_key(std::string_view operation_id);

// The 18 sorted keys of one record's evidence, before redaction.
json::Value cache_clear_evidence_object(const CacheClearProgress& progress, std::string observed_at,
                                        std::uint32_t pid);

// What every evidence object passes before it is kept or offered: the
// diagnostic reports' value normaliser. It lives in the diagnostics family,
// above this one, so the GUI's start hands it over; until then the secret
// redaction stands in, and nothing leaves unredacted.
using EvidenceNormalizer = json::Value (*)(const json::Value&);
json::Value redact_evidence_secrets(const json::Value& evidence);

class CacheClearEvidence {
public:
    CacheClearEvidence(CacheDiagnosticObserver& observer, const Clock& clock,
                       EvidenceNormalizer normalize = &redact_evidence_secrets)
        : observer_(observer), clock_(clock), normalize_(normalize) {}

    void set_normalizer(EvidenceNormalizer normalize) { normalize_.store(normalize); }

    // Builds the evidence now, normalises it, keeps it when it is the newest (an
    // equal pair replaces) and offers it to the observer. Never fails or waits.
    void record(const CacheClearProgress& progress);
    // {drainIncomplete, droppedEvents, latest, scope, status}.
    json::Value maintenance_evidence() const;

private:
    struct Latest {
        json::Value evidence;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
    };
    CacheDiagnosticObserver& observer_;
    const Clock& clock_;
    std::atomic<EvidenceNormalizer> normalize_;
    mutable std::mutex mutex_;
    std::optional<Latest> latest_;
    std::atomic<std::uint64_t> dropped_{0};
};

// The process's, over the process's observer.
CacheClearEvidence& cache_clear_evidence();
// The GUI's start: the process's evidence takes the reports' normaliser.
void install_cache_clear_evidence_normalizer(EvidenceNormalizer normalize);
void record_cache_clear_evidence(const CacheClearProgress& progress);
json::Value build_cache_clear_maintenance_evidence();

}  // namespace pyrrox::cache_clear_progress
