/*
 * Compares the state a run found with the state it left, and writes the outcome as one JSON
 * document. The baseline gives the values before, two runtime snapshots give the selected node
 * during and after, and the persisted state read at the end gives the rest. Three predicates judge
 * the connection intent, the session and an error that was there beforehand;
 * `build_node_selection_invariant` combines them with the restoration status into the final
 * verdicts. The persisted state may have failed to load, and the verdicts that need it are then
 * false.
 */
#include "services/diagnostics/one_click/selection_invariant.h"

#include <string>
#include <vector>

#include "foundation/json/enumeration.h"
#include "services/diagnostics/one_click/optional_values.h"
#include "services/diagnostics/one_click/snapshot_skips.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

template <class E>
json::Value name_value(E value) {
    return std::string(json::enum_name(value));
}

// A snapshot's `activeNodeId` when it is a string; anything else counts as absent.
std::optional<std::string> snapshot_node_id(const json::Value& snapshot) {
    const json::Value id = json::member_or_null(snapshot, "activeNodeId");
    return id.is_string() ? std::optional<std::string>(id.get<std::string>()) : std::nullopt;
}

// The runtime snapshot that shows the baseline's error state unchanged.
json::Value expected_error_snapshot(const DiagnosticBaseline& baseline) {
    // The status can be fixed to Error because `preexisting_failure_preserved`, the only caller,
    // has by then checked that the baseline is in that state. The keys must match those of the
    // runtime snapshots this value is compared with.
    return json::Value{{"runtimeStatus", name_value(RuntimeStatus::Error)},
                       {"activeNodeId", json::or_null(baseline.active_node_id)},
                       {"sessionActive", baseline.session_active},
                       {"proxyType", name_value(baseline.proxy_type)},
                       {"proxyMode", name_value(baseline.proxy_mode)},
                       {"killSwitchEnabled", baseline.kill_switch_enabled},
                       {"requestedIpStrategy", name_value(baseline.requested_ip_strategy)},
                       {"effectiveIpStrategy", name_value(baseline.effective_ip_strategy)},
                       {"intentRevision", baseline.intent_revision},
                       {"appliedIntentRevision", baseline.applied_intent_revision},
                       {"failureReason", json::or_null(baseline.failure_reason)},
                       {"desiredRunning", baseline.desired_running},
                       {"settingsRevision", baseline.settings_revision}};
}

}  // namespace

std::optional<bool> connection_intent_preserved(const PersistedRuntimeState* loaded,
                                                const DiagnosticBaseline& baseline) {
    // No answer is different from false: without a loaded state nothing can be compared, and the
    // caller decides how that counts.
    if (!loaded) return std::nullopt;
    // The settings revision may move forward, since settings can be saved while the run is under
    // way: with a baseline of 7, a loaded 9 passes and a 6 fails. The other fields must be equal.
    // The effective IP strategy, the intent revisions and the runtime status are not compared
    // here.
    return loaded->active_node_id == baseline.active_node_id && loaded->desired_running == baseline.desired_running &&
           loaded->proxy_type == baseline.proxy_type && loaded->proxy_mode == baseline.proxy_mode &&
           loaded->kill_switch_enabled == baseline.kill_switch_enabled &&
           loaded->requested_ip_strategy == baseline.requested_ip_strategy &&
           loaded->settings_revision >= baseline.settings_revision;
}

std::optional<bool> session_expectation_met(const PersistedRuntimeState* loaded, bool session_active_before,
                                            bool desired_running_before) {
    if (!loaded) return std::nullopt;
    // A session that was up must be up again and still wanted. Degraded is accepted beside
    // Connected, so a session that came back with reduced health still meets the expectation.
    if (session_active_before) {
        return loaded->desired_running && loaded->session_active &&
               (loaded->runtime_status == RuntimeStatus::Connected || loaded->runtime_status == RuntimeStatus::Degraded);
    }
    // A connection was wanted but no session was up, so only the wish has to survive; neither the
    // session flag nor the runtime status is looked at.
    if (desired_running_before) return loaded->desired_running;
    // Nothing was up or wanted, so the end state must be fully Off. A runtime in Error fails here
    // even if it was in Error before the run; `preexisting_failure_preserved` covers that case
    // separately.
    return !loaded->desired_running && !loaded->session_active && loaded->runtime_status == RuntimeStatus::Off;
}

bool preexisting_failure_preserved(const PersistedRuntimeState& loaded, const DiagnosticBaseline& baseline,
                                   const json::Value& before_runtime, const json::Value& after_runtime,
                                   const json::Value& final_runtime) {
    // Both ends must be in Error. A failure that the run cleared, or one that appeared during it,
    // is not a preserved one.
    if (baseline.runtime_status != RuntimeStatus::Error || loaded.runtime_status != RuntimeStatus::Error) return false;
    // Stricter than `connection_intent_preserved`: revisions must be equal, not merely no older.
    // With a settings revision of 7 before and 9 after, the intent counts as preserved but the
    // failure does not.
    const bool state_kept =
        loaded.active_node_id == baseline.active_node_id && loaded.failure_reason == baseline.failure_reason &&
        loaded.desired_running == baseline.desired_running && loaded.proxy_type == baseline.proxy_type &&
        loaded.proxy_mode == baseline.proxy_mode && loaded.kill_switch_enabled == baseline.kill_switch_enabled &&
        loaded.requested_ip_strategy == baseline.requested_ip_strategy &&
        loaded.effective_ip_strategy == baseline.effective_ip_strategy &&
        loaded.session_active == baseline.session_active && loaded.settings_revision == baseline.settings_revision &&
        loaded.intent_revision == baseline.intent_revision &&
        loaded.applied_intent_revision == baseline.applied_intent_revision;
    // The persisted state alone is not enough, because it shows only the end. The snapshots from
    // before, after the connect phase and the end are held against the same expected values.
    return state_kept && snapshots_agree_without_error({before_runtime, after_runtime, final_runtime},
                                                       expected_error_snapshot(baseline));
}

json::Value build_node_selection_invariant(const SelectionInvariantInputs& inputs) {
    const DiagnosticBaseline& baseline = inputs.baseline;
    // Points into `inputs`, so it is valid only as long as they are. Null stands for a failed read
    // throughout this function.
    const PersistedRuntimeState* loaded = inputs.loaded ? &inputs.loaded.value() : nullptr;
    // Gives null in place of a value when the read failed, so the "After" keys are present in the
    // document either way.
    const auto after = [&](auto read) -> json::Value { return loaded ? json::Value(read(*loaded)) : json::Value(); };

    const std::optional<std::string> during_id = snapshot_node_id(inputs.after_runtime);
    const std::optional<std::string> after_id = snapshot_node_id(inputs.final_runtime);
    // Both moments must match, so a switch to another node that was later undone still counts as a
    // change. Two absent ids compare equal: if the baseline had no active node, snapshots that
    // name none count as unchanged.
    const bool selection_unchanged = during_id == baseline.active_node_id && after_id == baseline.active_node_id;
    // A state that could not be read counts as not preserved. `finalStateReadError` in the
    // document tells this apart from a real difference.
    const bool intent_preserved = connection_intent_preserved(loaded, baseline).value_or(false);
    const bool session_met =
        session_expectation_met(loaded, baseline.session_active, baseline.desired_running).value_or(false);
    // Either sign is enough. A staged intent counts as a mutation even if no temporary connection
    // came of it.
    const bool mutation = inputs.temporary_connection_used || inputs.owned_intent_revision.has_value();
    const bool revision_kept = loaded && loaded->intent_revision == baseline.intent_revision;
    const json::Value restoration_status = json::member_or_null(inputs.restoration, "status");
    // The order matters: `loaded` is tested before it is dereferenced. A run that staged its own
    // intent cannot claim an untouched failure, and a restoration without a status gives null,
    // which does not equal "unchanged".
    const bool failure_preserved =
        !mutation && selection_unchanged && restoration_status == "unchanged" && loaded &&
        preexisting_failure_preserved(*loaded, baseline, inputs.before_runtime, inputs.after_runtime,
                                      inputs.final_runtime);
    // A run that staged an intent is allowed to end on another intent revision, so the revision is
    // not held against it. Without a mutation it must be the same: a baseline of 4 and a loaded 5
    // means that something else changed the intent, and the result is false.
    const bool runtime_restored = session_met && intent_preserved && selection_unchanged && (mutation || revision_kept);

    // The effective IP strategy and the failure reason count towards `preexistingFailurePreserved`
    // but have no keys of their own here. `restorationStatus` repeats the status inside
    // `restoration`, which is carried whole.
    return json::Value{
        {"selectedNodeIdBefore", json::or_null(baseline.active_node_id)},
        {"selectedNodeIdDuring", json::or_null(during_id)},
        {"selectedNodeIdAfter", json::or_null(after_id)},
        {"sessionActiveBefore", baseline.session_active},
        {"sessionActiveAfter", after([](const PersistedRuntimeState& s) { return s.session_active; })},
        {"desiredRunningBefore", baseline.desired_running},
        {"desiredRunningAfter", after([](const PersistedRuntimeState& s) { return s.desired_running; })},
        {"proxyTypeBefore", name_value(baseline.proxy_type)},
        {"proxyTypeAfter", optional_proxy_type_value(loaded ? std::optional(loaded->proxy_type) : std::nullopt)},
        {"proxyModeBefore", name_value(baseline.proxy_mode)},
        {"proxyModeAfter", optional_proxy_mode_value(loaded ? std::optional(loaded->proxy_mode) : std::nullopt)},
        {"killSwitchEnabledBefore", baseline.kill_switch_enabled},
        {"killSwitchEnabledAfter", after([](const PersistedRuntimeState& s) { return s.kill_switch_enabled; })},
        {"requestedIpStrategyBefore", name_value(baseline.requested_ip_strategy)},
        {"requestedIpStrategyAfter",
         after([](const PersistedRuntimeState& s) { return name_value(s.requested_ip_strategy); })},
        {"settingsRevisionBefore", baseline.settings_revision},
        {"settingsRevisionAfter", after([](const PersistedRuntimeState& s) { return s.settings_revision; })},
        {"runtimeStatusBefore", name_value(baseline.runtime_status)},
        {"runtimeStatusAfter", after([](const PersistedRuntimeState& s) { return name_value(s.runtime_status); })},
        {"intentRevisionBefore", baseline.intent_revision},
        {"appliedIntentRevisionBefore", baseline.applied_intent_revision},
        {"diagnosticOwnedIntentRevision", json::or_null(inputs.owned_intent_revision)},
        {"intentRevisionAfter", after([](const PersistedRuntimeState& s) { return s.intent_revision; })},
        {"appliedIntentRevisionAfter",
         after([](const PersistedRuntimeState& s) { return s.applied_intent_revision; })},
        {"selectionUnchanged", selection_unchanged},
        {"connectionIntentPreserved", intent_preserved},
        {"sessionExpectationMet", session_met},
        {"diagnosticMutationPerformed", mutation},
        {"preexistingFailurePreserved", failure_preserved},
        {"runtimeRestored", runtime_restored},
        {"finalStateReadError", loaded ? json::Value() : json::Value(inputs.loaded.error())},
        {"restorationStatus", restoration_status},
        {"restoration", inputs.restoration},
    };
}

}  // namespace pyrrox::one_click
