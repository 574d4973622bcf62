#include "commands/settings/apply_nodes.h"

#include <optional>

#include "commands/runtime/runtime_command_services.h"
#include "foundation/json/kinds.h"
#include "foundation/json/writer.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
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

// The commit of a current list; the caller holds the session's mutex.
Result<ApplyNodesOutcome> commit_node_list(startup_recovery_run::ApplicationEventSink& events,
                                           runtime_state::SharedState& shared, std::vector<ProxyNode> nodes) {
    auto persisted = store::load_runtime_state();
    if (!persisted) return persisted.failure();
    auto view = shared.lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);

    // The active node is sealed from its first valid copy; without one the
    // sealed node and the active id stay as they are.
    std::optional<std::string> active_id = (*view)->active_node_id;
    if (!active_id) active_id = persisted->active_node_id;
    if (active_id) {
        for (const ProxyNode& node : nodes) {
            if (node.id != *active_id || !node.valid) continue;
            if (auto sealed = sealed_store::persist_active_node_context(node); !sealed) return sealed.failure();
            break;
        }
    }
    (*view)->nodes = std::move(nodes);
    store::apply_runtime_ui_phase(**view);
    const RuntimeView copy = store::copy_runtime_view(**view);
    manual_diagnostics::record_runtime_state_diagnostic_event(kApplyNodesLabel, copy);
    RuntimeView reduced = runtime_state::redact_runtime_view(copy);
    (void)runtime_state_emitter::emit_runtime_state_updated(events, reduced);
    return ApplyNodesOutcome{true, std::move(reduced)};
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

    {
        auto fields = session.lock();
        if (!fields) return fields.failure();
        // A current list is committed with the session still held.
        if (!(*fields)->draining && (*fields)->epoch == session_operation_epoch) {
            return commit_node_list(events, shared, std::move(nodes));
        }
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
