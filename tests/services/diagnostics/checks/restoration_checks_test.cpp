// The two restoration checks over a run that found the runtime in error and
// changed nothing (all thirteen tests hold), varied so that each row breaks
// exactly one test; the four-row table; details an unchanged, annotated copy
// of `nodeSelectionInvariant`.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/restoration_checks.h"

namespace pyrrox::diagnostic_checks {
namespace restoration_checks_test {

using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

// These texts are compared in full, so a change of wording in the check has to be repeated here.
constexpr const char* kPreserved =
    "No diagnostic mutation or recovery ran; the same pre-existing runtime failure and intent were preserved";
constexpr const char* kRestored = "Diagnostics preserved the pre-run connection intent and expected session state";
constexpr const char* kNotRestored =
    "Diagnostics could not confirm that the pre-run connection intent and session state were restored";

// The base input for both tests. It leaves temporary_connection_used at its default, which has to
// be false: the first row of the next test sets it to true, and that alone ends the match.
RunnerInput preserved_failure() {
    RunnerInput input;
    // The two nulls are written out because a missing key is not the same as a null one: erasing
    // diagnosticOwnedIntentRevision is a row of its own below. Both sides of each Before/After
    // pair agree, and the revisions (settings 4, intent 5, applied 5) are the ones the snapshots
    // carry.
    input.node_selection_invariant = json::Value::parse(R"({"selectionUnchanged": true,
      "connectionIntentPreserved": true, "diagnosticMutationPerformed": false, "preexistingFailurePreserved": true,
      "runtimeRestored": true, "diagnosticOwnedIntentRevision": null, "finalStateReadError": null,
      "restorationStatus": "unchanged", "desiredRunningBefore": true, "desiredRunningAfter": true,
      "settingsRevisionBefore": 4, "settingsRevisionAfter": 4, "intentRevisionBefore": 5, "intentRevisionAfter": 5,
      "appliedIntentRevisionBefore": 5, "appliedIntentRevisionAfter": 5})");
    const json::Value snapshot = json::Value::parse(R"({"runtimeStatus": "error", "activeNodeId": "n1",
      "sessionActive": false, "proxyType": "tun", "proxyMode": "rule", "killSwitchEnabled": false,
      "requestedIpStrategy": "prefer-ipv4", "effectiveIpStrategy": "prefer-ipv4", "intentRevision": 5,
      "appliedIntentRevision": 5, "failureReason": "kernel exited", "desiredRunning": true, "settingsRevision": 4})");
    // Three equal copies: a row that edits one of them makes the snapshots disagree, while a row
    // that edits all three keeps them in agreement and tests the value itself.
    input.before_runtime = snapshot;
    input.after_runtime = snapshot;
    input.final_runtime = snapshot;
    return input;
}

TEST(RestorationChecks, EachBrokenTestEndsThePreservedFailure) {
    using Change = std::function<void(RunnerInput&)>;
    // The number in a name is the test the row breaks; test 11 has two rows, so there are
    // fourteen. Several changes are near misses that must not be accepted: the string "true" for
    // the boolean, Unchanged for unchanged, 5.0 for 5, and a snapshotError that is present but
    // null.
    const std::vector<std::pair<const char*, Change>> rows = {
        {"1 temporary connection", [](RunnerInput& i) { i.temporary_connection_used = true; }},
        {"2 mutation absent", [](RunnerInput& i) { i.node_selection_invariant.erase("diagnosticMutationPerformed"); }},
        {"3 failure not preserved", [](RunnerInput& i) { i.node_selection_invariant["preexistingFailurePreserved"] = "true"; }},
        {"4 selection changed", [](RunnerInput& i) { i.node_selection_invariant["selectionUnchanged"] = false; }},
        {"5 intent not preserved", [](RunnerInput& i) { i.node_selection_invariant["connectionIntentPreserved"] = false; }},
        {"6 owned revision absent", [](RunnerInput& i) { i.node_selection_invariant.erase("diagnosticOwnedIntentRevision"); }},
        {"7 read error", [](RunnerInput& i) { i.node_selection_invariant["finalStateReadError"] = "denied"; }},
        {"8 restoration status", [](RunnerInput& i) { i.node_selection_invariant["restorationStatus"] = "Unchanged"; }},
        {"9 not in error before", [](RunnerInput& i) {
             // The three move to idle together, so the row turns on the required error status and
             // not on a difference between snapshots.
             for (auto* s : {&i.before_runtime, &i.after_runtime, &i.final_runtime}) (*s)["runtimeStatus"] = "idle";
         }},
        {"10 snapshot error null", [](RunnerInput& i) { i.after_runtime["snapshotError"] = nullptr; }},
        {"11 5 against 5.0", [](RunnerInput& i) { i.final_runtime["intentRevision"] = 5.0; }},
        {"11 key missing everywhere", [](RunnerInput& i) {
             // Three missing values agree with one another, yet the result must be false: an
             // absent revision cannot show that nothing changed.
             for (auto* s : {&i.before_runtime, &i.after_runtime, &i.final_runtime}) s->erase("settingsRevision");
         }},
        {"12 first of a pair null", [](RunnerInput& i) {
             // Both halves become null, so the pair is still equal; the row fails because a null
             // first half proves nothing.
             i.node_selection_invariant["settingsRevisionBefore"] = nullptr;
             i.node_selection_invariant["settingsRevisionAfter"] = nullptr;
         }},
        {"13 invariant's revision not the runtime's", [](RunnerInput& i) {
             // 6 and 6 agree as a pair, but the snapshots say 5, so the invariant has to be
             // checked against the runtime as well as against itself.
             i.node_selection_invariant["intentRevisionBefore"] = 6;
             i.node_selection_invariant["intentRevisionAfter"] = 6;
         }},
    };
    const RunnerInput base = preserved_failure();
    // The base has to hold first; if it did not, the rows below could return false for that reason
    // and pass without testing their change.
    ASSERT_TRUE(is_preserved_preexisting_failure(base));
    EXPECT_EQ(check_runtime_restoration(base).message, kPreserved);
    EXPECT_EQ(check_runtime_restoration(base).status, DiagnosticStatus::Warn);
    for (const auto& [name, change] : rows) {
        SCOPED_TRACE(name);
        RunnerInput input = base;
        change(input);
        EXPECT_FALSE(is_preserved_preexisting_failure(input));
    }
}

TEST(RestorationChecks, TheFourRowsAndTheNodeSelection) {
    struct Row {
        bool preserved;
        json::Value restored;
        DiagnosticStatus status;
        const char* message;
        const char* category;
    };
    // A true first column gives Warn and its message; with it false, restored decides between Pass
    // and Fail, and the string "true" does not count as true. The category follows restored in all
    // four rows, so a preserved failure that was not restored is still a Warn but has the category
    // runtime.
    const Row rows[] = {
        {false, true, DiagnosticStatus::Pass, kRestored, "functional"},
        {false, "true", DiagnosticStatus::Fail, kNotRestored, "runtime"},
        {true, true, DiagnosticStatus::Warn, kPreserved, "functional"},
        {true, false, DiagnosticStatus::Warn, kPreserved, "runtime"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        RunnerInput input = preserved_failure();
        // Using a temporary connection is enough to end the preserved state, and it leaves the
        // invariant alone, so the comparison of details below is not disturbed.
        input.temporary_connection_used = !row.preserved;
        input.node_selection_invariant["runtimeRestored"] = row.restored;
        const auto check = check_runtime_restoration(input);
        EXPECT_EQ(check.name, "diagnostic-runtime-restoration");
        EXPECT_EQ(check.status, row.status);
        EXPECT_EQ(check.message, row.message);
        EXPECT_EQ(check.details.at("reasonCategory"), row.category);
        EXPECT_EQ(check.details.at("confidence"), "high");
        EXPECT_EQ(check.details.at("evidenceSource"), "runtimeIntent+runtimeSnapshot");
        // With the three annotation keys taken out, the details must equal the invariant, its
        // nulls included: the check may add keys but not drop or change one.
        json::Value copy = check.details;
        for (const char* key : {"reasonCategory", "confidence", "evidenceSource"}) copy.erase(key);
        EXPECT_EQ(copy, input.node_selection_invariant);
    }

    RunnerInput input = preserved_failure();
    auto node = check_node_selection_invariant(input);
    EXPECT_EQ(node.status, DiagnosticStatus::Pass);
    EXPECT_EQ(node.message, "Diagnostics used and restored the node selected before the run");
    EXPECT_EQ(node.details.at("reasonCategory"), "functional");
    EXPECT_EQ(node.details.at("evidenceSource"), "runtimeIntent");
    input.node_selection_invariant["selectionUnchanged"] = "true";
    node = check_node_selection_invariant(input);
    EXPECT_EQ(node.status, DiagnosticStatus::Fail);
    EXPECT_EQ(node.message, "The selected node changed during diagnostics or could not be restored");
    EXPECT_EQ(node.details.at("reasonCategory"), "runtime");

    // No invariant: both fail, details hold the null under `value`.
    input.node_selection_invariant = nullptr;
    node = check_node_selection_invariant(input);
    const auto restoration = check_runtime_restoration(input);
    EXPECT_EQ(node.status, DiagnosticStatus::Fail);
    EXPECT_EQ(restoration.status, DiagnosticStatus::Fail);
    EXPECT_EQ(restoration.message, kNotRestored);
    ASSERT_TRUE(restoration.details.contains("value"));
    EXPECT_TRUE(restoration.details.at("value").is_null());
    EXPECT_TRUE(node.details.at("value").is_null());
}

}  // namespace restoration_checks_test
}  // namespace pyrrox::diagnostic_checks
