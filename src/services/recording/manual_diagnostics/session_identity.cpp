/*
 * Keeps one process-wide store of the node and machine identities a recording has met, and strips
 * such texts from event details. Extraction functions build an identity from raw details or from a
 * runtime view without storing it; the caller passes it to the learning function, which merges it
 * under the store's mutex. Readers get copies, either of everything or of what is new since their
 * own mark. Redaction works on whatever identity it is given and does not consult the store
 * itself.
 */
#include "services/recording/manual_diagnostics/session_identity.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

struct LearnedIdentity {
    // Guards `identity`; each function that reads or changes it holds this for the whole access.
    std::mutex mutex;
    diagnostic_redaction::NodeIdentity identity;
};

LearnedIdentity& learned() {
    // Allocated once and never freed, so threads still running while the process shuts down do not
    // meet a destroyed mutex. The first call's initialization is thread-safe by the language.
    static auto* state = new LearnedIdentity;
    return *state;
}

// The texts of `all` from `taken` on, `taken` moved to its end.
std::vector<std::string> texts_after(const std::vector<std::string>& all, std::size_t& taken) {
    // Relies on `all` growing only at its end. Example: five texts and `taken` at 3 give the last
    // two and set `taken` to 5; the next call gives none.
    std::vector<std::string> added;
    if (taken < all.size()) added.assign(all.begin() + static_cast<std::ptrdiff_t>(taken), all.end());
    taken = all.size();
    return added;
}

// Depth-bounded as the values a session holds are.
void find_connect_states(diagnostic_redaction::NodeIdentity& identity, const json::Value& value, int depth) {
    if (depth > 160) return;
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            // The search also goes on inside a state it has found, so one nested within another is
            // picked up as well.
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
        // Elements keep the array's key, since the redaction chooses by key and an element has
        // none of its own.
        for (auto& element : value) redact_string_values(element, key, depth + 1);
    } else if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            // Only values change, never keys, so the iterator stays valid during the walk.
            redact_string_values(*member, member.key(), depth + 1);
        }
    }
}

}  // namespace

diagnostic_redaction::NodeIdentity learned_session_identity() {
    auto& state = learned();
    std::lock_guard lock(state.mutex);
    // The copy is made before the lock is released, so callers can use it without holding
    // anything.
    return state.identity;
}

// All four kinds are read under one lock, so the mark matches a single moment. Each caller needs
// its own mark: a shared one would hand every text to just one of them.
diagnostic_redaction::NodeIdentity learned_session_identity_since(LearnedMark& mark) {
    auto& state = learned();
    std::lock_guard lock(state.mutex);
    diagnostic_redaction::NodeIdentity added;
    added.uuids = texts_after(state.identity.uuids, mark.uuids);
    added.hosts = texts_after(state.identity.hosts, mark.hosts);
    added.addresses = texts_after(state.identity.addresses, mark.addresses);
    added.local_addresses = texts_after(state.identity.local_addresses, mark.local_addresses);
    return added;
}

void learn_session_identity(const diagnostic_redaction::NodeIdentity& identity) {
    // Skips the lock when there is nothing to add, as with a view that has no active node.
    if (identity.empty()) return;
    auto& state = learned();
    std::lock_guard lock(state.mutex);
    state.identity.add(identity);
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
        // Only the link and the server host go into the record, each just when present, so the
        // identity is drawn from these two alone.
        json::Value record = json::Value::object();
        if (node.url) record["url"] = *node.url;
        if (node.server_host) record["serverHost"] = *node.server_host;
        return diagnostic_redaction::node_identity_of(record);
    }
    return {};
}

void redact_recorded_details(json::Value& details, const diagnostic_redaction::NodeIdentity& identity) {
    // The root has no key, so a bare string is judged under the empty one. Member strings are
    // judged under their own.
    redact_string_values(details, "", 0);
    // Removes just the texts in the identity passed in, so the caller has to include what was
    // learned from these very details.
    diagnostic_redaction::redact_node_identities_in(details, identity, false);
}

}  // namespace pyrrox::manual_diagnostics::store
