#include "services/recording/manual_diagnostics/session_identity.h"

#include <mutex>
#include <string>
#include <string_view>

#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

struct LearnedIdentity {
    std::mutex mutex;
    diagnostic_redaction::NodeIdentity identity;
    std::uint64_t generation = 0;
};

LearnedIdentity& learned() {
    static auto* state = new LearnedIdentity;
    return *state;
}

std::size_t text_count(const diagnostic_redaction::NodeIdentity& identity) {
    return identity.uuids.size() + identity.hosts.size() + identity.addresses.size() + identity.local_addresses.size();
}

// Depth-bounded as the values a session holds are.
void find_connect_states(diagnostic_redaction::NodeIdentity& identity, const json::Value& value, int depth) {
    if (depth > 160) return;
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (member.key() == "nodeConnectState") identity.add_connect_state(*member);
            find_connect_states(identity, *member, depth + 1);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) find_connect_states(identity, element, depth + 1);
    }
}

void redact_string_values(json::Value& value, std::string_view key, int depth) {
    if (depth > 160) return;
    if (value.is_string()) {
        value = diagnostic_redaction::redact_diagnostic_value(value.get_ref<const std::string&>(), key, false);
    } else if (value.is_array()) {
        for (auto& element : value) redact_string_values(element, key, depth + 1);
    } else if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            redact_string_values(*member, member.key(), depth + 1);
        }
    }
}

}  // namespace

diagnostic_redaction::NodeIdentity learned_session_identity() {
    auto& state = learned();
    std::lock_guard lock(state.mutex);
    return state.identity;
}

std::uint64_t learned_session_identity_generation() {
    auto& state = learned();
    std::lock_guard lock(state.mutex);
    return state.generation;
}

void learn_session_identity(const diagnostic_redaction::NodeIdentity& identity) {
    if (identity.empty()) return;
    auto& state = learned();
    std::lock_guard lock(state.mutex);
    const std::size_t before = text_count(state.identity);
    state.identity.add(identity);
    if (text_count(state.identity) != before) ++state.generation;
}

diagnostic_redaction::NodeIdentity identity_in_details(const json::Value& details) {
    diagnostic_redaction::NodeIdentity identity;
    find_connect_states(identity, details, 0);
    identity.add_local_network(details);
    return identity;
}

diagnostic_redaction::NodeIdentity active_node_identity(const runtime_state::RuntimeView& view) {
    if (!view.active_node_id) return {};
    for (const auto& node : view.nodes) {
        if (node.id != *view.active_node_id) continue;
        json::Value record = json::Value::object();
        if (node.url) record["url"] = *node.url;
        if (node.server_host) record["serverHost"] = *node.server_host;
        return diagnostic_redaction::node_identity_of(record);
    }
    return {};
}

void redact_recorded_details(json::Value& details, const diagnostic_redaction::NodeIdentity& identity) {
    redact_string_values(details, "", 0);
    diagnostic_redaction::redact_node_identities_in(details, identity, false);
}

}  // namespace pyrrox::manual_diagnostics::store
