// The GUI's look for a runtime host that ended, on a temporary machine with
// no host: which states count as held by a host, and which request is
// withdrawn. This test's process is not elevated, so the clean-up goes to a
// host it launches (the launch a double that records its start); made
// elevated, it runs the clean-up itself: a connection file that cannot go is
// told, and a snapshot that cannot be written is told once and only it is
// tried again.
#include "services/control/host_loss/host_loss.h"
#include "services/control/host_loss/background_recovery.h"
#include "services/control/host_loss/loss_trace.h"
#include "services/control/host_loss/host_end_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/app_paths.h"
#include "platform/process.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"
#include "runtime_state/intent_snapshot.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/system_proxy/transaction.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_host_presence/verified_host.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/known_state.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/fake_time.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::host_loss {
namespace {

using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;
using runtime_state::RuntimeStatus;
using runtime_state_store::testing_support::read_text;
using runtime_state_store::testing_support::write_text;

struct Scene {
    Scene() {
        launch_ops.user_sid = [] { return Result<std::string>("S-1-5-21-1-2-3-1001"); };
        launch_ops.current_executable = [] { return Result<platform::Path>("C:\\Pyrrox\\pyrrox.exe"); };
        launch_ops.marker_path = [] { return Result<platform::Path>("C:\\Users\\u\\runtime-host.json"); };
        launch_ops.is_elevated = [] { return Result<bool>(true); };
        launch_ops.acquire_launch_mutex = [](std::chrono::seconds) -> Result<std::shared_ptr<void>> {
            return std::shared_ptr<void>(std::make_shared<int>(0));
        };
        // A declined prompt started nothing.
        launch_ops.owner_held = [this] { return Result<bool>(starts > 0 && !declined); };
        launch_ops.read_marker = [this](const platform::Path&, const platform::Path&) {
            if (starts == 0 || declined) return runtime_host::MarkerObservation{};
            return runtime_host::MarkerObservation{runtime_host::MarkerObservation::Kind::Live, "live(pid=77)"};
        };
        launch_ops.remove_legacy_services = [] { return success(); };
        launch_ops.manual_diagnostics_session = [] { return std::optional<platform::Path>(); };
        auto start = [this](const runtime_host::HostStartRequest&) -> Result<std::unique_ptr<runtime_host::LaunchedHost>> {
            ++starts;
            if (declined) return fail("The operation was canceled by the user. (os error 1223)", 1223);
            return std::unique_ptr<runtime_host::LaunchedHost>();
        };
        launch_ops.start_direct = start;
        launch_ops.start_elevated = start;
    }

    // `here`: the intent written by this process (a request it made), else
    // put in place as another program would.
    void write_state(std::uint64_t intent_revision, bool desired, std::uint64_t applied, RuntimeStatus status,
                     bool here = false) {
        RuntimeIntentV2 intent;
        intent.revision = intent_revision;
        intent.desired_running = desired;
        intent.active_node_id = "node-1";
        intent.updated_at = "2025-03-04T05:06:07+00:00";
        RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = applied;
        snapshot.runtime_status = status;
        snapshot.session_active = status == RuntimeStatus::Connected;
        snapshot.updated_at = "2025-03-04T05:06:07+00:00";
        // Each state written is another host's last: its own transition time.
        static int written = 0;
        snapshot.last_transition_at = "2025-03-04T05:" + std::to_string(10 + written++ % 50) + ":07+00:00";
        auto paths = runtime_state_store::runtime_state_paths().value();
        // Made here, with the snapshot its host published (both through the
        // writers, which prove them when this process is elevated); or both
        // only files, as a first start of this build finds them.
        if (here) {
            ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths.intent, intent));
            ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths.snapshot, snapshot));
        } else {
            write_text(paths.intent, intent.to_file_text());
            write_text(paths.snapshot, snapshot.to_file_text());
        }
    }

    Result<HostLossOutcome> recover() {
        HostLossOps ops;
        ops.launch_ops = launch_ops;
        return recover_after_runtime_host_loss(ops, time, time);
    }

    runtime_state::PersistedRuntimeState state() { return runtime_state_store::load_runtime_state(time, time).value(); }

    // The ended host's last attempt, as it left it.
    void write_last_attempt(const std::string& final_status) {
        runtime_state::RuntimeAttemptTrace last;
        last.attempt_id = "20250304050607.089-4242";
        last.owner = "runtime-host";
        last.final_status = final_status;
        ASSERT_TRUE(runtime_state_store::write_runtime_attempt_trace(summary_path(), last));
    }
    // "<stage> <status>" of each event of the attempt summary.
    std::vector<std::string> traced_stages() {
        std::vector<std::string> out;
        auto traced = runtime_state_store::read_attempt_summary(summary_path());
        if (traced && *traced) {
            for (const auto& event : (*traced)->events) out.push_back(event.stage + " " + event.status);
        }
        return out;
    }
    static platform::Path summary_path() {
        return runtime_state_store::runtime_attempt_trace_dir().value() /
               std::string(runtime_state_store::kAttemptSummaryFile);
    }

    // This process elevated on its machine, for as long as the scene lasts:
    // the clean-up runs here, not in a host.
    void elevate() {
        for (const auto& [name, value] : machine.elevated_environment()) ::setenv(name.c_str(), value.c_str(), 1);
        elevated = true;
    }
    ~Scene() {
        if (elevated) ::unsetenv(platform::sim::kElevationVariable);
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    runtime_host::RuntimeHostLaunchOps launch_ops;
    int starts = 0;
    bool elevated = false;
    // The consent prompt declined.
    bool declined = false;
};

TEST(HostLoss, OnlyTheStatusesOfALiveHostCountAsHeld) {
    for (RuntimeStatus status : {RuntimeStatus::Preparing, RuntimeStatus::Connecting, RuntimeStatus::Stabilizing,
                                 RuntimeStatus::Switching, RuntimeStatus::Disconnecting, RuntimeStatus::Connected,
                                 RuntimeStatus::Degraded}) {
        EXPECT_TRUE(status_held_by_host(status)) << static_cast<int>(status);
    }
    EXPECT_FALSE(status_held_by_host(RuntimeStatus::Off));
    EXPECT_FALSE(status_held_by_host(RuntimeStatus::Error));
}

// What the ended host had applied is withdrawn (nothing brings it back by
// itself); a request this process made since stays for the host started for
// it, where the same request in a file another program wrote is withdrawn
// (the host started to give the machine back must not connect for it); a
// state a host leaves behind (off, error) is nobody's to clean up.
TEST(HostLoss, TheRequestTheEndedHostHadTakenIsWithdrawnAndANewerOneStays) {
    struct Row {
        const char* name;
        std::uint64_t intent;
        bool desired;
        std::uint64_t applied;
        RuntimeStatus status;
        bool here;
        HostLossOutcome outcome;
        std::uint64_t intent_after;
        bool desired_after;
        int starts;
    };
    const Row rows[] = {
        {"connected, its request", 5, true, 5, RuntimeStatus::Connected, true, HostLossOutcome::HandedToHost, 6, false,
         1},
        {"connecting, a newer request made here", 6, true, 5, RuntimeStatus::Connecting, true,
         HostLossOutcome::HandedToHost, 6, true, 1},
        // Revisions this process never wrote.
        {"connecting, a newer request only a file makes", 8, true, 7, RuntimeStatus::Connecting, false,
         HostLossOutcome::HandedToHost, 9, false, 1},
        {"connected, a newer request only a file makes", 10, true, 9, RuntimeStatus::Connected, false,
         HostLossOutcome::HandedToHost, 11, false, 1},
        {"disconnecting", 6, false, 6, RuntimeStatus::Disconnecting, false, HostLossOutcome::HandedToHost, 6, false,
         1},
        {"off", 5, true, 5, RuntimeStatus::Off, false, HostLossOutcome::NothingHeld, 5, true, 0},
        {"error", 5, true, 5, RuntimeStatus::Error, false, HostLossOutcome::NothingHeld, 5, true, 0},
    };
    for (const Row& row : rows) {
        Scene s;
        s.write_state(row.intent, row.desired, row.applied, row.status, row.here);
        auto outcome = s.recover();
        ASSERT_TRUE(outcome) << row.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, row.outcome) << row.name;
        const auto after = s.state();
        EXPECT_EQ(after.intent_revision, row.intent_after) << row.name;
        EXPECT_EQ(after.desired_running, row.desired_after) << row.name;
        EXPECT_EQ(s.starts, row.starts) << row.name;
    }
}

// This process made elevated on its machine: the clean-up runs here, on a
// machine with nothing to give back, and only the snapshot cannot be written.
// Every view the GUI builds shows what the clean-up knows, with the cause,
// while the file still says "connected"; both failed writes are told once;
// later looks at the same loss write the final state alone, each pause twice
// the one before up to the longest, until it lands (past any fixed count),
// never the whole clean-up again; then the file is the truth again.
TEST(HostLoss, AFinalStateNotWrittenIsShownAndTriedUntilItLands) {
    Scene s;
    s.elevate();
    s.write_state(5, true, 5, RuntimeStatus::Connected);
    const auto snapshot = runtime_state_store::runtime_state_paths().value().snapshot;
    // The two writes of the clean-up and seven tries after it refused.
    constexpr std::uint64_t kRefused = 9;
    auto denied = pyrrox::testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied,
                                         snapshot.string());
    pyrrox::testing::inject_fault(denied.next(kRefused));
    auto writes = [] { return pyrrox::testing::calls_seen("MoveFileExW"); };
    auto shown = [&s] {
        runtime_state::RuntimeView view;
        runtime_state_store::merge_persisted_runtime_state(view, s.state(), std::nullopt);
        return view;
    };

    auto first = s.recover();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("runtime state write failed (disconnecting): ")) << first.error();
    EXPECT_NE(first.error().find("; runtime state write failed (final): "), std::string::npos) << first.error();
    EXPECT_EQ(writes(), 2u);
    EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Connected) << "nothing written";
    {
        const auto view = shown();
        EXPECT_EQ(view.runtime_status, RuntimeStatus::Off);
        EXPECT_FALSE(view.session_active);
        EXPECT_EQ(view.last_transition_reason.value_or(""), kRuntimeHostEndedNetworkRestored);
        EXPECT_TRUE(view.failure_reason.value_or("").starts_with("runtime state write failed (final): "))
            << view.failure_reason.value_or("(none)");
        EXPECT_EQ(view.intent_revision, 6u) << "the withdrawn request is the file's";
        EXPECT_EQ(view.applied_intent_revision, 6u);
    }

    // At once again: the loss is given back already, nothing runs.
    auto again = s.recover();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, HostLossOutcome::Recovered);
    EXPECT_EQ(writes(), 2u);

    // A look every second: the tries come at growing pauses.
    std::vector<long> pauses;
    long since = 0;
    for (int second = 0; second < 300 && s.state().runtime_status == RuntimeStatus::Connected; ++second) {
        s.time.advance(std::chrono::seconds(1));
        ++since;
        const auto before = writes();
        auto later = s.recover();
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(*later, HostLossOutcome::Recovered);
        if (writes() != before) {
            EXPECT_EQ(writes(), before + 1) << "the final state alone, at second " << second;
            pauses.push_back(since);
            since = 0;
        }
    }
    EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(writes(), kRefused + 1);
    EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Off);
    EXPECT_EQ(s.state().last_transition_reason.value_or(""), kRuntimeHostEndedNetworkRestored);
    EXPECT_FALSE(shown().failure_reason) << "written: the file is the truth again";
    auto after = s.recover();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, HostLossOutcome::NothingHeld);
    EXPECT_EQ(s.starts, 0) << "no host is started for a loss given back";
}

// This process elevated: once it gave the machine back it starts a host
// again only for a connection this process asked for. A request only a file
// makes (another program wrote an intent one past the snapshot's, "tun"
// beside a "connected" snapshot with no host) is withdrawn and starts
// nothing; one another program wrote over the intent this process made, at
// the same revision, is set aside, and the request made here starts as it
// was made.
TEST(HostLoss, OnlyARequestThisProcessMadeIsStartedAgainAfterTheLoss) {
    struct Row {
        const char* name;
        bool here;
        bool rewritten_elsewhere;
        int starts;
    };
    const Row rows[] = {
        {"made here", true, false, 1},
        {"only a file", false, false, 0},
        {"made here, then rewritten to TUN by another program", true, true, 1},
    };
    std::uint64_t revision = 20;
    for (const Row& row : rows) {
        Scene s;
        s.elevate();
        revision += 10;
        s.write_state(revision, true, revision - 1, RuntimeStatus::Connected, row.here);
        if (row.rewritten_elsewhere) {
            const auto path = runtime_state_store::runtime_state_paths().value().intent;
            auto intent = RuntimeIntentV2::deserialize(read_text(path)).value();
            intent.proxy_type = intent.proxy_type == runtime_state::ProxyType::Tun ? runtime_state::ProxyType::Proxy
                                                                                   : runtime_state::ProxyType::Tun;
            write_text(path, intent.to_file_text());
        }
        HostLossOps ops;
        ops.launch_ops = s.launch_ops;
        auto outcome = recover_runtime_host_loss_and_settle_intent(WantedAfterLoss::StartAgain, ops, s.time, s.time);
        ASSERT_TRUE(outcome) << row.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, HostLossOutcome::Recovered) << row.name;
        EXPECT_EQ(s.starts, row.starts) << row.name;
        const auto after = s.state();
        EXPECT_EQ(after.runtime_status, RuntimeStatus::Off) << row.name;
        EXPECT_EQ(after.desired_running, row.starts > 0) << row.name;
        EXPECT_EQ(after.proxy_type, runtime_state::ProxyType::Tun) << row.name << ": the type made here";
        const auto aside = runtime_state_store::runtime_state_paths().value().intent.string() + ".damaged";
        EXPECT_EQ(std::filesystem::exists(aside), row.rewritten_elsewhere) << row.name;
    }
}

// The quit writes a final state still waiting for its pause, or says that it
// could not; the trace keeps it.
TEST(HostLoss, TheQuitWritesTheFinalStateOrSaysItCouldNot) {
    for (const bool writable_at_quit : {true, false}) {
        Scene s;
        s.elevate();
        s.write_state(5, true, 5, RuntimeStatus::Connected);
        const auto snapshot = runtime_state_store::runtime_state_paths().value().snapshot;
        auto denied = pyrrox::testing::fault("MoveFileExW", platform::sim::FaultKind::Fail,
                                             platform::kErrorAccessDenied, snapshot.string());
        if (writable_at_quit) denied.next(2);
        pyrrox::testing::inject_fault(denied);
        ASSERT_FALSE(s.recover());

        HostLossOps ops;
        ops.launch_ops = s.launch_ops;
        auto quit = hand_back_runtime_at_quit(ops, s.time, s.time);
        if (writable_at_quit) {
            ASSERT_TRUE(quit) << quit.error();
            EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Off);
            EXPECT_EQ(s.state().last_transition_reason.value_or(""), kRuntimeHostEndedNetworkRestored);
        } else {
            ASSERT_FALSE(quit);
            EXPECT_TRUE(quit.error().starts_with("runtime state write failed (quit): ")) << quit.error();
            EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Connected);
        }
    }
}

// A connection file that cannot go (another program holds it) is told in the
// error the recovery ends in; the rest of the machine still comes back.
TEST(HostLoss, AConnectionFileThatCannotGoIsTold) {
    Scene s;
    s.elevate();
    s.write_state(5, true, 5, RuntimeStatus::Connected);
    const platform::Path config = app_paths::kernel_config_file().value();
    write_text(config, "{}");
    pyrrox::testing::inject_fault(pyrrox::testing::fault("DeleteFileW", platform::sim::FaultKind::Fail,
                                                         platform::kErrorSharingViolation, config.string()));

    auto outcome = s.recover();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, HostLossOutcome::Recovered);
    const auto after = s.state();
    EXPECT_EQ(after.runtime_status, RuntimeStatus::Error);
    EXPECT_EQ(after.failure_reason.value_or(""),
              std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + "connection-files-cleanup: " +
                  config.string() + ": " + platform::win32_error(platform::kErrorSharingViolation).message);
    EXPECT_TRUE(std::filesystem::exists(config));

    // The quit tries the step that failed once more: the file goes, and the
    // state says the network came back.
    ASSERT_TRUE(platform::sim::clear_faults());
    HostLossOps ops;
    ops.launch_ops = s.launch_ops;
    auto quit = hand_back_runtime_at_quit(ops, s.time, s.time);
    ASSERT_TRUE(quit) << quit.error();
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Off);
    EXPECT_EQ(s.state().last_transition_reason.value_or(""), kRuntimeHostEndedNetworkRestored);
}

// A clean-up that cannot begin once the loss is sure (here the intent cannot
// be withdrawn) does not leave the window on "Connected": the GUI's views say
// that the network was not given back, while the file still says connected.
TEST(HostLoss, ACleanUpThatFailsEarlyIsShownInPlaceOfConnected) {
    Scene s;
    s.elevate();
    s.write_state(5, true, 5, RuntimeStatus::Connected);
    ASSERT_NO_FATAL_FAILURE(s.write_last_attempt("ok"));
    const auto intent = runtime_state_store::runtime_state_paths().value().intent;
    pyrrox::testing::inject_fault(pyrrox::testing::fault("MoveFileExW", platform::sim::FaultKind::Fail,
                                                         platform::kErrorAccessDenied, intent.string()));
    auto outcome = s.recover();
    ASSERT_FALSE(outcome);
    // Each look meets the same cause again (its text names another
    // temporary file): it is told once.
    std::string last = outcome.error();
    for (int look = 0; look < 3; ++look) {
        s.time.advance(std::chrono::seconds(2));
        auto again = s.recover();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.failure().os_code, outcome.failure().os_code);
        last = again.error();
    }
    EXPECT_EQ(s.traced_stages(), (std::vector<std::string>{"runtime-host-lost error",
                                                           "runtime-host-loss-recovery error", "attempt error"}));
    EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Connected);
    runtime_state::RuntimeView view;
    runtime_state_store::merge_persisted_runtime_state(view, s.state(), std::nullopt);
    EXPECT_EQ(view.runtime_status, RuntimeStatus::Error);
    EXPECT_FALSE(view.session_active);
    EXPECT_EQ(view.failure_reason.value_or(""), std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + last);
    runtime_state_store::drop_known_runtime_state();
}

// The background clean-up a look started fails before it is sure of the loss
// again (here the state's first read is refused): the page does not stay on
// "Connected" and the ended host's last attempt says why; the next look,
// the read working again, gives the machine back.
TEST(HostLoss, ABackgroundCleanUpThatFailsBeforeItIsSureIsToldToo) {
    Scene s;
    s.elevate();
    s.write_state(5, true, 5, RuntimeStatus::Connected);
    ASSERT_NO_FATAL_FAILURE(s.write_last_attempt("running"));
    const auto lock = runtime_state_store::runtime_state_paths().value().lock;
    pyrrox::testing::inject_fault(
        pyrrox::testing::fault("CreateFileW", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied,
                               lock.string())
            .nth(1));

    HostLossOps ops;
    ops.launch_ops = s.launch_ops;
    ASSERT_TRUE(look_for_runtime_host_loss(ops));
    background_recovery().wait();
    runtime_state::RuntimeView view;
    runtime_state_store::merge_persisted_runtime_state(view, s.state(), std::nullopt);
    EXPECT_EQ(view.runtime_status, RuntimeStatus::Error);
    EXPECT_TRUE(view.failure_reason.value_or("").starts_with(std::string(kRuntimeHostEnded) +
                                                             std::string(kRecoveryIncomplete)))
        << view.failure_reason.value_or("");
    EXPECT_EQ(s.traced_stages(), (std::vector<std::string>{"runtime-host-lost error",
                                                           "runtime-host-loss-recovery error", "attempt error"}));

    ASSERT_TRUE(look_for_runtime_host_loss(ops));
    background_recovery().wait();
    EXPECT_EQ(s.state().runtime_status, RuntimeStatus::Off);
    EXPECT_EQ(s.state().last_transition_reason.value_or(""), kRuntimeHostEndedNetworkRestored);
    runtime_state_store::drop_known_runtime_state();
}

// A window that is not elevated asks for consent once per loss: a declined
// prompt leaves error, which says what happened (the network not given back,
// the launch refused) and which no later look takes for a live host's; the
// connection is no longer wanted, so no retry asks again either.
TEST(HostLoss, ADeclinedPromptIsAskedOnceAndTheStateSaysSo) {
    struct Row {
        const char* name;
        std::uint64_t intent;
        std::uint64_t applied;
        RuntimeStatus status;
    };
    const Row rows[] = {
        {"connected, its request", 5, 5, RuntimeStatus::Connected},
        {"connecting, a newer request", 6, 5, RuntimeStatus::Connecting},
    };
    for (const Row& row : rows) {
        Scene s;
        s.launch_ops.is_elevated = [] { return Result<bool>(false); };
        s.declined = true;
        s.write_state(row.intent, true, row.applied, row.status);
        // The ended host's last attempt, finished "ok" when it connected.
        const auto trace_dir = runtime_state_store::runtime_attempt_trace_dir().value();
        const auto summary = trace_dir / std::string(runtime_state_store::kAttemptSummaryFile);
        runtime_state::RuntimeAttemptTrace last;
        last.attempt_id = "20250304050607.089-4242";
        last.owner = "runtime-host";
        last.started_at = "2025-03-04T05:06:07.089+00:00";
        last.finished_at = "2025-03-04T05:06:08+00:00";
        last.final_status = "ok";
        ASSERT_TRUE(runtime_state_store::write_runtime_attempt_trace(summary, last));
        auto first = s.recover();
        ASSERT_FALSE(first) << row.name;
        EXPECT_EQ(first.error(), "failed to launch elevated runtime host: The operation was canceled by the user. (os error 1223)")
            << row.name;
        const auto after = s.state();
        EXPECT_EQ(after.runtime_status, RuntimeStatus::Error) << row.name;
        EXPECT_EQ(after.failure_reason.value_or(""),
                  std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + first.error())
            << row.name;
        EXPECT_FALSE(after.desired_running) << row.name;
        // The trace says that the host died and that nothing gave the machine back.
        auto traced = runtime_state_store::read_attempt_summary(summary);
        ASSERT_TRUE(traced && *traced) << row.name;
        EXPECT_EQ((*traced)->final_status.value_or(""), "error") << row.name;
        std::vector<std::string> events;
        for (const auto& event : (*traced)->events) events.push_back(event.stage + " " + event.status);
        EXPECT_EQ(events, (std::vector<std::string>{"runtime-host-lost error", "runtime-host-loss-recovery error",
                                                    "attempt error"}))
            << row.name;
        auto again = s.recover();
        ASSERT_TRUE(again) << row.name << ": " << again.error();
        EXPECT_EQ(*again, HostLossOutcome::NothingHeld) << row.name;
        EXPECT_EQ(s.starts, 1) << row.name;
    }
}

// A declined prompt while the disk refuses the state (full, read-only): the
// window shows what this process knows at once (the network not given back,
// and how to finish it), each refused write is told once and tried again at
// growing pauses until it lands, and no later look asks again for the loss.
// A connection this process had asked for since is withdrawn even when the
// disk first refuses that too.
TEST(HostLoss, ADeclinedPromptOnARefusingDiskIsAskedOnceAndShownFromMemory) {
    constexpr std::uint32_t kDiskFull = 112;  // ERROR_DISK_FULL
    struct Row {
        const char* name;
        std::uint64_t intent;
        std::uint64_t applied;
        RuntimeStatus status;
        bool here;                 // the request this process's own
        std::uint64_t intent_refused;    // tries of the withdrawal the disk refuses
        std::uint64_t snapshot_refused;  // tries of the state's write it refuses
        std::vector<std::string> told;   // the write failures in the trace
    };
    const Row rows[] = {
        {"connected, its request withdrawn first", 5, 5, RuntimeStatus::Connected, false, 0, 4,
         {"snapshot-persist-final error"}},
        {"connecting, a request made here", 6, 5, RuntimeStatus::Connecting, true, 2, 1,
         {"intent-persist-withdraw error", "snapshot-persist-final error"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.launch_ops.is_elevated = [] { return Result<bool>(false); };
        s.declined = true;
        s.write_state(row.intent, true, row.applied, row.status, row.here);
        ASSERT_NO_FATAL_FAILURE(s.write_last_attempt("ok"));
        const auto paths = runtime_state_store::runtime_state_paths().value();
        using pyrrox::testing::fault;
        if (row.intent_refused > 0) {
            pyrrox::testing::inject_fault(fault("MoveFileExW", platform::sim::FaultKind::Fail,
                                                kDiskFull, paths.intent.string())
                                              .next(row.intent_refused));
        }
        pyrrox::testing::inject_fault(fault("MoveFileExW", platform::sim::FaultKind::Fail, kDiskFull,
                                            paths.snapshot.string())
                                          .next(row.snapshot_refused));
        auto shown = [&s] {
            runtime_state::RuntimeView view;
            runtime_state_store::merge_persisted_runtime_state(view, s.state(), std::nullopt);
            return view;
        };
        const std::string refused =
            "failed to launch elevated runtime host: The operation was canceled by the user. (os error 1223)";
        const std::string not_restored = std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + refused;

        auto first = s.recover();
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), refused);
        EXPECT_EQ(s.state().runtime_status, row.status) << "nothing written yet";
        {
            const auto view = shown();
            EXPECT_EQ(view.runtime_status, RuntimeStatus::Error);
            EXPECT_FALSE(view.session_active);
            EXPECT_TRUE(view.failure_reason.value_or("").starts_with(not_restored)) << view.failure_reason.value_or("");
        }

        // A look every second, as the emitter's passes: nothing asks again.
        for (int second = 0; second < 60 && (s.state().runtime_status != RuntimeStatus::Error); ++second) {
            s.time.advance(std::chrono::seconds(1));
            auto later = s.recover();
            ASSERT_TRUE(later) << later.error();
            EXPECT_EQ(*later, HostLossOutcome::HandOverRefused);
            EXPECT_EQ(shown().runtime_status, RuntimeStatus::Error) << "at second " << second;
        }
        EXPECT_EQ(s.starts, 1) << "one prompt for the loss";
        const auto after = s.state();
        EXPECT_EQ(after.runtime_status, RuntimeStatus::Error) << "the state landed once the disk took it";
        EXPECT_EQ(after.failure_reason.value_or(""), not_restored);
        EXPECT_FALSE(after.desired_running) << "the connection is no longer wanted";
        EXPECT_FALSE(shown().failure_reason.value_or("").find("write failed") != std::string::npos)
            << "written: the file is the truth again";
        std::vector<std::string> failures;
        for (const auto& stage : s.traced_stages()) {
            if (stage.find("persist") != std::string::npos) failures.push_back(stage);
        }
        EXPECT_EQ(failures, row.told) << "each refusal told once";
        auto settled = s.recover();
        ASSERT_TRUE(settled) << settled.error();
        EXPECT_EQ(*settled, HostLossOutcome::NothingHeld);
        EXPECT_EQ(s.starts, 1);
    }
}

// A window that is not elevated has the person prove the withdrawal before
// it hands the clean-up to a host; a declined proof is told once as a
// declined hand-over: no host is started, no later look asks again, and the
// page shows the network not given back.
TEST(HostLoss, ADeclinedProofOfTheWithdrawalIsAskedOnceAndStartsNoHost) {
    Scene s;
    s.launch_ops.is_elevated = [] { return Result<bool>(false); };
    s.write_state(5, true, 5, RuntimeStatus::Connected);
    ASSERT_NO_FATAL_FAILURE(s.write_last_attempt("ok"));
    int asked = 0;
    runtime_state_store::set_intent_consent([&asked](std::string_view) -> Result<void> {
        ++asked;
        return fail("failed to launch runtime intent consent: The operation was canceled by the user. (os error 1223)",
                    static_cast<int>(platform::kErrorCancelled));
    });
    struct Uninstall {
        ~Uninstall() { runtime_state_store::set_intent_consent({}); }
    } uninstall;

    auto first = s.recover();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.failure().os_code, static_cast<int>(platform::kErrorCancelled));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(s.starts, 0) << "no host is handed a withdrawal nobody proved";
    // The state landed at once: later looks find no host's runtime held.
    for (int second = 0; second < 40; ++second) {
        s.time.advance(std::chrono::seconds(1));
        auto later = s.recover();
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(*later, HostLossOutcome::NothingHeld);
    }
    EXPECT_EQ(asked, 1) << "asked again for one loss";
    EXPECT_EQ(s.starts, 0);
    const auto after = s.state();
    EXPECT_EQ(after.runtime_status, RuntimeStatus::Error);
    EXPECT_TRUE(after.failure_reason.value_or("").starts_with(std::string(kRuntimeHostEnded) +
                                                              std::string(kRecoveryIncomplete)))
        << after.failure_reason.value_or("");
}

// A settings commit about to start a host meets one that ended under the
// running connection: the loss goes into the ended host's last attempt first,
// which is finished in error; the clean-up that meets it after does not
// record it again.
TEST(HostLoss, ALaunchThatMeetsAnEndedHostRecordsTheLossFirstAndOnce) {
    Scene s;
    s.write_state(5, true, 5, RuntimeStatus::Connected);
    ASSERT_NO_FATAL_FAILURE(s.write_last_attempt("ok"));
    const auto summary = Scene::summary_path();
    auto stages = [&] { return s.traced_stages(); };

    record_ended_host_before_launch(s.time);
    EXPECT_EQ(stages(), (std::vector<std::string>{"runtime-host-lost error", "attempt error"}));
    auto traced = runtime_state_store::read_attempt_summary(summary);
    ASSERT_TRUE(traced && *traced);
    EXPECT_EQ((*traced)->final_status.value_or(""), "error");
    EXPECT_EQ((*traced)->final_error.value_or(""), kRuntimeHostEnded);

    auto outcome = s.recover();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, HostLossOutcome::HandedToHost);
    const auto after = stages();
    EXPECT_EQ(std::count(after.begin(), after.end(), "runtime-host-lost error"), 1);
}

// The quit after a declined prompt: the user's own proxy values, theirs to
// write, go back without a host whatever the prompt answers, and the prompt
// is asked once more for the rest; declined again, the quit says what is
// left. So also while the disk refuses the state (the file still reads
// "connected"), and for a loss the quit meets first, whose one prompt is the
// quit's own.
TEST(HostLoss, TheQuitAfterADeclinedPromptGivesTheProxyBackAndAsksAgain) {
    constexpr std::uint32_t kDiskFull = 112;  // ERROR_DISK_FULL
    struct Row {
        const char* name;
        bool looked_before;   // a look declined before the quit
        bool disk_refuses;    // every write of the state refused
        int prompts;          // in all
    };
    const Row rows[] = {
        {"declined, then the quit", true, false, 2},
        {"declined on a refusing disk, then the quit", true, true, 2},
        {"first met at the quit", false, false, 1},
        {"first met at the quit on a refusing disk", false, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.launch_ops.is_elevated = [] { return Result<bool>(false); };
        s.declined = true;
        system_proxy::proxy_values::set_user_values();
        const auto users = system_proxy::read_internet_settings().value();
        ASSERT_TRUE(system_proxy::apply_system_proxy(5));
        s.write_state(5, true, 5, RuntimeStatus::Connected);
        if (row.disk_refuses) {
            auto refused = pyrrox::testing::fault("MoveFileExW", platform::sim::FaultKind::Fail,
                                                  kDiskFull,
                                                  runtime_state_store::runtime_state_paths().value().snapshot.string());
            refused.always();
            pyrrox::testing::inject_fault(refused);
        }
        if (row.looked_before) {
            ASSERT_FALSE(s.recover());
            EXPECT_NE(system_proxy::read_internet_settings().value(), users);
        }

        HostLossOps ops;
        ops.launch_ops = s.launch_ops;
        auto quit = hand_back_runtime_at_quit(ops, s.time, s.time);
        ASSERT_FALSE(quit);
        if (row.disk_refuses && row.looked_before) {
            EXPECT_TRUE(quit.error().starts_with("runtime state write failed (quit): ")) << quit.error();
        } else if (row.looked_before) {
            EXPECT_EQ(quit.error(), std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) +
                                        "failed to launch elevated runtime host: The operation was canceled by the "
                                        "user. (os error 1223)");
        } else {
            EXPECT_EQ(quit.error(), "failed to launch elevated runtime host: The operation was canceled by the user. "
                                    "(os error 1223)");
        }
        EXPECT_EQ(s.starts, row.prompts);
        EXPECT_EQ(system_proxy::read_internet_settings().value(), users);
        EXPECT_FALSE(system_proxy::system_proxy_lease_exists().value());
    }
}

// A host this process's launch acknowledged is heard at once, also when it
// ends before the watch's next look at the marker, which then finds no live
// host: the acknowledgement cuts the watch's wait short and hands it that
// host, whose end is heard once.
TEST(HostEndWatch, AHostTheLaunchAcknowledgedIsHeardThoughItEndedBeforeTheLook) {
    Scene s;
    // Live when acknowledged; by the watch's look its pid names another process.
    const platform::ProcessIdentity host{platform::current_process_id(), 1};
    s.starts = 1;
    s.launch_ops.read_marker = [&](const platform::Path&, const platform::Path&) {
        runtime_host::MarkerObservation live{runtime_host::MarkerObservation::Kind::Live, "live"};
        live.host = host;
        return live;
    };
    s.launch_ops.tell_acknowledged = runtime_host_presence::note_verified_runtime_host;

    struct Sleeps final : Sleeper {
        std::function<void()> during_first;
        std::vector<bool> cut_short;
        std::stop_source* watch = nullptr;
        bool sleep_for(std::chrono::nanoseconds, std::stop_token stop) override {
            if (auto first = std::exchange(during_first, {})) first();
            cut_short.push_back(stop.stop_requested());
            if (cut_short.size() >= 3) watch->request_stop();
            return !stop.stop_requested();
        }
    } sleeps;
    std::stop_source watch;
    sleeps.watch = &watch;
    sleeps.during_first = [&] {
        auto parent = runtime_host::current_runtime_host_parent_identity();
        ASSERT_TRUE(parent) << parent.error();
        auto launched = runtime_host::launch_elevated_runtime_host(*parent, s.launch_ops, s.time, s.time);
        ASSERT_TRUE(launched) << launched.error();
    };
    int heard = 0;
    watch_host_end(host_end_watch_ops(), sleeps, watch.get_token(), [&] {
        // The same host acknowledged again (a later command's launch while it
        // lived): heard already, it is not waited on again.
        if (++heard == 1) runtime_host_presence::note_verified_runtime_host(host);
    });

    EXPECT_EQ(heard, 1);
    ASSERT_FALSE(sleeps.cut_short.empty());
    EXPECT_TRUE(sleeps.cut_short[0]) << "the acknowledgement did not cut the watch's wait short";
    EXPECT_FALSE(runtime_host_presence::take_verified_runtime_host());
}

}  // namespace
}  // namespace pyrrox::host_loss
