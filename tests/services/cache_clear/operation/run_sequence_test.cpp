// The sequence with its network, restart and observer steps scripted and the
// rest real (the inspection over scripted web view answers, the store, the
// session drain and sign-out, the profile switch), one table: each failure's
// code and detail, the phase the store was left in, whether the session drain
// is still in force, and the gate's flags released in every case; then what a
// success leaves behind.
#include "services/cache_clear/operation/run_sequence.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/windows_tun_recovery/tun_inventory.h"
#include "support/fake_desktop_shell.h"

namespace pyrrox::cache_clear_operation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cache_clear::CacheClearDecision;
using cache_clear::CacheClearPhase;
using cache_clear::RecoveryFailure;
using cache_clear::Snapshot;
using cache_clear::StoredOperation;
using cache_clear::Target;
using cache_clear::TargetKind;
using cache_clear_progress::cache_clear_error;
namespace progress_testing = cache_clear_progress::testing;
namespace store_testing = cache_clear::testing;

// The revision that the first look at the network and the settled look after it share by default.
// A settled answer with kRevision + 1, that is 4 against 3, stands for an intent staged between
// the two looks.
constexpr std::uint64_t kRevision = 3;

// Builds the scripted network answers and also the snapshot expected in the store after a success.
// Both revision numbers move together, and tun is set for Recover alone, so a WaitExistingHost
// snapshot has it false.
Snapshot network(CacheClearDecision decision, std::uint64_t revision = kRevision) {
    Snapshot s;
    s.revision = s.applied_revision = revision;
    s.decision = decision;
    s.tun = decision == CacheClearDecision::Recover;
    return s;
}

// One run of the sequence on a machine of its own.
struct SequenceRun {
    // Members are initialised in declaration order, and several initialisers below use earlier
    // ones: handle is built from f.time and published, context from env, shell and session, and
    // profile from env. Moving one of those below its user would hand over an object not yet
    // constructed.
    session_store::testing::SessionFixture f;
    pyrrox::testing::FakeDesktopShell shell;
    progress_testing::Published published;
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle;
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    std::shared_ptr<session_store::SessionState> session = std::make_shared<session_store::SessionState>();
    CacheClearWorkerContext context{env, fs::path("/nonexistent"), shell, session,
                                    std::make_shared<kernel_process::KernelProcessState>()};
    fs::path profile = *cache_clear::resolve_cache_clear_target_path(env, Target::of(TargetKind::OriginalWebview));
    std::vector<std::string> calls;  // the scripted steps, in the order they ran
    // The quiesce step reads this when it is called, not when it is set up, so a test can assign
    // another snapshot between construction and run().
    Snapshot observed = network(CacheClearDecision::Clean);
    // The constructor leaves sign_out, program_routing and create_generation as they are by
    // default. A row that needs one of them to fail replaces it before the run.
    CacheClearSequenceSteps steps;

    // Puts in place what a started clear would find: a progress handle, a stored operation, an
    // existing profile folder, a main window, credentials to remove and a claimed gate. The
    // routing choice goes into both the progress and the stored operation, so that the two agree.
    explicit SequenceRun(bool clear_program_routing) {
        auto progress = progress_testing::new_progress(f.time);
        progress.clear_program_routing = clear_program_routing;
        handle = progress_testing::make_handle(f.time, published, progress);
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        StoredOperation op;
        op.id = progress_testing::kOperationId;
        // The stored operation belongs to this test process and has an active worker, so it reads
        // as the operation now running and not as one left over from another process.
        op.owner = *current_process_owner();
        op.worker_active = true;
        op.clear_program_routing = clear_program_routing;
        op.started_at = op.updated_at = progress.started_at;
        store.operation = op;
        // The state is written to disk before the run because the tests judge the sequence by what
        // it stores there. stored() reads this same state back and counts on an operation being
        // present.
        store_testing::put_file(cache_clear::cache_clear_state_path(env.roaming_app_data), store.serialize());
        fs::create_directories(profile);
        platform::WindowSpec spec;
        spec.label = "main";
        EXPECT_TRUE(shell.create_window(spec));
        // One entry for each credential the sign-out covers. Without them the success test's check
        // that no entries remain would hold even if nothing had been removed.
        for (const auto& [service, entry] : cache_clear_worker::kSignOutCredentials) {
            session_store::testing::put_entry(service, entry, "{}");
        }
        // Both flags start set, as they are after a start has claimed the gate. A gate_held() of
        // false after the run therefore shows that the run released them.
        auto gate = operation_gate::lock_diagnostics_operation_gate();
        gate->cache_clear_active = gate->cache_clear_restart_pending = true;

        InspectionOps inspection;
        // Reports the web view as using the profile folder created above, with an empty second
        // field. The lambda holds this, so a SequenceRun must stay where it was constructed; the
        // tests make each one as a local and never copy or move it.
        inspection.query_webview = [this](platform::DesktopShell&, std::string_view, Deadline) {
            return Result<cache_clear_worker::WebviewInventory>(
                cache_clear_worker::WebviewInventory{platform::windows_path_text(profile), {}});
        };
        // The inspection object is local to the constructor, so the step captures it by value. A
        // reference would dangle by the time run() calls the step.
        steps.inspect = [inspection](cache_clear_progress::CacheClearOperationHandle& h,
                                     const CacheClearWorkerContext& c, const std::optional<std::string>& active) {
            return inspect_cache_clear_profile(h, c, active, inspection);
        };
        steps.quiesce = [this](const platform::Path&, Deadline) { return Result<Snapshot>(observed); };
        // Answers Clean whatever was observed, so a run that begins with Recover goes on as a
        // recovered one unless a row replaces this step.
        steps.recover = [](std::string_view, const Snapshot&, const cache_clear_worker::KernelCleanupContext&, Deadline) {
            return Result<Snapshot, RecoveryFailure>(network(CacheClearDecision::Clean));
        };
        // Keeps the revision of the first look and the Clean decision, so by default nothing
        // appears to have changed while the login was being cleared.
        steps.quiesce_settled = [](const platform::Path&, Deadline) {
            return Result<Snapshot>(network(CacheClearDecision::Clean));
        };
        steps.drain_observer = [this] { calls.push_back("drain"); };
        steps.flush_startup_report = [this](platform::DesktopShell&) { calls.push_back("flush"); };
        steps.request_restart = [this](platform::DesktopShell&) {
            calls.push_back("restart");
            return success();
        };
    }
    // The gate is shared by the whole process and outlives this object. Resetting it keeps flags
    // left by a disarmed run, or by a failed check, out of the next case.
    ~SequenceRun() { *operation_gate::lock_diagnostics_operation_gate() = operation_gate::DiagnosticsOperationGate{}; }

    // With disarm left false the run gives the gate back at its end. With true the flags outlive
    // the run, which the last test relies on.
    cache_clear_progress::CacheClearOutcome run(bool disarm = false) {
        return run_cache_clear_sequence(*handle, context, std::nullopt, disarm, steps);
    }
    // Reads the state file again on each call, so it shows what was persisted and not what the
    // handle holds in memory.
    StoredOperation stored() { return *cache_clear::read_cache_clear_state(env).value().store.operation; }
    bool draining() { return session_store::testing::fields_of(*session).draining; }
    // True while either flag is set, so an expected false demands that both were cleared.
    bool gate_held() {
        auto gate = operation_gate::lock_diagnostics_operation_gate();
        return gate->cache_clear_active || gate->cache_clear_restart_pending;
    }
    // Folds neighbouring copies with the same phase into one, since progress can be published
    // several times within a phase. Inspecting, Inspecting, ClearingLogin gives two entries, while
    // a phase that came back later would be listed again.
    std::vector<CacheClearPhase> phases() {
        std::vector<CacheClearPhase> seen;
        for (const auto& copy : published.copies()) {
            if (seen.empty() || seen.back() != copy.phase) seen.push_back(copy.phase);
        }
        return seen;
    }
};

// Each row breaks one step and leaves the others answering as the constructor set them, so the
// failure can be traced to that step. The rows follow the order of the sequence, and the stored
// phase shows how far it had come.
TEST(CacheClearSequence, EachFailingStepEndsItWithItsCodeTheDrainEndedAndTheGateReleased) {
    struct Row {
        const char* name;
        std::function<void(SequenceRun&)> arrange;
        std::string code;
        std::string detail;
        CacheClearPhase stored_phase;
        // False by default because the sequence ends the drain it began when a later step fails.
        bool draining_after = false;
        bool clear_program_routing = false;
    };
    const std::vector<Row> rows = {
        {"the network not observed",
         [](SequenceRun& r) {
             // The step's own error text becomes the detail, while the code comes from the
             // sequence and names the step that failed.
             r.steps.quiesce = [](const platform::Path&, Deadline) { return Result<Snapshot>(fail("cache_clear_port_owner_unknown")); };
         },
         "network_unknown", "cache_clear_port_owner_unknown", CacheClearPhase::Inspecting},
        {"another drain in force",
         [](SequenceRun& r) {
             // This drain was in force before the run. The sequence refuses to go on and must
             // leave it alone, since it belongs to someone else; that is why this row expects
             // draining afterwards.
             session_store::testing::change_fields(*r.session, [](auto& s) { s.draining = true; });
         },
         "auth_busy", "cache_clear_auth_busy", CacheClearPhase::Inspecting, true},
        {"the recovery failed",
         [](SequenceRun& r) {
             r.observed = network(CacheClearDecision::Recover);
             r.steps.recover = [](std::string_view, const Snapshot&, const cache_clear_worker::KernelCleanupContext&,
                                  Deadline) {
                 // The detail is made from the stage and the cause, here Cleanup and
                 // ResidueRemains joined as "Cleanup: ResidueRemains". This is also the row whose
                 // outcome must carry the recovery failure itself.
                 return Result<Snapshot, RecoveryFailure>(RecoveryFailure{
                     {}, cache_clear::RecoveryStage::Cleanup, cache_clear::RecoveryCause::ResidueRemains, kRevision,
                     std::nullopt, std::nullopt});
             };
         },
         "network_recovery_failed", "Cleanup: ResidueRemains", CacheClearPhase::Recovering},
        {"the recovery outlived its stage",
         [](SequenceRun& r) {
             // WaitExistingHost goes through the same recover step as Recover, but the store is
             // left in WaitingExistingHost and not in Recovering.
             r.observed = network(CacheClearDecision::WaitExistingHost);
             r.steps.recover = [&r](std::string_view, const Snapshot&, const cache_clear_worker::KernelCleanupContext&,
                                    Deadline) {
                 // The step moves the fake clock on by 121 s and then reports success. The run
                 // must still end as a timeout, so the deadline is checked after the step returns
                 // and a late success is not accepted.
                 r.f.time.advance(121s);
                 return Result<Snapshot, RecoveryFailure>(network(CacheClearDecision::Clean));
             };
         },
         "timeout", "cache clear stage deadline exceeded", CacheClearPhase::WaitingExistingHost},
        {"the settled network not observed",
         [](SequenceRun& r) {
             // A failure of this later look gives network_changed, where a failure of the first
             // look gives network_unknown. By then the store is already in ClearingLogin.
             r.steps.quiesce_settled = [](const platform::Path&, Deadline) { return Result<Snapshot>(fail("startup recovery coordinator busy")); };
         },
         "network_changed", "startup recovery coordinator busy", CacheClearPhase::ClearingLogin},
        {"an intent staged meanwhile",
         [](SequenceRun& r) {
             r.steps.quiesce_settled = [](const platform::Path&, Deadline) {
                 // The decision is still Clean and the revision alone differs, 4 against 3. A
                 // check of the decision by itself would let this through.
                 return Result<Snapshot>(network(CacheClearDecision::Clean, kRevision + 1));
             };
         },
         "network_changed", "cache_clear_concurrent_intent", CacheClearPhase::ClearingLogin},
        {"a connection asked for meanwhile",
         [](SequenceRun& r) {
             r.steps.quiesce_settled = [](const platform::Path&, Deadline) {
                 // The opposite case: the revision is still 3 but the decision is no longer Clean.
                 // Together with the row above it shows that both values are checked.
                 return Result<Snapshot>(network(CacheClearDecision::Recover));
             };
         },
         "network_changed", "cache_clear_concurrent_intent", CacheClearPhase::ClearingLogin},
        {"the sign-out failed",
         [](SequenceRun& r) {
             // The replaced step's code and detail come out unchanged. The session drain is in
             // force at this point, so the row also shows that it is ended on this path.
             r.steps.sign_out = [](auto&, const auto&, auto&, const Snapshot&) -> cache_clear_progress::CacheClearOutcome {
                 return cache_clear_error("auth_fence_failed", "cache_clear_auth_not_drained");
             };
         },
         "auth_fence_failed", "cache_clear_auth_not_drained", CacheClearPhase::ClearingLogin},
        {"the program-routing reset failed",
         [](SequenceRun& r) {
             r.steps.program_routing = [](auto&, const auto&) -> cache_clear_progress::CacheClearOutcome {
                 return cache_clear_error("program_routing_clear_failed", "program_rules_reset_cleanup_failed");
             };
         },
         "program_routing_clear_failed", "program_rules_reset_cleanup_failed", CacheClearPhase::ClearingLogin, false,
         true},
        {"the new generation not made",
         [](SequenceRun& r) {
             r.steps.create_generation = [](const auto&, std::string_view) -> Result<platform::Path> {
                 return fail("cache_clear_new_profile_failed");
             };
         },
         "profile_create_failed", "cache_clear_new_profile_failed", CacheClearPhase::SwitchingProfile},
        {"the switch refused",
         [](SequenceRun& r) {
             // Creation claims success but names a folder that does not exist, so the refusal
             // comes from the switch. That separates profile_commit_failed from the
             // profile_create_failed of the row before.
             r.steps.create_generation = [](const auto&, std::string_view) -> Result<platform::Path> {
                 return platform::Path("/nowhere");
             };
         },
         "profile_commit_failed", "cache_clear_new_profile_missing", CacheClearPhase::SwitchingProfile},
        {"the restart not handed over",
         [](SequenceRun& r) {
             // The stored phase is already RestartRequested although the request failed, which
             // shows that the phase is written before the restart is asked for.
             r.steps.request_restart = [](platform::DesktopShell&) -> Result<void> { return fail("relaunch failed"); };
         },
         "restart_not_ready", "relaunch failed", CacheClearPhase::RestartRequested},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SequenceRun r(row.clear_program_routing);
        row.arrange(r);
        auto outcome = r.run();
        // An assertion and not an expectation, because the lines after it read failure(), which
        // has a meaning only for a failed outcome.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.failure().code, row.code);
        EXPECT_EQ(outcome.failure().detail, row.detail);
        EXPECT_EQ(outcome.failure().recovery_failure.has_value(), row.code == "network_recovery_failed");
        EXPECT_EQ(r.stored().phase, row.stored_phase);
        EXPECT_EQ(r.draining(), row.draining_after);
        EXPECT_FALSE(r.gate_held());
    }
}

// Runs the default steps from both ends of the choice: nothing to recover and routing kept, then a
// recovery with routing cleared. The published phases must match exactly, so an extra or missing
// phase fails the row.
TEST(CacheClearSequence, ASuccessLeavesTheRestartRequestedTheSessionClosedAndTheNewGenerationActive) {
    struct Row {
        const char* name;
        CacheClearDecision decision;
        bool clear_program_routing;
        std::vector<CacheClearPhase> phases;
    };
    const std::vector<Row> rows = {
        {"clean, program routing kept", CacheClearDecision::Clean, false,
         {CacheClearPhase::Inspecting, CacheClearPhase::ClearingLogin, CacheClearPhase::SwitchingProfile,
          CacheClearPhase::RestartRequested}},
        {"recovered, program routing cleared", CacheClearDecision::Recover, true,
         {CacheClearPhase::Inspecting, CacheClearPhase::Recovering, CacheClearPhase::ClearingLogin,
          CacheClearPhase::ClearingProgramRouting, CacheClearPhase::SwitchingProfile,
          CacheClearPhase::RestartRequested}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SequenceRun r(row.clear_program_routing);
        r.observed = network(row.decision);
        auto outcome = r.run();
        ASSERT_TRUE(outcome) << outcome.failure().code << ": " << outcome.failure().detail;
        EXPECT_EQ(r.phases(), row.phases);
        const auto progress = cache_clear_progress::snapshot_cache_clear_progress(*r.handle);
        EXPECT_EQ(progress.phase, CacheClearPhase::RestartRequested);
        EXPECT_TRUE(progress.cache_deferred);
        EXPECT_TRUE(progress.auth_cleared);
        EXPECT_EQ(progress.program_routing_cleared, row.clear_program_routing);
        const auto read = cache_clear::read_cache_clear_state(r.env).value().store;
        const StoredOperation& op = *read.operation;
        EXPECT_EQ(op.phase, CacheClearPhase::RestartRequested);
        // The worker stays marked active in the store after a success: the operation has asked for
        // the restart but has not been closed.
        EXPECT_TRUE(op.worker_active);
        EXPECT_TRUE(op.restart_requested_at);
        EXPECT_TRUE(op.auth_cleared);
        // Holds in the recovered row too, where the first look said Recover. The stored snapshot
        // is thus a later, Clean one and not the first observation.
        EXPECT_EQ(op.network, network(CacheClearDecision::Clean));
        EXPECT_EQ(op.program_routing_reset_started, row.clear_program_routing);
        // The new generation is named after the operation, so the same id is used here for the
        // active profile and below to find its folder.
        EXPECT_EQ(read.active_profile, std::optional<std::string>(progress_testing::kOperationId));
        ASSERT_EQ(op.planned_targets.size(), 1u);
        // The old profile, the one target the inspection planned, is recorded as retired. This
        // goes with cache_deferred above: its removal is put off and not done in this run.
        EXPECT_EQ(read.retired_targets, op.planned_targets);
        EXPECT_TRUE(fs::is_directory(*cache_clear::resolve_cache_clear_target_path(
            r.env, Target::generation(progress_testing::kOperationId))));
        EXPECT_TRUE(session_store::testing::entries_present().empty());
        // The order matters as much as the calls: the observer is drained and the startup report
        // flushed before the restart is requested.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"drain", "flush", "restart"}));
        // The drain stays in force until the process ends; the gate is free.
        EXPECT_TRUE(r.draining());
        EXPECT_FALSE(r.gate_held());
    }
}

// A network read while a connection was being taken down is looked at again
// until the inspection's deadline; every other failure ends the clear at once.
TEST(CacheClearSequence, ANetworkThatChangedWhileItWasReadIsLookedAtAgainWithinTheInspection) {
    const Error in_motion = windows_tun_recovery::tun_changed_during_read(
        std::string(windows_tun_recovery::kRoutesChangedDuringVerification));
    struct Row {
        const char* name;
        // A row that must not look again has a second error, "never asked". A wrong retry would
        // run into it and show up in both the detail and the count.
        std::vector<Error> failures;  // the inspections' failures, in order, before one succeeds
        bool settles;                 // the failures run out before the deadline
        std::size_t inspections;      // the most the sequence may take
        std::string detail;           // network_unknown's detail when it does not settle
    };
    // The two interface rows differ in the status alone, 2 against 5: the first counts as an
    // adapter that has gone and is looked at again, the second ends the clear. The 1000 failures
    // are there to outlast the deadline, so the clock ends that row and not the list.
    const std::vector<Row> rows = {
        {"in motion twice, then settled",
         {in_motion, windows_tun_recovery::tun_changed_during_read(
                         std::string(windows_tun_recovery::kInventoryChangedDuringVerification))},
         true, 3, ""},
        {"the run's adapter gone between its listing and its read, then settled",
         {windows_tun_recovery::interface_read_failure(13, 2)}, true, 2, ""},
        {"in motion until the deadline", std::vector<Error>(1000, in_motion), false, 1000, in_motion.message},
        {"an interface that cannot be read", {windows_tun_recovery::interface_read_failure(13, 5), fail("never asked")},
         false, 1, "GetIfEntry2 failed interface_index=13 status=5"},
        {"another failure", {fail("cache_clear_port_owner_unknown"), fail("never asked")}, false, 1,
         "cache_clear_port_owner_unknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SequenceRun r(false);
        std::size_t inspections = 0;
        r.steps.quiesce = [&](const platform::Path&, Deadline) {
            // The count goes up before the index is taken. With two failures, calls one and two
            // return entries 0 and 1; the third finds 2 < 2 false, answers Clean and leaves the
            // count at 3, as the first row expects.
            if (inspections++ < row.failures.size()) return Result<Snapshot>(row.failures[inspections - 1]);
            return Result<Snapshot>(network(CacheClearDecision::Clean));
        };
        auto outcome = r.run();
        if (row.settles) {
            ASSERT_TRUE(outcome) << outcome.failure().code << ": " << outcome.failure().detail;
            EXPECT_EQ(inspections, row.inspections);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.failure().code, "network_unknown");
            EXPECT_EQ(outcome.failure().detail, row.detail);
            // An upper bound, because in the row that runs to the deadline the number of looks
            // depends on the length of the pause.
            EXPECT_LE(inspections, row.inspections);
        }
        // Each look again waited its pause; none went past the inspection's 5 s.
        const auto sleeps = r.f.time.sleeps();
        // Only sleeps of exactly the retry pause are counted, one between each two looks: three
        // looks give two pauses, and a single look gives none.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), cache_clear_worker::kInspectionRetryPause),
                  static_cast<std::ptrdiff_t>(inspections - 1));
        EXPECT_LE(r.f.time.elapsed(), 5s);
    }
}

// The first look fails, so the run ends early by the path that releases the gate in the failure
// table. The disarm argument is the difference, and the flags must still be set afterwards.
TEST(CacheClearSequence, DisarmedItLeavesTheGateFlagsSet) {
    SequenceRun r(false);
    r.steps.quiesce = [](const platform::Path&, Deadline) { return Result<Snapshot>(fail("cache_clear_port_owner_unknown")); };
    ASSERT_FALSE(r.run(true));
    EXPECT_TRUE(r.gate_held());
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
