#include "services/diagnostics/runtime_snapshot/hot_status.h"

#include <exception>
#include <string>

#include "services/program_routing/rules/hot_status.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "services/program_routing/observer/routing_observer.h"

namespace pyrrox::runtime_snapshot {

namespace {

json::Value hot_status_limited(std::string error) {
    return json::Value{{"status", "limited"}, {"error", std::move(error)}};
}

json::Value hot_status_object(const program_routing::ProgramRulesStatus& s,
                              const runtime_state::PersistedRuntimeState& state) {
    json::Value o = json::Value::object();
    const bool confirmed = s.receipt && !s.error && s.available && s.content_ready;
    o["status"] = confirmed ? "confirmed" : "limited";
    o["phase"] = s.phase;
    o["intentRevision"] = state.intent_revision;
    o["acceptedSavedRevision"] = s.accepted.source_saved_revision;
    o["lastWholeSavedRevision"] = json::or_null(s.last_whole_saved_revision);
    o["contentHash"] = json::or_null(s.content_hash);
    o["contentReady"] = s.content_ready;
    o["partial"] = s.partial;
    o["stage"] = json::or_null(s.stage);
    o["queuedSavedRevision"] = json::or_null(s.queued_revision);
    o["desiredEnabled"] = s.desired_enabled;
    o["confirmedEnabled"] = json::or_null(s.confirmed_enabled);
    o["modeRevision"] = s.mode_revision;
    o["confirmedModeRevision"] = s.confirmed_mode_revision;
    o["cleanupPending"] = s.cleanup_pending;
    o["cleanupState"] = s.cleanup_state;
    o["error"] = json::or_null(s.error);
    o["modeError"] = json::or_null(s.mode_error);
    o["contentError"] = json::or_null(s.content_error);
    o["evidence"] = "conditional-etag+same-core-mode-readback";
    auto owner = routing_observer::read_last_owner_observation();
    o["apiOwnerObservation"] = owner ? std::move(*owner) : json::Value(nullptr);
    const std::uint64_t generation =
        program_routing::routing_observer_state().report_scope_generation.load(std::memory_order_relaxed);
    o["controlObservations"] =
        routing_observer::attribute_observation_report(program_routing::routing_observation_queue_published(), generation);
    if (s.rule_rebuild) {
        const program_routing::RuleRebuildProgress& r = *s.rule_rebuild;
        o["ruleRebuild"] = json::Value{{"phase", r.phase},       {"targetRevision", r.target_revision},
                                       {"matched", r.matched},   {"remaining", r.remaining},
                                       {"closed", r.closed},     {"skipped", r.skipped},
                                       {"error", json::or_null(r.error)}};
    } else {
        o["ruleRebuild"] = nullptr;
    }
    return o;
}

}  // namespace

json::Value build_hot_status(const runtime_state::PersistedRuntimeState& state, Clock& clock, Sleeper& sleeper) {
    try {
        auto status = program_routing::build_program_rules_status(state, clock, sleeper);
        if (!status) return hot_status_limited(status.error());
        if (!*status) return json::Value{{"status", "unavailable"}, {"evidence", "no-current-hot-publication"}};
        return hot_status_object(**status, state);
    } catch (const std::exception& e) {
        // A fault while shaping the status must not take the snapshot down with it.
        return hot_status_limited(std::string("program routing status failed: ") + e.what());
    }
}

}  // namespace pyrrox::runtime_snapshot
