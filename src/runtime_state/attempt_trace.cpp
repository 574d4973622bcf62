#include "runtime_state/attempt_trace.h"

#include <array>
#include <utility>

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<RuntimeAttemptEvent>& RuntimeAttemptEvent::schema() {
    using S = RuntimeAttemptEvent;
    static const auto& s = *new json::RecordSchema<S>("RuntimeAttemptEvent", {
        field<&S::at, kind::Text>("at", Absence::Required),
        field<&S::stage, kind::Text>("stage", Absence::Required),
        field<&S::status, kind::Text>("status", Absence::Required),
        field<&S::message, kind::Text>("message", Absence::Required),
        field<&S::details, kind::Optional<kind::JsonValue>>("details", Absence::Default),
    });
    return s;
}

const json::RecordSchema<RuntimeAttemptTrace>& RuntimeAttemptTrace::schema() {
    using S = RuntimeAttemptTrace;
    constexpr Absence D = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>("RuntimeAttemptTrace", {
        field<&S::attempt_id, kind::OptText>("attemptId", D),
        field<&S::operation_id, kind::OptText>("operationId", D),
        field<&S::owner, kind::OptText>("owner", D),
        field<&S::started_at, kind::OptText>("startedAt", D),
        field<&S::finished_at, kind::OptText>("finishedAt", D),
        field<&S::final_status, kind::OptText>("finalStatus", D),
        field<&S::final_error, kind::OptText>("finalError", D),
        field<&S::node_fingerprint, kind::OptText>("nodeFingerprint", D),
        field<&S::start_cause, kind::OptText>("startCause", D),
        field<&S::operation_kind, kind::OptText>("operationKind", D),
        field<&S::intent_revision, kind::Optional<kind::U64>>("intentRevision", D),
        field<&S::applied_intent_revision, kind::Optional<kind::U64>>("appliedIntentRevision", D),
        field<&S::ui_transition_surfaced, kind::Optional<kind::Bool>>("uiTransitionSurfaced", D),
        field<&S::session_preserved_during_recovery, kind::Optional<kind::Bool>>("sessionPreservedDuringRecovery", D),
        field<&S::events, kind::List<kind::Record<RuntimeAttemptEvent>>>("events", D),
    });
    return s;
}

std::optional<std::string> operation_kind_for(const std::string& start_cause) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKinds{{
        {"initial", "connect"},
        {"intent-change", "connect"},
        {"node-switch", "switch"},
        {"network-change", "reconnect"},
        {"process-exit-recovery", "recover-process"},
        {"port-health-recovery", "recover-listeners"},
        {"error-recovery", "recover-error"},
    }};
    for (const auto& [cause, kind] : kKinds) {
        if (cause == start_cause) return std::string(kind);
    }
    return std::nullopt;
}

}  // namespace pyrrox::runtime_state
