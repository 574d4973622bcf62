/*
 * Turns a value into its report form by a recursive walk in which the key above a value picks its
 * treatment. `normalize_at` looks the key up in a table, then hands the value to a fixed-shape
 * normaliser, reduces it as a list of rows or walks it; the walk calls back into `normalize_at`
 * for each member, one level deeper. The level travels along so that the recursion stays bounded
 * and a fixed shape can be measured against the room left below it. The public functions start at
 * level 1.
 */
#include "services/diagnostics/evidence/value_normalizer.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "services/diagnostics/evidence/normalizer_levels.h"
#include "services/diagnostics/evidence/node_rows.h"
#include "services/diagnostics/evidence/route_evidence.h"
#include "services/diagnostics/evidence/row_normalizers.h"
#include "services/diagnostics/evidence/runtime_verification.h"
#include "services/diagnostics/evidence/tun_alias_observation.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_evidence {
namespace {

using json::Value;

// What a lower-cased key selects.
enum class Rule {
    // The answer for a key the table does not list.
    Walk,
    // In either mode.
    LegacyPreservation,
    TunAliasObservation,
    RuntimeVerification,
    Nodes,
    // The collections: with the debug mode off only.
    Processes,
    TcpListeners,
    TcpConnections,
    PortOwners,
    LocalNetworkRoutes,
    LocalNetworks,
    TunAdapters,
    Routes,
    Adapters,
    DnsServers,
    // The one collection that also accepts an object, not just an array.
    RouteState,
};

// Entries must be written in lower case: only the key looked up is lowered, so an entry with a
// capital would never match. The order does not matter as long as no key is listed twice; the
// first match wins.
constexpr std::array<std::pair<std::string_view, Rule>, 29> kKeyRules = {{
    {"legacypreservation", Rule::LegacyPreservation},
    {"legacyroutecompatibility", Rule::LegacyPreservation},
    {"tunaliasobservation", Rule::TunAliasObservation},
    {"oldtunaliasobservation", Rule::TunAliasObservation},
    {"runtimeverification", Rule::RuntimeVerification},
    {"nodes", Rule::Nodes},
    {"ports", Rule::PortOwners},
    {"portobservations", Rule::PortOwners},
    {"externalportconflicts", Rule::PortOwners},
    {"tcplisteners", Rule::TcpListeners},
    {"tcpconnections", Rule::TcpConnections},
    {"singboxprocesses", Rule::Processes},
    {"xrayprocesses", Rule::Processes},
    {"legacyxrayprocesses", Rule::Processes},
    {"managedcoreprocesses", Rule::Processes},
    {"networkadapters", Rule::Adapters},
    {"activephysicaladapters", Rule::Adapters},
    {"activevirtualadapters", Rule::Adapters},
    {"defaultroutes", Rule::Routes},
    {"defaultroutesv6", Rule::Routes},
    {"defaultroutecandidatesv4", Rule::Routes},
    {"defaultroutecandidatesv6", Rule::Routes},
    {"tunadapters", Rule::TunAdapters},
    {"externaltunadapters", Rule::TunAdapters},
    {"localnetworks", Rule::LocalNetworks},
    {"localnetworkroutes", Rule::LocalNetworkRoutes},
    {"dnsservers", Rule::DnsServers},
    {"systemdnsservers", Rule::DnsServers},
    {"routestate", Rule::RouteState},
}};

// The longest listed key: a longer one selects nothing.
constexpr std::size_t kLongestRuleKey = 24;

// The rule of a key, lower-cased in ASCII only (any other byte stays as it is).
Rule rule_for(std::string_view key) {
    // The length test also keeps the copy below inside its buffer. `defaultRouteCandidatesV4` has
    // exactly 24 characters and still fits; a longer key added to the table would never match
    // unless the constant grows with it.
    if (key.empty() || key.size() > kLongestRuleKey) return Rule::Walk;
    std::array<char, kLongestRuleKey> buffer{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        // Done by hand so that the locale plays no part: `TcpListeners` becomes `tcplisteners`,
        // while the bytes of a non-ASCII letter pass unchanged.
        buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The view carries the length because a key of 24 characters fills the buffer and leaves no
    // closing zero.
    const std::string_view lower(buffer.data(), key.size());
    for (const auto& [listed, rule] : kKeyRules) {
        if (listed == lower) return rule;
    }
    return Rule::Walk;
}

Value marker() { return diagnostic_model::unsupported_collection_placeholder(); }

// Call it with an array only: `get_ref` throws for another kind. Its users run after an `is_array`
// test.
Elements elements_of(const Value& array) { return array.get_ref<const Value::array_t&>(); }

// A fixed shape put at `level`, or the marker when it would stand deeper than a
// result may.
Value fitted(Value shape, int level) {
    // A shape of depth d at `level` reaches down to level + d - 1, so d may be at most
    // `kResultLevels` - level + 1. A shape of depth 3 at level 5 reaches level 7; at the last
    // level just one array or object fits.
    return levels::nests_within(shape, levels::kResultLevels - level + 1) ? std::move(shape) : marker();
}

Value dns_servers(const Value& array, std::string_view key, bool debug) {
    Value out = Value::array();
    for (const Value& e : array) {
        if (e.is_string()) {
            out.push_back(diagnostic_redaction::redact_diagnostic_value(e.get_ref<const std::string&>(), key, debug));
        } else {
            // A nested list or object is replaced in its place and other non-text values stay, so
            // the result has as many elements as the input.
            out.push_back(e.is_structured() ? marker() : e);
        }
    }
    return out;
}

// A collection's array reduced by its row normaliser.
Value collection_rows(Rule rule, const Value& array, std::string_view key, bool debug, int level) {
    switch (rule) {
        case Rule::Processes: return normalize_process_rows(elements_of(array));
        case Rule::TcpListeners: return normalize_tcp_listener_rows(elements_of(array));
        case Rule::TcpConnections: return normalize_tcp_connection_rows(elements_of(array));
        case Rule::PortOwners: return normalize_port_owner_rows(elements_of(array));
        case Rule::LocalNetworkRoutes: return normalize_local_network_route_rows(elements_of(array));
        case Rule::LocalNetworks: return normalize_local_network_rows(elements_of(array));
        case Rule::TunAdapters: return normalize_tun_adapter_rows(elements_of(array));
        case Rule::Routes: return normalize_route_rows(elements_of(array));
        case Rule::Adapters: return normalize_adapter_rows(elements_of(array));
        case Rule::DnsServers: return dns_servers(array, key, debug);
        // The summary of a value that is not an object.
        case Rule::RouteState: return fitted(normalize_route_state_summary(array), level);
        // Not reached from `normalize_at`, which deals with the remaining rules before it asks for
        // a collection.
        default: return marker();
    }
}

// A collection key's value with the debug mode off.
Value collection(Rule rule, const Value& value, std::string_view key, bool debug, int level) {
    if (value.is_array()) return collection_rows(rule, value, key, debug, level);
    // These hold no rows and no text: a `ports` of null stays null and does not become an empty
    // list.
    if (value.is_null() || value.is_boolean() || value.is_number()) return value;
    if (value.is_object() && rule == Rule::RouteState) return fitted(normalize_route_state_summary(value), level);
    // A string ends here, as does an object under any key but the route state's. The text is
    // dropped and not redacted, since it cannot be reduced to rows.
    return marker();
}

// Runs in either mode, so `debug` and the level are passed on to the rows. A single object is not
// taken as one node: it becomes the marker.
Value nodes(const Value& value, bool debug, int level) {
    if (value.is_array()) return fitted(levels::node_rows_at(elements_of(value), debug, level), level);
    if (value.is_null() || value.is_boolean() || value.is_number()) return value;
    return marker();
}

// Every other value: strings redacted, containers walked member by member.
Value walk(const Value& value, std::string_view key, bool debug, int level) {
    if (value.is_string()) {
        return diagnostic_redaction::redact_diagnostic_value(value.get_ref<const std::string&>(), key, debug);
    }
    if (value.is_array()) {
        Value out = Value::array();
        out.get_ref<Value::array_t&>().reserve(value.size());
        // Elements keep the array's key, so a string in a list is redacted as if it stood directly
        // under that key.
        for (const Value& e : value) out.push_back(levels::normalize_at(e, key, debug, level + 1));
        return out;
    }
    if (value.is_object()) {
        Value out = Value::object();
        auto& members = out.get_ref<Value::object_t&>();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Keys arrive in order: each goes in at the end.
            members.emplace_hint(members.end(), it.key(), levels::normalize_at(it.value(), it.key(), debug, level + 1));
        }
        return out;
    }
    return value;
}

}  // namespace

namespace levels {

// Counts the value itself as a level: `[[1]]` needs 2, so it fits with `allowed` 2 and not with 1.
// An empty array counts too, while a plain value fits even with 0. The list of pending values
// replaces recursion, so a very deep value cannot exhaust the call stack.
bool nests_within(const json::Value& value, int allowed) {
    std::vector<std::pair<const Value*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        // A copy, not a reference: `pop_back` ends the element's life.
        const auto [v, above] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (above + 1 > allowed) return false;
        for (const Value& member : *v) pending.emplace_back(&member, above + 1);
    }
    return true;
}

json::Value normalize_at(const json::Value& value, std::string_view key, bool debug, int level) {
    // Tested before the key's rule, so it binds every rule. An array at level 128 is still walked
    // and its strings are redacted at level 129, but an array inside it becomes the marker.
    if (value.is_structured() && level > kNormalizerNestingAllowance) return marker();
    switch (const Rule rule = rule_for(key)) {
        case Rule::Walk: return walk(value, key, debug, level);
        case Rule::LegacyPreservation: return fitted(normalize_legacy_preservation(value), level);
        case Rule::TunAliasObservation: return fitted(normalize_tun_alias_observation(value), level);
        case Rule::RuntimeVerification: return fitted(normalize_runtime_verification(value), level);
        case Rule::Nodes: return nodes(value, debug, level);
        // With the debug mode on, a collection is walked like ordinary data, so the members of its
        // rows are looked up by their own keys.
        default: return debug ? walk(value, key, debug, level) : collection(rule, value, key, debug, level);
    }
}

}  // namespace levels

json::Value normalize_diagnostic_value(const json::Value& value, std::string_view key, bool debug) {
    return levels::normalize_at(value, key, debug, 1);
}

json::Value normalize_diagnostic_record(const json::Value& record) {
    // The empty key selects the plain walk, so the record's own member keys decide from the first
    // level on.
    return normalize_diagnostic_value(record, "", false);
}

}  // namespace pyrrox::diagnostic_evidence
