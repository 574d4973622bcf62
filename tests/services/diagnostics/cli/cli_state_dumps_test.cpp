// "routes" and "base-dns" with doubles for the runtime state store and the
// native network snapshot: the phase word, the error objects and the default
// state shown, and said to be, when the state cannot be loaded.
#include "services/diagnostics/cli/state_dumps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_state/enumerations.h"
#include "services/diagnostics/cli/diagnostic_cli.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_cli {
namespace {

using json::Value;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;
using windows_native::NativeNetworkState;

// The phase depends on three inputs, so each status is tried with the four combinations of session
// and network change reason.
TEST(DiagnosticCliStateDumps, UiPhaseFollowsStatusSessionAndNetworkChange) {
    struct Row {
        RuntimeStatus status;
        // Without and with an active session, each without and with a network change reason.
        std::vector<const char*> phases;
    };
    // Connected and Degraded count as connected only with an active session; without one they read
    // as connecting, or reconnecting when a reason is set. Preparing, Connecting and Stabilizing
    // look at the reason alone, and the remaining statuses ignore both inputs.
    const std::vector<Row> rows = {
        {RuntimeStatus::Off, {"off", "off", "off", "off"}},
        {RuntimeStatus::Preparing, {"connecting", "reconnecting", "connecting", "reconnecting"}},
        {RuntimeStatus::Connecting, {"connecting", "reconnecting", "connecting", "reconnecting"}},
        {RuntimeStatus::Stabilizing, {"connecting", "reconnecting", "connecting", "reconnecting"}},
        {RuntimeStatus::Connected, {"connecting", "reconnecting", "connected", "connected"}},
        {RuntimeStatus::Degraded, {"connecting", "reconnecting", "connected", "connected"}},
        {RuntimeStatus::Switching, {"switching", "switching", "switching", "switching"}},
        {RuntimeStatus::Disconnecting, {"stopping", "stopping", "stopping", "stopping"}},
        {RuntimeStatus::Error, {"error", "error", "error", "error"}},
    };
    for (const auto& row : rows) {
        for (int i = 0; i < 4; ++i) {
            PersistedRuntimeState state = PersistedRuntimeState::make_default();
            state.runtime_status = row.status;
            // For i = 3 this is true and the remainder below is 1, so the last column has both a
            // session and a reason.
            state.session_active = i >= 2;
            if (i % 2 == 1) state.network_change_reason = "adapter changed";
            SCOPED_TRACE(std::string(row.phases[i]) + " case " + std::to_string(i));
            EXPECT_EQ(runtime_ui_phase_word(state), row.phases[i]);
        }
    }
}

TEST(DiagnosticCliStateDumps, SnapshotFailuresBecomeErrorObjects) {
    // The error object still names its source, so a reader can tell which measurement failed.
    EXPECT_EQ(system_snapshot_value(fail("adapter list unreadable")),
              Value::parse(R"({"error":"adapter list unreadable","source":"nativeWindowsApi"})"));
    // Even an empty measurement counts as a success: it names the source and has no error member.
    Value measured = system_snapshot_value(NativeNetworkState{});
    EXPECT_EQ(measured["source"], "nativeWindowsApi");
    EXPECT_FALSE(measured.contains("error"));
}

// Runs one dump command through the whole mode. The runtime state is what a test sets in loaded,
// and the other neighbours fail with fixed texts, so what a document says about them is known
// beforehand.
struct DumpRun {
    pyrrox::testing::FakeTime time;
    std::vector<std::string> writes;
    Result<PersistedRuntimeState> loaded = PersistedRuntimeState::make_default();

    // Can be called more than once on the same object; each run appends its document to writes,
    // and loaded is read anew each time.
    Result<void> run(const std::string& command) {
        DiagnosticCliServices services;
        services.output = {[this](std::string_view text) -> Result<void> {
                               writes.emplace_back(text);
                               return success();
                           },
                           [] { return success(); }};
        services.clock = &time;
        services.load_runtime_state = [this] { return loaded; };
        services.measure_native_network_state = []() -> Result<NativeNetworkState> {
            return fail("adapter list unreadable");
        };
        services.proxy_sources.read_system_proxy = []() -> Result<system_proxy::SystemProxyState> {
            return fail("Internet Settings unreadable");
        };
        services.runtime_sources = {
            []() -> Result<settings::SettingsSnapshot> { return fail("settings unreadable"); },
            []() -> Result<runtime_state::ProxyHealth> { return fail("kernel state poisoned"); },
            []() -> Result<traffic_stats::TrafficSnapshot> { return fail("stats api refused"); },
            []() -> Result<platform::Path> { return fail("no local app data"); }};
        return run_diagnostic_cli({"pyrrox", "--diagnostic-cli", command}, services);
    }
    // Gives the first run's document only; after a second run its text has to be taken from
    // writes.at(1).
    Value document() const { return Value::parse(writes.at(0)); }
};

TEST(DiagnosticCliStateDumps, TheLoadedStateIsShownAsItIs) {
    DumpRun run;
    PersistedRuntimeState state = PersistedRuntimeState::make_default();
    state.runtime_status = RuntimeStatus::Connected;
    state.session_active = true;
    state.desired_running = true;
    state.ip_strategy_fallback_reason = "no IPv6 route";
    run.loaded = state;

    ASSERT_TRUE(run.run("routes"));
    Value routes = run.document();
    // The native snapshot failed in this run, yet the status stays ok: that failure is shown
    // inside systemSnapshot and does not limit the answer.
    EXPECT_EQ(routes["status"], "ok");
    EXPECT_EQ(routes["message"], nullptr);
    EXPECT_EQ(routes["data"]["runtimeStatus"], "connected");
    EXPECT_EQ(routes["data"]["runtimeUiPhase"], "connected");
    EXPECT_EQ(routes["data"]["desiredRunning"], true);
    EXPECT_EQ(routes["data"]["baseNetwork"], nullptr);
    EXPECT_TRUE(routes["data"]["protectionPlan"].is_object());
    EXPECT_EQ(routes["data"]["systemSnapshot"]["error"], "adapter list unreadable");
    EXPECT_FALSE(routes["data"].contains("runtimeStateLoadError"));

    ASSERT_TRUE(run.run("base-dns"));
    Value base = Value::parse(run.writes.at(1));
    EXPECT_EQ(base["status"], "ok");
    EXPECT_EQ(base["data"]["ipStrategyFallbackReason"], "no IPv6 route");
    // Only the fallback reason was set above, so the requested strategy is the default state's.
    EXPECT_EQ(base["data"]["requestedIpStrategy"], "ipv4");
    // Fixes the number of members, so one added to or dropped from the dump is noticed here.
    EXPECT_EQ(base["data"].size(), 10u);
}

TEST(DiagnosticCliStateDumps, AStateThatCannotBeLoadedIsShownAsTheDefaultAndSaidSo) {
    for (const char* command : {"routes", "base-dns", "runtime"}) {
        SCOPED_TRACE(command);
        DumpRun run;
        run.loaded = fail("runtime state lock timeout (state.lock): held");
        ASSERT_TRUE(run.run(command));
        Value doc = run.document();
        // The run itself succeeds, as asserted above; only the status and the message tell that
        // the state shown was not read from the store.
        EXPECT_EQ(doc["status"], "limited");
        // The run's settings fail too: "runtime", which shows them, names both.
        EXPECT_EQ(doc["message"], std::string("runtime state could not be loaded; the default state is shown") +
                                      (std::string_view(command) == "runtime" ? "; settings could not be loaded" : ""));
        EXPECT_EQ(doc["data"]["runtimeStateLoadError"], "runtime state lock timeout (state.lock): held");
        // The runtime report nests the state under runtimeState, while the other two commands
        // spread its members directly in data, so the lookup goes one level deeper only where that
        // member exists.
        const Value shown = doc["data"].contains("runtimeState") ? doc["data"]["runtimeState"] : doc["data"];
        // Compared with a freshly made default, which shows that the state's members are still
        // filled in after the failed load and not left out.
        EXPECT_EQ(shown["nodeConnectState"],
                  PersistedRuntimeState::make_default().to_value().value()["nodeConnectState"]);
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
