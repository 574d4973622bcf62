/*
 * Puts the pre-diagnostic intent back after a run has staged a temporary connection, as long as
 * the intent still belongs to that run. The state is loaded and classified, and an owned intent is
 * rewritten at the revision just read, so a change made between load and write is detected instead
 * of overwritten. One evidence object is filled along the way and returned from each exit, while
 * restored_revision is set on the successful exit alone.
 */
#include "services/diagnostics/one_click/intent_revocation.h"

#include <algorithm>
#include <string>

#include "services/diagnostics/one_click/temporary_connection.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::PersistedRuntimeState;

constexpr const char* kExternalIntentKept =
    "runtime intent changed after diagnostics staged its temporary connection; external intent was preserved";
constexpr const char* kNoLongerOwned = "diagnostic-owned intent no longer matches the staged temporary connection";

// The keys every case carries: the baseline's side and the owned revision.
json::Value evidence_before(const DiagnosticBaseline& baseline, std::uint64_t owned_revision) {
    return json::Value{{"selectedNodeIdBefore", json::or_null(baseline.active_node_id)},
                       {"intentRevisionBefore", baseline.intent_revision},
                       {"diagnosticOwnedIntentRevision", owned_revision}};
}

// The comparison keys after, from a loaded state.
void add_after(json::Value& evidence, const DiagnosticBaseline& baseline, const std::optional<std::string>& node_after,
               bool desired_running_after, bool session_active_after) {
    evidence["selectedNodeIdAfter"] = json::or_null(node_after);
    // Compares optionals, so no node before and no node after counts as unchanged, while a node on
    // one side alone counts as changed.
    evidence["selectionUnchanged"] = node_after == baseline.active_node_id;
    evidence["desiredRunningBefore"] = baseline.desired_running;
    evidence["desiredRunningAfter"] = desired_running_after;
    evidence["sessionActiveBefore"] = baseline.session_active;
    evidence["sessionActiveAfter"] = session_active_after;
}

}  // namespace

IntentRevocation revoke_temporary_connection_intent(const DiagnosticBaseline& baseline, std::uint64_t owned_revision,
                                                    const RevocationSources& sources) {
    // Both fallbacks serve the default load and the default rewrite; a supplied load or rewrite
    // function is not passed them.
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    Sleeper& sleeper = sources.sleeper ? *sources.sleeper : real_sleeper();
    auto load = [&] { return sources.load ? sources.load() : runtime_state_store::load_runtime_state(clock, sleeper); };

    json::Value evidence = evidence_before(baseline, owned_revision);
    auto loaded = load();
    if (!loaded) {
        evidence["status"] = "restore-failed";
        evidence["error"] = loaded.error();
        evidence["selectedNodeIdAfter"] = nullptr;
        // With no state to compare, false here means that sameness could not be shown, not that
        // the selection is known to have moved.
        evidence["selectionUnchanged"] = false;
        evidence["intentRevisionAfter"] = nullptr;
        return {std::nullopt, std::move(evidence)};
    }
    const PersistedRuntimeState& state = *loaded;
    const IntentOwnership ownership = classify_diagnostic_intent_ownership(state, baseline, owned_revision);
    if (ownership != IntentOwnership::Owned) {
        // Any classification other than Owned or ConcurrentChange is reported as restore-failed.
        // Neither case attempts a write, so the after keys describe the intent exactly as it was
        // loaded.
        const bool concurrent = ownership == IntentOwnership::ConcurrentChange;
        evidence["status"] = concurrent ? "concurrent-change" : "restore-failed";
        evidence["error"] = concurrent ? kExternalIntentKept : kNoLongerOwned;
        add_after(evidence, baseline, state.active_node_id, state.desired_running, state.session_active);
        evidence["intentRevisionAfter"] = state.intent_revision;
        return {std::nullopt, std::move(evidence)};
    }

    // The revision just loaded is what the rewrite expects to find. If the load saw 12 and another
    // writer has since moved it to 13, the write is refused as stale and the other change
    // survives.
    const std::uint64_t restore_revision = state.intent_revision;
    // Captures the baseline by reference, which is enough because the change is applied before
    // this function returns.
    runtime_state_store::IntentChange change = [&baseline](runtime_state::RuntimeIntentV2& intent) {
        intent.desired_running = baseline.desired_running;
        intent.active_node_id = baseline.active_node_id;
        intent.proxy_type = baseline.proxy_type;
        intent.proxy_mode = baseline.proxy_mode;
        intent.kill_switch_enabled = baseline.kill_switch_enabled;
        intent.requested_ip_strategy = baseline.requested_ip_strategy;
        // The larger value wins so that the restore cannot move the settings revision backwards: a
        // baseline of 4 over a current 6 leaves 6.
        intent.settings_revision = std::max(intent.settings_revision, baseline.settings_revision);
    };
    auto written = sources.rewrite ? sources.rewrite(restore_revision, change)
                                   : runtime_state_store::rewrite_runtime_intent(restore_revision, change, clock, sleeper);
    evidence["diagnosticRestoreIntentRevision"] = restore_revision;
    if (!written) {
        // A stale revision means another writer got in after the classification, so it gets the
        // same status as a change found at load time. Other write errors are restore-failed.
        const bool stale = runtime_state_store::is_intent_revision_stale(written.failure());
        evidence["status"] = stale ? "concurrent-change" : "restore-failed";
        evidence["error"] = written.error();
        // These after values come from the first load, before the refused write. Only the revision
        // below is read again, and it is null if that second load fails.
        add_after(evidence, baseline, state.active_node_id, state.desired_running, state.session_active);
        auto reloaded = load();
        evidence["intentRevisionAfter"] = reloaded ? json::Value(reloaded->intent_revision) : json::Value(nullptr);
        return {std::nullopt, std::move(evidence)};
    }
    evidence["status"] = "intent-restored";
    // Taken from the intent the rewrite returned, not from the baseline, so the evidence shows
    // what was stored. The rewrite returns an intent and not a whole state, so this case has no
    // sessionActiveAfter key.
    evidence["selectedNodeIdAfter"] = json::or_null(written->active_node_id);
    evidence["selectionUnchanged"] = written->active_node_id == baseline.active_node_id;
    evidence["desiredRunningBefore"] = baseline.desired_running;
    evidence["desiredRunningAfter"] = written->desired_running;
    evidence["sessionActiveBefore"] = baseline.session_active;
    evidence["intentRevisionAfter"] = written->revision;
    return {written->revision, std::move(evidence)};
}

}  // namespace pyrrox::one_click
