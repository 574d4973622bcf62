// The report normaliser over any JSON value, under its own member keys, the
// keys that select a rule (in other letter cases too) and the empty key, in
// both modes: it never fails, never changes its input, never nests a result
// deeper than the bound allows, and gives the fixed shapes their sizes.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "services/diagnostics/evidence/node_rows.h"
#include "services/diagnostics/evidence/tun_alias_observation.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/model/json_equal.h"

using namespace pyrrox;
using namespace pyrrox::diagnostic_evidence;

namespace {

// Counts levels with a list of pending values instead of recursion, so a deeply nested value
// cannot exhaust the call stack. A plain value counts 0, an empty list 1, and [[1]] counts 2.
int nesting_of(const json::Value& value) {
    int deepest = 0;
    std::vector<std::pair<const json::Value*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        // The pair is copied out before pop_back destroys it; a reference here would dangle when
        // the members are added.
        auto [v, above] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const json::Value& member : *v) pending.emplace_back(&member, above + 1);
    }
    return deepest;
}

// Checks one result against the shape its key and mode call for. The nesting bound holds for every
// key, while the sizes are checked only when the input has the kind that the rule applies to, such
// as an array for node rows.
void check_shape(const json::Value& value, const std::string& key, bool debug, const json::Value& result) {
    fuzz::require(nesting_of(result) <= kNormalizerNestingAllowance + 1, "a result nests at most 129 levels");
    std::string lower = key;
    // Lowers ASCII letters only, so "NODES" is held to the same shape as "nodes" and the outcome
    // does not depend on the locale.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "nodes" && value.is_array()) {
        fuzz::require(result.is_array() && result.size() == value.size(), "one node row per entry");
        for (const json::Value& row : result) {
            fuzz::require(row.size() == (debug ? 12u : 10u), "a node row has its form's keys");
        }
    }
    // These lists are held to one row per element only outside debug mode; in debug mode just the
    // nesting bound is checked for them.
    if (!debug && (lower == "networkadapters" || lower == "defaultroutes" || lower == "tcplisteners") && value.is_array()) {
        fuzz::require(result.is_array() && result.size() == value.size(), "one row per element");
    }
    if ((lower == "tunaliasobservation" || lower == "oldtunaliasobservation") && value.is_object()) {
        fuzz::require(result.size() == 21 && result["candidates"].size() <= kTunAliasListCap,
                      "an observation has 21 keys and at most 32 candidates");
        const json::Value& configuration = result["configuration"];
        // The 28 keys are required only of a configuration that has entries; one without them is
        // left unchecked here.
        if (configuration.contains("entries")) {
            fuzz::require(configuration.size() == 28 && configuration["entries"].size() <= kTunAliasListCap,
                          "a configuration has 28 keys and at most 32 entries");
        }
    }
    if (lower == "runtimeverification" && value.is_object()) fuzz::require(result.size() == 13, "13 keys");
    if (!debug && lower == "routestate" && (value.is_object() || value.is_array())) {
        fuzz::require(result.size() == 18, "a route state summary has 18 keys");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = json::parse(fuzz::as_text(data, size));
    if (!parsed) return 0;
    // A separate copy, so that *parsed stays out of the normaliser's reach and can serve as the
    // reference for the comparison at the end.
    const json::Value value = *parsed;
    std::vector<std::string> keys = {"", "details"};
    // A row per element costs more than the element: a list of a million
    // numbers (the replay's large input) goes through the walk only.
    if (!value.is_structured() || value.size() <= 4096) {
        // With these 12 keys, the 2 above and up to 8 of the value's own, there are at most 22
        // keys, so 44 runs over both modes. A larger value keeps to the 2 and its own 8.
        keys.insert(keys.end(), {"nodes", "NODES", "routeState", "tunAliasObservation", "oldTunAliasObservation",
                                 "runtimeVerification", "legacyPreservation", "networkAdapters", "defaultRoutes",
                                 "tcpListeners", "dnsServers", "ipv4"});
    }
    std::size_t seen = 0;
    if (value.is_object()) {
        // Own keys are added whatever the size of the object, so a key that happens to select a
        // rule is also held to that rule's shape.
        for (auto it = value.begin(); it != value.end() && seen++ < 8; ++it) keys.push_back(it.key());
    }
    for (const std::string& key : keys) {
        for (bool debug : {false, true}) check_shape(value, key, debug, normalize_diagnostic_value(value, key, debug));
    }
    if (value.is_array() && value.size() <= 4096) {
        for (bool debug : {false, true}) {
            // Calls the row builder directly, without a key to select it, and keeps to the same
            // limit of 4096 elements because each element costs a whole row.
            const json::Value rows = normalize_node_rows(value.get_ref<const json::Value::array_t&>(), debug);
            fuzz::require(rows.size() == value.size(), "one node row per element");
        }
    }
    // Has to stay after all the runs, so that a change made by any key or mode would show.
    fuzz::require(diagnostic_model::json_equal(value, *parsed), "the input stays as it was");
    return 0;
}
