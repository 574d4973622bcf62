/*
 * Turns a copied view plus a request into the next persisted intent, commits it together with the
 * sealed node context, and shows the outcome in the shared view. A staging loads the persisted
 * state without holding the commit's locks, edits it in memory and passes it to the commit, which
 * compares revisions under those locks, so a change made in between is refused and not
 * overwritten. Publishing comes after the commit: the chosen state is merged into the shared view
 * under its mutex, and a copy is recorded and emitted once the mutex is free.
 */
#include "commands/runtime/intent_staging.h"

#include "foundation/json/enumeration.h"
#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/store.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/common/vless_parser/node_endpoint.h"

namespace pyrrox::commands::runtime {
namespace {

namespace store = runtime_state_store;

// Gives none both for a view without an active id and for an id that is not in the list. The
// commit tells them apart: the first is a valid empty selection, the second fails with
// `kContextMissing`.
std::optional<ProxyNode> node_with_id(const RuntimeView& view) {
    if (!view.active_node_id) return std::nullopt;
    for (const ProxyNode& node : view.nodes) {
        if (node.id == *view.active_node_id) return node;
    }
    return std::nullopt;
}

// A context that cannot be read or belongs to another machine counts as none,
// as for every other reader: one damaged file must not block every commit.
std::optional<ProxyNode> previous_context_or_none() {
    auto loaded = sealed_store::load_active_node_context();
    if (!loaded) return std::nullopt;
    return std::move(loaded).value();
}

// None removes the sealed file, so an intent without an active node is not left beside an old
// context. The commit and its rollback both go through here.
Result<void> write_context(const std::optional<ProxyNode>& node) {
    if (node) return sealed_store::persist_active_node_context(*node);
    return sealed_store::remove_active_node_context();
}

// The intent write failed after the new context stood: the previous one back.
Error with_context_rollback(Error error, const std::optional<ProxyNode>& previous) {
    // With no previous context this removes the one just written.
    auto restored = restore_active_node_context(previous);
    if (restored) return error;
    // The intent failure stays first in the text, and the rollback failure is appended, since the
    // context and the intent may then disagree on disk.
    error.message += "; active node context rollback failed: " + restored.error();
    return error;
}

}  // namespace

Result<PersistedRuntimeState> stage_runtime_intent(const RuntimeView& view, const StageRequest& request,
                                                   const StagingHooks& hooks, Clock& clock, Sleeper& sleeper) {
    const std::optional<ProxyNode> node = node_with_id(view);
    auto loaded = store::load_runtime_state(clock, sleeper);
    if (!loaded) return loaded.failure();
    if (hooks.after_load) hooks.after_load();
    PersistedRuntimeState state = std::move(loaded).value();
    // A request without a revision skips this check. With one, any difference fails: a page that
    // still shows 4 while the file holds 5 is turned away before anything is changed.
    if (request.expected_intent_revision && *request.expected_intent_revision != state.intent_revision) {
        return fail(std::string(kProgramRulesContextChanged));
    }
    // Only a present id replaces the loaded one, so a view without an operation keeps the
    // persisted id.
    if (view.runtime_attempt_trace.operation_id) {
        state.runtime_attempt_trace.operation_id = view.runtime_attempt_trace.operation_id;
    }
    // These four come from the view and replace the loaded values, which is why the target checks
    // below judge the view's connection type and not the file's.
    state.active_node_id = view.active_node_id;
    state.proxy_type = view.proxy_type;
    state.proxy_mode = view.proxy_mode;
    state.kill_switch_enabled = view.kill_switch_enabled;
    if (request.connect == ConnectChoice::connect) {
        state.desired_running = true;
        if (request.program_target) {
            auto dir = pyrrox::program_routing::resolve_program_routing_dir();
            if (!dir) return dir.failure();
            // Read only to prove that the policy exists and can be loaded; the value is dropped.
            // This runs before the type check, so a missing policy is reported first even when the
            // type is wrong as well.
            if (auto policy = pyrrox::program_routing::read_frozen_policy(*dir, *request.program_target); !policy) {
                return policy.failure();
            }
            if (state.proxy_type != runtime_state::ProxyType::Tun) return fail(std::string(kProgramRulesRequiresTun));
            state.program_policy_target = request.program_target;
        } else if (state.proxy_type == runtime_state::ProxyType::Tun) {
            // No target was given, so the saved rules are frozen now and the intent points at that
            // frozen policy. A failure ends the connect before the commit.
            auto frozen = pyrrox::program_routing::freeze_program_policy_for_intent(clock, sleeper);
            if (!frozen) return frozen.failure();
            state.program_policy_target = std::move(frozen).value();
        } else {
            // Clears a target left over from an earlier "tun" connect, which would otherwise be
            // carried along from the loaded state.
            state.program_policy_target.reset();
        }
    }
    // Without a status the loaded session fields stay as they are, so a request that only changes
    // the node does not make a running session look ended.
    if (request.status) {
        state.runtime_status = *request.status;
        state.session_active = false;
        state.started_at.reset();
        state.connection_started_at.reset();
        state.network_change_reason.reset();
    }
    // Independent of the status. Without a reason the previous reason and its time both stay, so
    // the two keep describing the same transition.
    if (request.reason) {
        state.last_transition_at = timestamp::format_rfc3339_utc(clock.wall_now());
        state.last_transition_reason = request.reason;
    }
    // Checked before the commit, so a node whose endpoint cannot be parsed reaches neither the
    // sealed context nor the intent.
    if (node) {
        if (auto endpoint = vless::parse_node_endpoint(*node); !endpoint) return endpoint.failure();
    }
    auto revision = update_runtime_state_file(state, node, clock, sleeper);
    if (!revision) return revision.failure();
    // `hydrate_runtime_intent` compares this number with the file, so the state has to carry the
    // committed revision and not the loaded one.
    state.intent_revision = *revision;
    return state;
}

Result<std::uint64_t> update_runtime_state_file(const PersistedRuntimeState& staged,
                                                const std::optional<ProxyNode>& node, Clock& clock,
                                                Sleeper& sleeper) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    // The id and the node must both be absent, or both present with the same id. The three
    // refusals come before the first write.
    if (!staged.active_node_id && node) return fail(std::string(kContextWithoutIntent));
    if (staged.active_node_id && !node) return fail(std::string(kContextMissing));
    if (staged.active_node_id && node && node->id != *staged.active_node_id) return fail(std::string(kContextMismatch));

    // Released in reverse order of taking when it ends, before the coordinator.
    auto locked = store::LockedRuntimeState::open(clock, sleeper);
    if (!locked) return locked.failure();
    const store::RuntimeIntentV2& intent = locked->files().intent;
    // Tested for inequality under the locks, because `staged` was loaded before they were taken. A
    // state staged at 5 is refused when the file is at 6. `commit_switch` recognises this failure
    // by the start of its text and tries again.
    if (staged.intent_revision != intent.revision) {
        return store::make_intent_revision_stale_error(staged.intent_revision, intent.revision);
    }
    // Must be read before the next line replaces it, as it is the only copy a rollback can use.
    const std::optional<ProxyNode> previous = previous_context_or_none();
    if (auto written = write_context(node); !written) return written.failure();
    // The context has been written by now even when the intent needs no change. The revision then
    // stays, so selecting the same node again at 7 answers 7 and gives the host no new revision to
    // apply.
    if (store::runtime_intent_fields_match(intent, staged)) return intent.revision;

    auto written = write_next_runtime_intent(*locked, staged, clock);
    if (!written) return with_context_rollback(std::move(written).failure(), previous);
    return *written;
}

Result<std::uint64_t> write_next_runtime_intent(runtime_state_store::LockedRuntimeState& locked,
                                                const PersistedRuntimeState& state, Clock& clock) {
    // A copy, so the locked state keeps the old intent if the write fails. Starting from the
    // loaded intent also keeps whatever the field copy does not cover.
    store::RuntimeIntentV2 intent = locked.files().intent;
    auto next = store::next_intent_revision(intent.revision);
    if (!next) return next.failure();
    store::copy_runtime_intent_fields(intent, state);
    intent.schema_version = runtime_state::kRuntimeSchemaVersion;
    intent.revision = *next;
    intent.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    if (auto written = store::write_runtime_intent(locked.paths().intent, intent); !written) return written.failure();
    // Only after a successful write, so that later users of the same lock see what is on disk.
    locked.files().intent = intent;
    return intent.revision;
}

Result<void> restore_active_node_context(const std::optional<ProxyNode>& previous) { return write_context(previous); }

Result<RuntimeView> publish_staged_runtime_state(startup_recovery_run::ApplicationEventSink& events,
                                                 runtime_state::SharedState& shared,
                                                 const PersistedRuntimeState& state, std::string_view label) {
    // File work, so it is done before the shared mutex is taken.
    const std::optional<ProxyNode> sealed = previous_context_or_none();
    RuntimeView copy;
    {
        auto view = shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        // The phase is refreshed after this merge and the copy taken last, so the emitted view
        // holds the new state and its matching phase.
        store::merge_persisted_runtime_state(**view, state, sealed);
        store::apply_runtime_ui_phase(**view);
        copy = store::copy_runtime_view(**view);
    }
    manual_diagnostics::record_runtime_state_diagnostic_event(label, copy);
    (void)runtime_state_emitter::emit_runtime_state_updated(events, copy);
    return copy;
}

Result<RuntimeView> hydrate_runtime_intent(startup_recovery_run::ApplicationEventSink& events,
                                           runtime_state::SharedState& shared, const PersistedRuntimeState& staged,
                                           std::string_view label, Clock& clock, Sleeper& sleeper) {
    // Loaded afresh, since the host may have applied the intent after `staged` was committed.
    auto persisted = store::load_runtime_state(clock, sleeper);
    if (!persisted) return persisted.failure();
    // With 8 staged: a file at 7 gives the staged state; a file at 8 with 7 applied does too; a
    // file at 8 with 8 applied, or one at 9, gives the persisted state.
    const bool use_staged =
        persisted->intent_revision < staged.intent_revision ||
        (persisted->intent_revision == staged.intent_revision &&
         persisted->applied_intent_revision < persisted->intent_revision);
    // A reference to one of two states that both outlive the publish below, so nothing is copied.
    const PersistedRuntimeState& chosen = use_staged ? staged : *persisted;
    if (manual_diagnostics::is_manual_diagnostics_active()) {
        const auto phase = runtime_state::runtime_ui_phase_for(chosen.runtime_status, chosen.session_active,
                                                               chosen.network_change_reason.has_value());
        json::Value details{
            {"snapshotLabel", std::string(label)},
            {"stagedIntentRevision", staged.intent_revision},
            {"stagedAppliedIntentRevision", staged.applied_intent_revision},
            {"persistedIntentRevision", persisted->intent_revision},
            {"persistedAppliedIntentRevision", persisted->applied_intent_revision},
            {"usedStagedSnapshot", use_staged},
            {"runtimeStatus", std::string(json::enum_name(chosen.runtime_status))},
            {"runtimeUiPhase", std::string(json::enum_name(phase))},
            {"sessionActive", chosen.session_active},
            {"activeNodePresent", chosen.active_node_id.has_value()},
        };
        manual_diagnostics::emit_manual_diagnostic_event(
            "runtime.intent_stage_hydrate", "Runtime command returned the newest staged or applied intent state",
            details, true);
    }
    return publish_staged_runtime_state(events, shared, chosen, label);
}

}  // namespace pyrrox::commands::runtime
