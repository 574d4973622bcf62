// The one fixture of the recovery section's tests: the three runtime
// snapshots of a run, its final residue snapshot and final native snapshot, built from a few named
// states (a connected session, Off) and a clean residue readback whose TUN
// alias lookup confirmed the requested TUN absent. Tests vary one field per row.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/recovery_section.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks::testing {

using diagnostic_evaluation::testing::parsed;
using diagnostic_evaluation::testing::varied;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

inline json::Value connected_runtime() {
    return parsed(R"({"runtimeStatus": "connected", "sessionActive": true, "desiredRunning": true,
      "intentRevision": 7, "appliedIntentRevision": 7, "activeNodeId": "node-1",
      "connectionStartedAt": "2026-01-02T03:04:05+00:00"})");
}

inline json::Value off_runtime() {
    return parsed(R"({"runtimeStatus": "off", "sessionActive": false, "desiredRunning": false,
      "intentRevision": 8, "appliedIntentRevision": 8, "activeNodeId": null, "connectionStartedAt": null})");
}

inline json::Value clean_residue() {
    return parsed(R"({"ports": [], "xrayProcesses": [], "firewallRules": [], "tunAdapters": [],
      "routeStatePresent": false, "systemProxy": {"enabled": false, "managed": false, "serverPresent": false},
      "observationLimited": false, "collectionErrors": [], "residueComplete": true,
      "defaultRoutes": [], "defaultRoutesV6": [],
      "tunAliasObservation": {"associationStatus": "confirmed-absent", "aliasExists": false, "aliasActive": false,
                              "observationLimited": false, "configuration": null}})");
}

struct RecoveryRun {
    json::Value before = connected_runtime();
    json::Value after = connected_runtime();
    json::Value final_runtime = connected_runtime();
    bool temporary = false;
    json::Value residue = clean_residue();
    json::Value system_final = nullptr;  // the native snapshot at the end

    RunnerInput input() const {
        RunnerInput input;
        input.before_runtime = before;
        input.after_runtime = after;
        input.final_runtime = final_runtime;
        input.temporary_connection_used = temporary;
        input.residue_snapshot_final = residue;
        input.system_snapshot_final = system_final;
        return input;
    }
};

// A session kept up through the run, no temporary connection.
inline RecoveryRun kept_session() { return {}; }
// Off before and at the end, a temporary connection in between.
inline RecoveryRun temporary_connection() {
    return {.before = off_runtime(), .after = connected_runtime(), .final_runtime = off_runtime(), .temporary = true};
}
// Off throughout, nothing connected.
inline RecoveryRun stayed_off() {
    return {.before = off_runtime(), .after = off_runtime(), .final_runtime = off_runtime()};
}

using RunVariation = std::function<void(RecoveryRun&)>;

// The member at a JSON pointer of one snapshot set to a JSON text, or removed for "-".
inline RunVariation vary(json::Value RecoveryRun::*snapshot, const std::string& pointer, const std::string& value) {
    return [=](RecoveryRun& run) { run.*snapshot = varied(run.*snapshot, pointer, value); };
}
inline RunVariation all_of(std::vector<RunVariation> list) {
    return [list](RecoveryRun& run) {
        for (const RunVariation& v : list) v(run);
    };
}

inline DiagnosticCheckResult recovery_item(const RecoveryRun& run, const std::string& name) {
    for (DiagnosticCheckResult& item : build_recovery_section(run.input()).items) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no item " << name;
    return {};
}

struct RecoveryRow {
    const char* what;
    RecoveryRun run;
    DiagnosticStatus status;
    std::string message;
};

inline RecoveryRun varied_run(RecoveryRun run, const RunVariation& variation) {
    if (variation) variation(run);
    return run;
}

inline void expect_recovery_rows(const std::string& name, const std::vector<RecoveryRow>& rows) {
    for (const RecoveryRow& row : rows) {
        const DiagnosticCheckResult item = recovery_item(row.run, name);
        EXPECT_EQ(item.status, row.status) << row.what << ": " << item.message;
        EXPECT_EQ(item.message, row.message) << row.what;
    }
}

}  // namespace pyrrox::diagnostic_checks::testing
