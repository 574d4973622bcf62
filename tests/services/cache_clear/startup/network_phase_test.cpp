// The start-up network phase: the cold-start reset on a temporary machine's
// runtime state files, and the phase's end and events over doubles of the
// reset, the recovery run and the report.
#include "services/cache_clear/startup/network_phase.h"

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "services/gui/local_startup/local_startup_status.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/fake_time.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::cache_clear_startup {
namespace {

using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;
using runtime_state_store::RuntimeStatePaths;

std::string phase_file_text(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

RuntimeStatePaths phase_state_paths(const testing::TempMachine& machine) {
    auto paths = runtime_state_store::runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");
    EXPECT_TRUE(runtime_state_store::create_runtime_state_dir(paths));
    return paths;
}

void store_phase_state(const RuntimeStatePaths& paths, const RuntimeIntentV2& intent,
                       const RuntimeSnapshotV2& snapshot) {
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths.intent, intent));
    ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths.snapshot, snapshot));
}

TEST(ColdStartReset, ARuntimeLeftRunningByAKilledGuiIsResetOnce) {
    testing::TempMachine machine;
    const auto paths = phase_state_paths(machine);
    RuntimeIntentV2 intent;
    intent.revision = 7;
    intent.desired_running = true;
    intent.kill_switch_enabled = true;
    intent.active_node_id = "node-a";
    intent.settings_revision = 4;
    intent.updated_at = "2025-01-01T00:00:00Z";
    RuntimeSnapshotV2 snapshot;
    snapshot.applied_intent_revision = 7;
    snapshot.session_active = true;
    snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
    snapshot.started_at = "2025-01-01T00:00:01Z";
    snapshot.enforcement_state.routes_applied = true;
    store_phase_state(paths, intent, snapshot);

    testing::FakeTime time;
    auto reset = reset_cold_start_runtime_intent(time, time);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_TRUE(*reset);
    auto after_intent = RuntimeIntentV2::deserialize(phase_file_text(paths.intent)).value();
    EXPECT_EQ(after_intent.revision, 8u);
    EXPECT_FALSE(after_intent.desired_running);
    EXPECT_FALSE(after_intent.kill_switch_enabled);
    EXPECT_EQ(after_intent.active_node_id, "node-a");
    EXPECT_EQ(after_intent.settings_revision, 4u);
    EXPECT_NE(after_intent.updated_at, intent.updated_at);

    auto after_snapshot = RuntimeSnapshotV2::deserialize(phase_file_text(paths.snapshot)).value();
    RuntimeSnapshotV2 expected;
    expected.applied_intent_revision = 8;
    expected.last_transition_at = after_intent.updated_at;
    expected.last_transition_reason = "cold-start reset; explicit user connection required";
    expected.updated_at = after_intent.updated_at;
    EXPECT_EQ(after_snapshot, expected);

    // The reset state is cold: a second start writes nothing.
    const auto intent_text = phase_file_text(paths.intent);
    const auto snapshot_text = phase_file_text(paths.snapshot);
    EXPECT_FALSE(reset_cold_start_runtime_intent(time, time).value());
    EXPECT_EQ(phase_file_text(paths.intent), intent_text);
    EXPECT_EQ(phase_file_text(paths.snapshot), snapshot_text);
}

TEST(ColdStartReset, AnyTraceOfAConnectionMakesTheStateWarm) {
    struct WarmCase {
        std::string name;
        std::function<void(RuntimeIntentV2&, RuntimeSnapshotV2&)> change;
        bool written;
    };
    const std::vector<WarmCase> cases = {
        {"cold", [](RuntimeIntentV2&, RuntimeSnapshotV2&) {}, false},
        {"revisions differ", [](RuntimeIntentV2& i, RuntimeSnapshotV2&) { i.revision = 3; }, true},
        {"wfp enabled", [](RuntimeIntentV2&, RuntimeSnapshotV2& s) { s.enforcement_state.wfp_enabled = true; }, true},
        {"protected ip", [](RuntimeIntentV2&, RuntimeSnapshotV2& s) { s.protection_plan.protected_ips = {"203.0.113.5"}; },
         true},
        {"status error", [](RuntimeIntentV2&, RuntimeSnapshotV2& s) { s.runtime_status = runtime_state::RuntimeStatus::Error; },
         true},
        {"connection time", [](RuntimeIntentV2&, RuntimeSnapshotV2& s) { s.connection_started_at = "x"; }, true},
        // Off after a host that ended, everything given back: the next start
        // must not tell it again as if it had just happened.
        {"a host's end told",
         [](RuntimeIntentV2&, RuntimeSnapshotV2& s) {
             s.last_transition_reason = "runtime host ended unexpectedly; network restored";
         },
         true},
        {"a disconnect told",
         [](RuntimeIntentV2&, RuntimeSnapshotV2& s) { s.last_transition_reason = "disconnect completed"; }, false},
    };
    for (const auto& c : cases) {
        testing::TempMachine machine;
        const auto paths = phase_state_paths(machine);
        RuntimeIntentV2 intent;
        intent.revision = 2;
        RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = 2;
        c.change(intent, snapshot);
        store_phase_state(paths, intent, snapshot);
        const auto before = phase_file_text(paths.intent);
        auto reset = reset_cold_start_runtime_intent();
        ASSERT_TRUE(reset) << c.name << ": " << reset.error();
        EXPECT_EQ(*reset, c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(RuntimeIntentV2::deserialize(phase_file_text(paths.intent)).value().revision, intent.revision + 1)
                << c.name;
        } else {
            EXPECT_EQ(phase_file_text(paths.intent), before) << c.name;
        }
    }
}

TEST(ColdStartReset, TheLastRevisionCannotBeRaised) {
    testing::TempMachine machine;
    const auto paths = phase_state_paths(machine);
    RuntimeIntentV2 intent;
    intent.revision = std::numeric_limits<std::uint64_t>::max();
    intent.desired_running = true;
    RuntimeSnapshotV2 snapshot;
    snapshot.applied_intent_revision = intent.revision;
    store_phase_state(paths, intent, snapshot);
    const auto before = phase_file_text(paths.intent);
    auto reset = reset_cold_start_runtime_intent();
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), runtime_state_store::make_intent_revision_overflow_error().message);
    EXPECT_EQ(phase_file_text(paths.intent), before);
}

struct PhaseCase {
    std::string name;
    Result<bool> reset;
    bool allowed;
    std::string code;
};

TEST(StartupNetworkPhase, EndsThePhaseOnceWithTheReportsAnswer) {
    testing::StartupReportMachine quiet_machine;
    const std::vector<PhaseCase> cases = {
        {"reset and allowed", true, true, "ready"},
        {"cold and allowed", false, true, "ready"},
        {"the report denies", true, false, "baseline_limited"},
        {"the reset failed", fail("write failed"), true, "cache_clear_cold_intent_reset_failed"},
    };
    for (const auto& c : cases) {
        const auto run = local_startup::reset_local_startup_status();
        const auto events_before = local_startup::snapshot_local_startup_status().events.size();
        testing::FakeTime time;
        std::vector<std::string> steps;
        NetworkPhaseServices services;
        services.clock = &time;
        services.cold_start_reset = [&] {
            steps.push_back("reset");
            time.advance(std::chrono::milliseconds(40));
            return c.reset;
        };
        services.run_recovery = [&] {
            steps.push_back("recovery");
            time.advance(std::chrono::milliseconds(1500));
        };
        services.load_report = [&] {
            steps.push_back("report");
            recovery_records::StartupRecoveryReport report;
            report.status = startup_recovery::StartupRecoveryStatus::Clean;
            report.network_requests_allowed = c.allowed;
            return report;
        };
        run_startup_network_phase(run, services);

        const std::vector<std::string> expected_steps =
            c.reset ? std::vector<std::string>{"reset", "recovery", "report"}
                    : std::vector<std::string>{"reset", "recovery"};
        EXPECT_EQ(steps, expected_steps) << c.name;
        const auto status = local_startup::snapshot_local_startup_status();
        EXPECT_TRUE(status.network_finished) << c.name;
        EXPECT_EQ(status.network_requests_allowed, c.reset && c.allowed) << c.name;
        ASSERT_EQ(status.events.size(), events_before + 2) << c.name;
        EXPECT_EQ(status.events[events_before], (local_startup::StartupEvent{{}, "network", "started", 0})) << c.name;
        EXPECT_EQ(status.events[events_before + 1], (local_startup::StartupEvent{{}, "network", c.code, 1540}))
            << c.name;
    }
}

TEST(StartupNetworkPhase, AFailedWaitForARecoveryChildEndsThePhaseBeforeTheResetAndRecovery) {
    testing::StartupReportMachine quiet_machine;
    const auto run = local_startup::reset_local_startup_status();
    const auto events_before = local_startup::snapshot_local_startup_status().events.size();
    testing::FakeTime time;
    std::vector<std::string> steps;
    NetworkPhaseServices services;
    services.clock = &time;
    services.sleeper = &time;
    services.own_executable = [] { return Result<std::string>(fail("no image")); };
    services.cold_start_reset = [&] {
        steps.push_back("reset");
        return Result<bool>(false);
    };
    services.run_recovery = [&] { steps.push_back("recovery"); };
    services.load_report = [&] {
        steps.push_back("report");
        return recovery_records::StartupRecoveryReport{};
    };
    run_startup_network_phase(run, services);
    EXPECT_TRUE(steps.empty());
    const auto status = local_startup::snapshot_local_startup_status();
    EXPECT_TRUE(status.network_finished);
    EXPECT_FALSE(status.network_requests_allowed);
    ASSERT_EQ(status.events.size(), events_before + 2);
    EXPECT_EQ(status.events[events_before + 1].code, "cache_clear_process_image_unknown");
}

TEST(StartupNetworkPhase, APhaseOfAnOlderRunChangesNothing) {
    testing::StartupReportMachine quiet_machine;
    const auto old_run = local_startup::reset_local_startup_status();
    local_startup::reset_local_startup_status();
    NetworkPhaseServices services;
    services.cold_start_reset = [] { return Result<bool>(false); };
    services.run_recovery = [] {};
    services.load_report = [] {
        recovery_records::StartupRecoveryReport report;
        report.status = startup_recovery::StartupRecoveryStatus::Clean;
        report.network_requests_allowed = true;
        return report;
    };
    run_startup_network_phase(old_run, services);
    EXPECT_FALSE(local_startup::snapshot_local_startup_status().network_finished);
}

}  // namespace
}  // namespace pyrrox::cache_clear_startup
