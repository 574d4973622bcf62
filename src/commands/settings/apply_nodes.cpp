#include "commands/settings/apply_nodes.h"

#include <mutex>
#include <optional>

#include "commands/runtime/runtime_command_services.h"
#include "foundation/json/kinds.h"
#include "foundation/json/writer.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "services/program_routing/kernel_config/outbounds.h"
#include "services/state/runtime_state_store/intent_update.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/common/vless_parser/node_endpoint.h"

namespace pyrrox::commands::settings_commands {
namespace {

namespace store = runtime_state_store;
using runtime_state::ProxyNode;
using runtime_state::RuntimeView;

Result<RuntimeView> current_reduced_view(runtime_state::SharedState& shared) {
    auto view = shared.lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);
    return runtime_state::redact_runtime_view(**view);
}

// A committed list, and the active node's id when the list moved what a
// kernel's configuration takes from it (its server, link, transport ...).
struct CommittedList {
    ApplyNodesOutcome outcome;
    std::optional<std::string> moved_node;
};

// The id of an active node whose move is not yet in an intent revision: a
// failed raise is tried again by the next commit, whatever that list holds.
struct UnfollowedNode {
    std::mutex mutex;
    std::optional<std::string> id;
};

UnfollowedNode& unfollowed_node() {
    static auto* state = new UnfollowedNode;
    return *state;
}

// Whether sealing `node` changes the configuration a kernel would build from
// the sealed active node: a name or a delay does not, another server does.
// A sealed node that cannot be read counts as changed.
bool moves_sealed_node(const ProxyNode& node) {
    auto sealed = sealed_store::load_active_node_context();
    if (!sealed || !*sealed || (*sealed)->id != node.id) return true;
    return kernel_config::node_configuration_content(**sealed) != kernel_config::node_configuration_content(node);
}

// A connection wanted on the node `id` meets a new intent revision, which
// the runtime host compares with what its kernel was built from: a changed
// node is rebuilt. Nothing is written when the intent wants no connection or
// names another node.
Result<void> raise_intent_for_moved_node(const std::string& id) {
    auto decide = [&](const runtime_state::RuntimeIntentV2& read) -> Result<std::optional<store::IntentChange>> {
        if (!read.desired_running || read.active_node_id != id) return std::optional<store::IntentChange>{};
        return std::optional<store::IntentChange>([](runtime_state::RuntimeIntentV2&) {});
    };
    auto updated = store::update_runtime_intent(decide);
    if (!updated) return std::move(updated).failure().error;
    return success();
}

// Raises the intent for a moved active node, or one a failed raise left; a
// failure is kept for the next commit and recorded.
void follow_moved_active_node(std::optional<std::string> moved) {
    auto& unfollowed = unfollowed_node();
    std::lock_guard lock(unfollowed.mutex);
    if (!moved) moved = unfollowed.id;
    if (!moved) return;
    auto raised = raise_intent_for_moved_node(*moved);
    if (raised) {
        unfollowed.id.reset();
        return;
    }
    unfollowed.id = *moved;
    manual_diagnostics::emit_manual_diagnostic_event(kApplyNodesFollowPendingEvent,
                                                     "The moved active node waits for the next node list commit",
                                                     json::Value{{"error", raised.error()}}, false);
}

// The commit of a current list; the caller holds the session's mutex.
Result<CommittedList> commit_node_list(startup_recovery_run::ApplicationEventSink& events,
                                       runtime_state::SharedState& shared, std::vector<ProxyNode> nodes) {
    auto persisted = store::load_runtime_state();
    if (!persisted) return persisted.failure();
    auto view = shared.lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);

    // The active node is sealed from its first valid copy; without one the
    // sealed node and the active id stay as they are.
    std::optional<std::string> active_id = (*view)->active_node_id;
    if (!active_id) active_id = persisted->active_node_id;
    std::optional<std::string> moved;
    if (active_id) {
        for (const ProxyNode& node : nodes) {
            if (node.id != *active_id || !node.valid) continue;
            const bool moves = moves_sealed_node(node);
            if (auto sealed = sealed_store::persist_active_node_context(node); !sealed) return sealed.failure();
            if (moves) moved = node.id;
            break;
        }
    }
    (*view)->nodes = std::move(nodes);
    store::apply_runtime_ui_phase(**view);
    const RuntimeView copy = store::copy_runtime_view(**view);
    manual_diagnostics::record_runtime_state_diagnostic_event(kApplyNodesLabel, copy);
    RuntimeView reduced = runtime_state::redact_runtime_view(copy);
    (void)runtime_state_emitter::emit_runtime_state_updated(events, reduced);
    return CommittedList{ApplyNodesOutcome{true, std::move(reduced)}, std::move(moved)};
}

}  // namespace

Result<std::vector<ProxyNode>> read_node_list(const json::Value& value) {
    if (!value.is_array()) {
        return json::kind::List<json::kind::Record<ProxyNode>>::from_value(value).failure().to_error();
    }
    if (value.size() > kMaxNodeListLength) {
        return fail("too many nodes: " + std::to_string(value.size()) + ", at most " +
                    std::to_string(kMaxNodeListLength));
    }
    std::vector<ProxyNode> nodes;
    nodes.reserve(value.size());
    for (const auto& element : value) {
        auto node = ProxyNode::from_value(element);
        if (!node) return node.failure();
        nodes.push_back(std::move(node).value());
    }
    return nodes;
}

void revalidate_nodes(std::vector<ProxyNode>& nodes) {
    for (ProxyNode& node : nodes) {
        auto endpoint = vless::parse_node_endpoint(node);
        node.valid = endpoint.ok();
        if (endpoint) {
            node.invalid_reason.reset();
        } else {
            node.invalid_reason = endpoint.error();
        }
    }
}

Result<ApplyNodesOutcome> apply_nodes(startup_recovery_run::ApplicationEventSink& events,
                                      runtime_state::SharedState& shared, session_store::SessionState& session,
                                      std::vector<ProxyNode> nodes, std::uint64_t session_operation_epoch) {
    if (auto posture = runtime::runtime_command_services().require_security_posture(); !posture) {
        return posture.failure();
    }
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kNodeSelectionLocked);
    if (!gate) return gate.failure();
    revalidate_nodes(nodes);

    std::optional<CommittedList> committed;
    {
        auto fields = session.lock();
        if (!fields) return fields.failure();
        // A current list is committed with the session still held.
        if (!(*fields)->draining && (*fields)->epoch == session_operation_epoch) {
            auto commit = commit_node_list(events, shared, std::move(nodes));
            if (!commit) return commit.failure();
            committed = std::move(commit).value();
        }
    }
    if (committed) {
        // With neither the session nor the shared state held: the intent's
        // update takes the coordinator and the state's locks.
        follow_moved_active_node(std::move(committed->moved_node));
        return std::move(committed->outcome);
    }
    // Stale: the session was let go before it is read again, and the shared
    // state is taken alone.
    nodes.clear();
    if (auto epoch = session_store::read_session_operation_epoch(session); !epoch) return epoch.failure();
    auto view = current_reduced_view(shared);
    if (!view) return view.failure();
    return ApplyNodesOutcome{false, std::move(view).value()};
}

Result<std::string> serialize_apply_nodes_result(const ApplyNodesOutcome& outcome) {
    auto payload = runtime_state::build_runtime_state_payload(outcome.runtime_state);
    if (!payload) return payload.failure();
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("committed");
    writer.boolean(outcome.committed);
    writer.key("runtimeState");
    writer.rendered(*payload);
    writer.end_object();
    return writer.take();
}

}  // namespace pyrrox::commands::settings_commands
