/*
 * Judges the node selection invariant and the runtime snapshots, and gives one result per check.
 * Flags are read strictly: only a real boolean counts, so a missing or mistyped flag cannot earn a
 * Pass. The restoration check first asks whether an earlier failure was left untouched, which
 * gives Warn; otherwise `runtimeRestored` alone decides between Pass and Fail.
 */
#include "services/diagnostics/checks/restoration_checks.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Fields that have to agree across the runtime snapshots. The size is written out: a fourteenth
// key needs it raised, and removing one without lowering it would leave an empty key at the end.
constexpr std::array<std::string_view, 13> kSnapshotKeys{
    "runtimeStatus",       "activeNodeId",        "sessionActive",         "proxyType",      "proxyMode",
    "killSwitchEnabled",   "requestedIpStrategy", "effectiveIpStrategy",   "intentRevision", "appliedIntentRevision",
    "failureReason",       "desiredRunning",      "settingsRevision"};
// Both names of a pair are looked up in the invariant itself.
constexpr std::pair<std::string_view, std::string_view> kBeforeAfterPairs[] = {
    {"desiredRunningBefore", "desiredRunningAfter"},
    {"settingsRevisionBefore", "settingsRevisionAfter"},
    {"intentRevisionBefore", "intentRevisionAfter"},
    {"appliedIntentRevisionBefore", "appliedIntentRevisionAfter"}};
// The left name belongs to the invariant, the right one to the runtime state, which ties the
// recorded revisions to the observed ones.
constexpr std::pair<std::string_view, std::string_view> kInvariantRuntimePairs[] = {
    {"intentRevisionBefore", "intentRevision"}, {"appliedIntentRevisionBefore", "appliedIntentRevision"}};

// Three-valued: a value that is not a boolean gives an empty optional, which equals neither true
// nor false. The callers' `!= true` and `!= false` therefore both reject it; the string "true"
// counts as no answer.
std::optional<bool> boolean_at(const json::Value& object, const char* key) {
    const json::Value found = json::member_or_null(object, key);
    if (!found.is_boolean()) return std::nullopt;
    return found.get<bool>();
}

// Separates a key recorded as null from a key that is absent; only the first is accepted as a
// statement that nothing was there.
bool present_and_null(const json::Value& object, const char* key) {
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_null();
}

bool has_key(const json::Value& object, const char* key) { return object.is_object() && object.contains(key); }

}  // namespace

DiagnosticCheckResult check_node_selection_invariant(const diagnostic_model::RunnerInput& input) {
    const bool unchanged = boolean_at(input.node_selection_invariant, "selectionUnchanged") == true;
    json::Value details = diagnostic_model::annotate_check_details(
        input.node_selection_invariant, unchanged ? "functional" : "runtime", "high", "runtimeIntent");
    if (unchanged) {
        return DiagnosticCheckResult::make("diagnostic-node-selection-invariant", DiagnosticStatus::Pass,
                                           "Diagnostics used and restored the node selected before the run",
                                           std::move(details));
    }
    return DiagnosticCheckResult::make("diagnostic-node-selection-invariant", DiagnosticStatus::Fail,
                                       "The selected node changed during diagnostics or could not be restored",
                                       std::move(details));
}

bool is_preserved_preexisting_failure(const diagnostic_model::RunnerInput& input) {
    const json::Value& invariant = input.node_selection_invariant;
    if (input.temporary_connection_used) return false;
    // Comparing with `!= false` also rejects an absent flag: the invariant has to say outright
    // that no mutation took place.
    if (!invariant.is_object() || boolean_at(invariant, "diagnosticMutationPerformed") != false) return false;
    if (boolean_at(invariant, "preexistingFailurePreserved") != true) return false;
    if (boolean_at(invariant, "selectionUnchanged") != true) return false;
    if (boolean_at(invariant, "connectionIntentPreserved") != true) return false;
    // A missing key fails here just as a non-null revision does.
    if (!present_and_null(invariant, "diagnosticOwnedIntentRevision")) return false;
    if (!present_and_null(invariant, "finalStateReadError")) return false;
    if (diagnostic_evaluation::string_at_path(invariant, {"restorationStatus"}) != "unchanged") return false;
    if (diagnostic_evaluation::string_at_path(input.before_runtime, {"runtimeStatus"}) != "error") return false;
    // The key's mere presence disqualifies a snapshot, even with a null value. A snapshot that is
    // not an object passes this loop, so it is left to the comparisons below.
    for (const json::Value* snapshot : {&input.before_runtime, &input.after_runtime, &input.final_runtime}) {
        if (has_key(*snapshot, "snapshotError")) return false;
    }
    if (!diagnostic_evaluation::all_keys_equal_across_runtime_snapshots(input, kSnapshotKeys)) return false;
    if (!diagnostic_evaluation::all_key_pairs_equal(invariant, kBeforeAfterPairs)) return false;
    return diagnostic_evaluation::all_keys_equal_between(invariant, input, kInvariantRuntimePairs);
}

DiagnosticCheckResult check_runtime_restoration(const diagnostic_model::RunnerInput& input) {
    const bool preserved = is_preserved_preexisting_failure(input);
    const bool restored = boolean_at(input.node_selection_invariant, "runtimeRestored") == true;
    // The category follows `restored` alone, so a preserved failure with `runtimeRestored` true is
    // a Warn annotated "functional".
    json::Value details = diagnostic_model::annotate_check_details(
        input.node_selection_invariant, restored ? "functional" : "runtime", "high", "runtimeIntent+runtimeSnapshot");
    // Has to come before the `restored` branch: a runtime that was already failing and is also
    // flagged as restored would otherwise be reported as Pass.
    if (preserved) {
        return DiagnosticCheckResult::make(
            "diagnostic-runtime-restoration", DiagnosticStatus::Warn,
            "No diagnostic mutation or recovery ran; the same pre-existing runtime failure and intent were preserved",
            std::move(details));
    }
    if (restored) {
        return DiagnosticCheckResult::make(
            "diagnostic-runtime-restoration", DiagnosticStatus::Pass,
            "Diagnostics preserved the pre-run connection intent and expected session state", std::move(details));
    }
    return DiagnosticCheckResult::make(
        "diagnostic-runtime-restoration", DiagnosticStatus::Fail,
        "Diagnostics could not confirm that the pre-run connection intent and session state were restored",
        std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
