/*
 * Changes the active node, either as a switch that a wanted connection has to follow or as a plain
 * selection. Both paths pass the posture and diagnostics gates, build the new selection on a copy
 * of the shared view, commit it through the intent staging functions and only then update the
 * shared view and publish. A switch retries when another writer moved the intent and starts the
 * host if a connection is wanted; a selection makes one attempt and does not start the host. The
 * shared mutex is released before file work or a launch, and successful answers are redacted
 * copies.
 */
#include "commands/runtime/node_commands.h"

#include "commands/runtime/runtime_command_services.h"
#include "foundation/timestamp.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/vless_parser/node_endpoint.h"

namespace pyrrox::commands::runtime {
namespace {

namespace store = runtime_state_store;
using runtime_state::RuntimeStatus;

// The pointer leads into the given view, so that view must stay alive and its node list unchanged
// while the pointer is used. Null when no node has the id.
const ProxyNode* find_node(const RuntimeView& view, const std::string& node_id) {
    for (const ProxyNode& node : view.nodes) {
        if (node.id == node_id) return &node;
    }
    return nullptr;
}

// The posture gate and the diagnostics gate of both commands, then their
// request event (written even when the event queue is full).
Result<operation_gate::OperationGateGuard> enter_node_command(std::string_view event, const std::string& message,
                                                              const std::string& node_id) {
    // The refusal text is redacted here because it goes back to the caller as the command's
    // failure.
    if (auto posture = runtime_command_services().require_security_posture(); !posture) {
        return fail(diagnostic_redaction::redact_proxy_urls(posture.error()));
    }
    // Taken before the request event, so a request turned away by either gate records none. The
    // guard is handed to the caller, which has to keep it in a local until the command ends.
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kNodeSelectionLocked);
    if (!gate) return gate.failure();
    manual_diagnostics::emit_manual_diagnostic_event(event, message, json::Value{{"nodeId", node_id}}, true);
    return gate;
}

// Lets the caller read files and parse nodes without holding the shared mutex.
Result<RuntimeView> copy_shared_view(runtime_state::SharedState& shared) {
    auto view = shared.lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);
    return store::copy_runtime_view(**view);
}

// The node is active in the shared view and in the intent already: nothing to
// do (true), or the intent names another node (false).
Result<bool> already_active(RuntimeCommandContext& context, const RuntimeView& view, const std::string& node_id) {
    // An empty active id differs from any given id, so a first selection goes on to the switch.
    if (view.active_node_id != node_id) return false;
    // The node must still be listed and have a usable endpoint even if nothing would change, so
    // pressing the active node again can fail.
    const ProxyNode* node = find_node(view, node_id);
    if (!node) return fail(std::string(kTargetNodeNotFound));
    if (auto endpoint = vless::parse_node_endpoint(*node); !endpoint) return endpoint.failure();
    auto loaded = store::load_runtime_state(context.clock, context.sleeper);
    if (!loaded) return loaded.failure();
    // The shared view alone is not enough: if it shows the node but the file names another one,
    // the switch still has to be committed.
    return loaded->active_node_id == node_id;
}

// Loads, stages and commits the switch; another writer moving the intent in
// between costs an attempt, at most three in all.
Result<PersistedRuntimeState> commit_switch(RuntimeCommandContext& context, const RuntimeView& selection,
                                            const ProxyNode& node, const StagingHooks& hooks) {
    // With a limit of three, attempts 0, 1 and 2 may commit, and a third stale answer brings the
    // counter to 3, which ends the loop with `kSwitchKeptChanging`.
    for (int attempt = 0;; ++attempt) {
        if (attempt == kSwitchNodeAttempts) return fail(std::string(kSwitchKeptChanging));
        // Loaded again on each attempt. Reusing the earlier state would carry the old revision and
        // be refused again, and would drop what the other writer changed.
        auto loaded = store::load_runtime_state(context.clock, context.sleeper);
        if (!loaded) return loaded.failure();
        if (hooks.after_load) hooks.after_load();
        PersistedRuntimeState staged = std::move(loaded).value();
        staged.active_node_id = node.id;
        if (selection.runtime_attempt_trace.operation_id) {
            staged.runtime_attempt_trace.operation_id = selection.runtime_attempt_trace.operation_id;
        }
        // Follows the `desiredRunning` just loaded, so if another writer disconnects between two
        // attempts, the retry stages Off and not Switching. The reason below is chosen by the same
        // flag.
        staged.runtime_status = staged.desired_running ? RuntimeStatus::Switching : RuntimeStatus::Off;
        // The old session does not belong to the new node, so its flag, times and network change
        // reason go together.
        staged.session_active = false;
        staged.started_at.reset();
        staged.connection_started_at.reset();
        staged.network_change_reason.reset();
        staged.last_transition_at = timestamp::format_rfc3339_utc(context.clock.wall_now());
        staged.last_transition_reason =
            staged.desired_running ? "switch node requested" : "selected node while disconnected";
        auto revision = update_runtime_state_file(staged, node, context.clock, context.sleeper);
        if (revision) {
            // The caller hydrates with this state, and that comparison needs the committed
            // revision.
            staged.intent_revision = *revision;
            return staged;
        }
        // Only a stale revision is worth another load. Other failures, such as a context that
        // cannot be written, end the switch at once.
        if (!revision.error().starts_with(store::kIntentRevisionStale)) return revision.failure();
    }
}

}  // namespace

// Works on a copy and leaves the given view alone, so a node that is missing or cannot be parsed
// changes nothing for the caller.
Result<RuntimeView> apply_node_selection(const RuntimeView& view, const std::string& node_id,
                                         bool keep_last_successful) {
    const ProxyNode* node = find_node(view, node_id);
    if (!node) return fail(std::string(kTargetNodeNotFound));
    if (auto endpoint = vless::parse_node_endpoint(*node); !endpoint) return endpoint.failure();
    RuntimeView copy = store::copy_runtime_view(view);
    copy.active_node_id = node_id;
    // Fills the value only when it is empty: with A stored, selecting B keeps A. A switch passes
    // false and leaves the value as it was.
    if (keep_last_successful && !copy.switch_state.last_successful_node_id) {
        copy.switch_state.last_successful_node_id = node_id;
    }
    return copy;
}

Result<RuntimeView> switch_node_blocking(RuntimeCommandContext& context, const std::string& node_id,
                                         const std::optional<std::string>& operation_id, const StagingHooks& hooks) {
    // Held in this local for the whole body, so the diagnostics gate is released only when the
    // command returns.
    auto gate = enter_node_command("kernel.switch_node.request", "Switch node requested", node_id);
    if (!gate) return gate.failure();
    auto view = copy_shared_view(context.shared);
    if (!view) return view.failure();
    auto unchanged = already_active(context, *view, node_id);
    if (!unchanged) return unchanged.failure();
    // Answers without a commit, an event to the page or a host launch.
    if (*unchanged) return runtime_state::redact_runtime_view(*view);

    auto selection = apply_node_selection(*view, node_id, false);
    if (!selection) return selection.failure();
    // A given operation id replaces the copied one; without it the id already in the view goes on
    // into the staged state.
    if (operation_id) selection->runtime_attempt_trace.operation_id = operation_id;
    // Looked up in `selection`, not in `view`, so that the pointer refers to the object the commit
    // works with.
    const ProxyNode* node = selection->active_node_id ? find_node(*selection, *selection->active_node_id) : nullptr;
    if (!node) return fail(std::string(kActiveNodeNotFound));
    if (auto endpoint = vless::parse_node_endpoint(*node); !endpoint) return endpoint.failure();

    auto staged = commit_switch(context, *selection, *node, hooks);
    if (!staged) return staged.failure();
    {
        // Locked a second time, after the commit, so a failed commit leaves the shared selection
        // as it was. The braces release the mutex before the launch, and before publishing, which
        // takes it again.
        auto shared = context.shared.lock();
        if (!shared) return fail(runtime_state::kSharedStateLockFailed);
        (*shared)->active_node_id = selection->active_node_id;
        (*shared)->runtime_attempt_trace.operation_id = selection->runtime_attempt_trace.operation_id;
    }
    // The committed flag decides, not the view's. When no connection is wanted the new node is
    // only stored, and no host is started.
    if (staged->desired_running) {
        if (auto host = runtime_command_services().ensure_runtime_host_running(); !host) return host.failure();
        // Reads the file again after the launch: the page gets the persisted state if the host has
        // already applied this revision, otherwise the staged "Switching" state.
        auto hydrated = hydrate_runtime_intent(context.events, context.shared, *staged, kSwitchAcceptedLabel,
                                               context.clock, context.sleeper);
        if (!hydrated) return hydrated.failure();
        return runtime_state::redact_runtime_view(*hydrated);
    }
    auto published = publish_staged_runtime_state(context.events, context.shared, *staged, kSwitchSelectedOnlyLabel);
    if (!published) return published.failure();
    manual_diagnostics::record_runtime_state_diagnostic_event(kSwitchSelectedOnlyRecord, *published);
    return runtime_state::redact_runtime_view(*published);
}

// Stages with an empty request: `desiredRunning`, the status and the last transition stay as
// loaded, and no page revision is compared. Besides the node, the commit takes the connection
// type, mode and kill switch from the shared view.
Result<RuntimeView> select_node_blocking(RuntimeCommandContext& context, const std::string& node_id,
                                         const std::optional<std::string>& operation_id, const StagingHooks& hooks) {
    auto gate = enter_node_command("kernel.select_node.request", "Select node requested", node_id);
    if (!gate) return gate.failure();
    RuntimeView selection;
    {
        // The selection is made directly under the mutex and moved out, so the lock ends before
        // the staging starts its file work.
        auto view = context.shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        auto selected = apply_node_selection(**view, node_id, true);
        if (!selected) return selected.failure();
        selection = std::move(selected).value();
    }
    if (operation_id) selection.runtime_attempt_trace.operation_id = operation_id;

    // No retry: a concurrent change of the intent is the answer.
    auto staged = stage_runtime_intent(selection, StageRequest{}, hooks, context.clock, context.sleeper);
    if (!staged) return staged.failure();
    {
        // Set before the publish, which copies the shared view, and only once the commit has
        // succeeded. The staged state passes through the merge, while the last successful node is
        // handed over here.
        auto view = context.shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        (*view)->switch_state.last_successful_node_id = selection.switch_state.last_successful_node_id;
        (*view)->runtime_attempt_trace.operation_id = selection.runtime_attempt_trace.operation_id;
    }
    auto published = publish_staged_runtime_state(context.events, context.shared, *staged, kSelectHydrateLabel);
    if (!published) return published.failure();
    manual_diagnostics::record_runtime_state_diagnostic_event(kSelectDoneLabel, *published);
    return runtime_state::redact_runtime_view(*published);
}

Result<std::string> switch_node(AppHandle& app, runtime_state::SharedState& shared, const std::string& node_id,
                                const std::optional<std::string>& operation_id) {
    // The id and the operation are captured by value because the body runs on the blocking pool
    // and must not depend on the caller's references.
    return run_runtime_command(app, shared, "switch_node", [node_id, operation_id](RuntimeCommandContext& c) {
        return switch_node_blocking(c, node_id, operation_id);
    });
}

Result<std::string> select_node(AppHandle& app, runtime_state::SharedState& shared, const std::string& node_id,
                                const std::optional<std::string>& operation_id) {
    // Captured by value for the same reason as in `switch_node`; the staging hooks stay at their
    // default.
    return run_runtime_command(app, shared, "select_node", [node_id, operation_id](RuntimeCommandContext& c) {
        return select_node_blocking(c, node_id, operation_id);
    });
}

}  // namespace pyrrox::commands::runtime
