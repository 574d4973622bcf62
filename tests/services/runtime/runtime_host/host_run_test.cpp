// The host's life over doubles of its outward calls: the order of the steps,
// what each way out leaves behind, the exit clean-up's texts and the fatal
// snapshot on a temporary machine's real state files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "services/state/runtime_state_store/state_fixture.h"
#include "services/runtime/runtime_host/runtime_host.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_host {
namespace {

using namespace runtime_state_store::testing_support;
using runtime_state::RuntimeSnapshotV2;
using runtime_state::RuntimeStatus;

// The SID here equals the one the `sid` double answers, and the parent `4321:99` must reach the
// loop as `ParentIdentity{4321, 99}`, so changing either value means changing its counterpart in
// the fixture.
const std::vector<std::string> kCommandLine{"C:\\Pyrrox\\pyrrox.exe", "--runtime-host",
                                            "--runtime-host-expected-caller-sid=S-1-5-21-7",
                                            "--runtime-host-parent=4321:99"};

// Most doubles append their name to `calls_`, so one list shows the order of the whole run. They
// read the result members through `this` when called, which lets a test change a result after
// construction or between two runs. State preparation, loading and checked writing go to the real
// functions, so what a test lays down in the files decides what they return.
class HostRun : public StateMachine {
protected:
    HostRun() {
        ops_.command_line = [] { return Result<std::vector<std::string>>(kCommandLine); };
        ops_.user_sid = [this] { return step("sid", Result<std::string>("S-1-5-21-7")); };
        ops_.is_admin = [this] { return step("admin", Result<bool>(true)); };
        ops_.remove_legacy_services = [this] { return step("legacy", legacy_); };
        // The owner step has two successful answers: an empty pointer means that another host
        // holds the mutex, a non-null one that this host does.
        ops_.acquire_owner_mutex = [this]() -> Result<std::shared_ptr<void>> {
            calls_.push_back("owner");
            if (owner_elsewhere_) return std::shared_ptr<void>();
            // The pointer owns nothing: it borrows the fixture's address to be non-null, and its
            // deleter only records the moment the last copy goes. That is how `owner released`
            // lands in the call lists without a call by the host.
            return std::shared_ptr<void>(this, [this](void*) { calls_.push_back("owner released"); });
        };
        // The revision comes from the intent file through the real preparation, so a test chooses
        // the run's revision with `lay_down` rather than with a result member.
        ops_.prepare_state_dir = [this]() -> Result<std::uint64_t> {
            calls_.push_back("state");
            auto intent = runtime_state_store::prepare_runtime_state_dir();
            if (!intent) return intent.failure();
            return intent->revision;
        };
        ops_.write_marker = [this] { return step("marker", marker_write_); };
        ops_.remove_marker = [this] { return step("marker removed", marker_removal_); };
        ops_.resolve_resource_dir = [] { return Result<platform::Path>("C:\\Pyrrox"); };
        ops_.main_loop = [this](kernel_process::KernelProcessState&, const platform::Path& dir,
                                const ParentIdentity& parent, std::uint64_t& expected) -> Result<void> {
            calls_.push_back("loop");
            EXPECT_EQ(dir, platform::Path("C:\\Pyrrox"));
            EXPECT_EQ(parent, (ParentIdentity{4321, 99}));
            // Stored before `loop_` runs, because a test's own loop body may read it to learn
            // which revision its run was given.
            loop_saw_revision_ = expected;
            return loop_();
        };
        // Neither this nor the checked write adds to `calls_`, so the call lists don't show when
        // the state file is read or written; the snapshot's text is compared for that.
        ops_.cleanup.load_state = [] { return runtime_state_store::load_runtime_state(); };
        ops_.cleanup.write_state_checked = [](const PersistedRuntimeState& state) {
            return runtime_publication::write_runtime_state_checked(state);
        };
        ops_.cleanup.ensure_runtime_stopped = [this](kernel_process::KernelProcessState&, PersistedRuntimeState&) {
            return step("runtime stopped", runtime_stop_);
        };
        ops_.cleanup.stop_kernel_process = [this](kernel_process::KernelProcessState&) {
            return step("kernel stopped", success());
        };
        ops_.cleanup.clear_kill_switch = [this] { return step("filters cleared", success()); };
        ops_.cleanup.clear_managed_system_proxy = [this] { return step("proxy cleared", success()); };
        ops_.flush_performance_capture = [this] { calls_.push_back("flush"); };
    }

    // `result` is a copy made as the step is called, so a member changed later affects the next
    // call and not this one.
    template <class T>
    T step(const char* name, T result) {
        calls_.push_back(name);
        return result;
    }

    // Intent and snapshot get the same revision, the state of a machine whose last intent was
    // applied. A test that stages a change then writes the intent alone, leaving the snapshot
    // behind it.
    void lay_down(std::uint64_t revision) {
        write_text(paths().intent, sample_intent(revision).to_file_text());
        write_text(paths().snapshot, sample_snapshot(revision).to_file_text());
    }

    RuntimeHostOps ops_;
    std::vector<std::string> calls_;
    Result<void> legacy_ = success();
    bool owner_elsewhere_ = false;
    Result<void> marker_write_ = success();
    Result<void> marker_removal_ = success();
    Result<void> runtime_stop_ = success();
    // The default run fails, so a test that sets no loop of its own and reaches this step follows
    // the fatal path.
    std::function<Result<void>()> loop_ = [] {
        return Result<void>(fail("startup network baseline gate was lost before runtime loop"));
    };
    std::uint64_t loop_saw_revision_ = 0;
};

using Calls = std::vector<std::string>;

TEST_F(HostRun, LegacyServicesGoBeforeTheOwnerMutexAndAFailureStopsThere) {
    // Finding another owner is a success for the caller, and an empty pointer has no deleter, so
    // no release appears in the list either.
    owner_elsewhere_ = true;
    lay_down(5);
    const std::string snapshot = read_text(paths().snapshot);
    ASSERT_TRUE(run_runtime_host(ops_));
    // Another host owns the mutex: nothing else is touched.
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy", "owner"}));
    EXPECT_EQ(read_text(paths().snapshot), snapshot);

    calls_.clear();
    // `owner_elsewhere_` is still set, but it can't matter here: the run has to end before it asks
    // for the mutex.
    legacy_ = fail("IO error in winapi call");
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "IO error in winapi call");
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy"}));
}

TEST_F(HostRun, FailedLoopIsCleanedUpAndRecordedInAFatalSnapshot) {
    lay_down(5);
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "startup network baseline gate was lost before runtime loop");
    // The 5 travelled from the intent file through `prepare_state_dir` into the loop's `expected`
    // argument.
    EXPECT_EQ(loop_saw_revision_, 5u);
    // The owner is released last, after the clean-up, the marker's removal and the flush, so no
    // other host can take over while this one is still undoing its work.
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy", "owner", "state", "marker", "loop", "runtime stopped",
                             "filters cleared", "proxy cleared", "marker removed", "flush", "owner released"}));

    auto written = RuntimeSnapshotV2::deserialize(read_text(paths().snapshot));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->runtime_status, RuntimeStatus::Error);
    EXPECT_FALSE(written->session_active);
    EXPECT_EQ(written->started_at, std::nullopt);
    EXPECT_EQ(written->connection_started_at, std::nullopt);
    // The bare error goes to the caller and to both failure reasons; only the transition reason
    // carries the `runtime host fatal: ` prefix.
    EXPECT_EQ(written->failure_reason, outcome.error());
    EXPECT_EQ(written->enforcement_state.failure_reason, outcome.error());
    EXPECT_TRUE(written->enforcement_state.last_updated_at.has_value());
    EXPECT_EQ(written->last_transition_reason, "runtime host fatal: " + outcome.error());
    EXPECT_EQ(written->applied_intent_revision, 5u);
}

// A GUI that stages while the host is still live (owner held, marker there)
// is answered by this host and starts none: the host applies the revision by
// running its loop again, however the run before ended. One that stages once
// the marker is gone starts a host of its own.
TEST_F(HostRun, RevisionStagedBeforeTheMarkerGoesIsAppliedByAnotherRun) {
    struct Case {
        const char* name;
        Result<void> first_run;
        // Must be `loop`, `marker removed` or `flush`: these are the calls whose doubles stage
        // below, and with another name the row would stage nothing.
        const char* staged_during;  // the call during which the GUI stages the next revision
        Calls calls;
    };
    // The steps up to the first loop are common to the rows. A second run adds only `marker` and
    // `loop` in a row's tail: the SID, admin, legacy, owner and state steps aren't repeated, as
    // the mutex is still held.
    const Calls announced{"sid", "admin", "legacy", "owner", "state", "marker", "loop"};
    auto with = [&](Calls tail) {
        Calls all = announced;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        // The final clean-up meets the newer intent: it stops the kernel rather
        // than publishing that intent as stopped, the user's proxy given back
        // before the kernel it points at stops.
        {"a failing run", fail("kernel exited"), "loop",
         with({"proxy cleared", "kernel stopped", "filters cleared", "marker removed", "marker", "loop",
               "marker removed", "flush", "owner released"})},
        {"a failing run, staged at its last step", fail("kernel exited"), "marker removed",
         with({"runtime stopped", "filters cleared", "proxy cleared", "marker removed", "marker", "loop",
               "marker removed", "flush", "owner released"})},
        {"an idle exit, staged at its last step", success(), "marker removed",
         with({"marker removed", "marker", "loop", "marker removed", "flush", "owner released"})},
        {"staged once the marker is gone", fail("kernel exited"), "flush",
         with({"runtime stopped", "filters cleared", "proxy cleared", "marker removed", "flush", "owner released"})},
    };
    // Copied once, before the rows replace the double. Wrapping `ops_.main_loop` itself in each
    // row would nest the wrappers, and the older ones would refer to locals of rows that have
    // ended.
    const auto loop_double = ops_.main_loop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        // Revision 5, or once a row staged past it, the highest this process
        // has known there (revisions never go back).
        const std::uint64_t revision = runtime_state_store::raise_known_intent_revision(paths().intent, 5);
        lay_down(revision);
        int runs = 0;
        std::vector<std::uint64_t> seen;
        loop_ = [&]() -> Result<void> {
            seen.push_back(loop_saw_revision_);
            // Only the first run takes the row's result. The second succeeds, so a failure in the
            // final outcome would have to come from the first run leaking through.
            return ++runs == 1 ? c.first_run : success();
        };
        bool staged = false;
        auto stage_during = [&](const char* call) {
            // A row with two runs removes the marker twice, so the flag keeps the staging to the
            // first time. The names are compared as text, not as pointers.
            if (staged || std::string(call) != c.staged_during) return;
            staged = true;
            write_text(paths().intent, sample_intent(revision + 1).to_file_text());
        };
        ops_.remove_marker = [&] {
            calls_.push_back("marker removed");
            // Staged inside the removal, before it returns: the latest moment at which this host
            // still has to answer for the new revision.
            stage_during("marker removed");
            return marker_removal_;
        };
        ops_.flush_performance_capture = [&] {
            calls_.push_back("flush");
            stage_during("flush");
        };
        ops_.main_loop = [&](kernel_process::KernelProcessState& kernel, const platform::Path& dir,
                             const ParentIdentity& parent, std::uint64_t& expected) {
            auto result = loop_double(kernel, dir, parent, expected);
            // Staged after the run has ended but before the host sees its result, so the clean-up
            // is the first step to meet the newer intent.
            stage_during("loop");
            return result;
        };
        const std::string snapshot = read_text(paths().snapshot);

        auto outcome = run_runtime_host(ops_);

        EXPECT_EQ(calls_, c.calls);
        // The comparison of the calls above already fixes which rows run twice; this only picks
        // the matching expectations.
        if (runs == 2) {
            // The second run starts from the newer revision and its outcome is the host's.
            EXPECT_EQ(seen, (std::vector<std::uint64_t>{revision, revision + 1}));
            EXPECT_TRUE(outcome) << outcome.error();
            // The loop double writes no snapshot, so unchanged text means that the first run's
            // failure was not published as fatal.
            EXPECT_EQ(read_text(paths().snapshot), snapshot);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), "kernel exited");
            // The intent moved past the run's revision: its state is not this host's to mark.
            EXPECT_EQ(read_text(paths().snapshot), snapshot);
        }
    }
}

TEST_F(HostRun, EachRunStartsFromTheRevisionThatCalledForIt) {
    // Two gates that fail, the GUI staging once in between: two runs, then the
    // fatal snapshot of the second at the revision it was run for.
    lay_down(5);
    int runs = 0;
    loop_ = [&]() -> Result<void> {
        // Only the intent moves to 6 while the snapshot stays at 5, so the 6 expected below can
        // only come from the fatal snapshot of the second run.
        if (++runs == 1) write_text(paths().intent, sample_intent(6).to_file_text());
        return fail("startup network baseline gate was lost before runtime loop");
    };
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(loop_saw_revision_, 6u);
    auto written = RuntimeSnapshotV2::deserialize(read_text(paths().snapshot));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->applied_intent_revision, 6u);
    EXPECT_EQ(written->failure_reason, outcome.error());
}

TEST_F(HostRun, IntentChangedEndsCleanWithoutASnapshot) {
    lay_down(5);
    // This error is a signal rather than a failure: the host still cleans up in full but reports
    // success. The intent file stays at 5, so no second run follows.
    loop_ = [] { return Result<void>(runtime_publication::runtime_intent_changed()); };
    const std::string snapshot = read_text(paths().snapshot);
    ASSERT_TRUE(run_runtime_host(ops_));
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy", "owner", "state", "marker", "loop", "runtime stopped",
                             "filters cleared", "proxy cleared", "marker removed", "flush", "owner released"}));
    EXPECT_EQ(read_text(paths().snapshot), snapshot);
}

TEST_F(HostRun, MarkerFailuresOnTheWayInAndOut) {
    lay_down(5);
    marker_write_ = fail("write atomic temp file failed (x): denied");
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "write atomic temp file failed (x): denied");
    // Nothing was announced: no loop, no clean-up, no removal.
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy", "owner", "state", "marker", "flush", "owner released"}));
    // The fatal snapshot is written even though the clean-up was skipped.
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot))->failure_reason, outcome.error());

    calls_.clear();
    marker_write_ = success();
    marker_removal_ = fail("remove runtime host marker failed (m): busy");
    // The loop succeeds, so the failed removal alone turns the outcome into a failure and is
    // published as fatal.
    loop_ = [] { return success(); };
    outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "remove runtime host marker failed (m): busy");
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot))->last_transition_reason,
              "runtime host fatal: remove runtime host marker failed (m): busy");

    // The removal still fails from the step above. The loop's error comes first and the removal's
    // is appended, so neither hides the other.
    loop_ = [] { return Result<void>(fail("loop failed")); };
    outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "loop failed; clear host pid failed: remove runtime host marker failed (m): busy");
}

TEST_F(HostRun, InternalFaultsAreContained) {
    lay_down(5);
    // Throws at the first recorded step and before recording itself, hence the empty list. The
    // text `boom` must not reach the outcome, which has a fixed wording.
    ops_.user_sid = []() -> Result<std::string> { throw std::runtime_error("boom"); };
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "runtime host stopped after an internal panic");
    EXPECT_TRUE(calls_.empty());

    // This replacement doesn't record its call, so the lists below begin with `admin`.
    ops_.user_sid = [] { return Result<std::string>("S-1-5-21-7"); };
    loop_ = []() -> Result<void> { throw std::runtime_error("boom"); };
    for (bool cleanup_fails : {false, true}) {
        calls_.clear();
        runtime_stop_ = cleanup_fails ? Result<void>(fail("stop failed")) : success();
        outcome = run_runtime_host(ops_);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), cleanup_fails ? "runtime host stopped after an internal panic; managed process "
                                                   "cleanup failed"
                                                 : "runtime host stopped after an internal panic");
        // The marker goes while the fault unwinds, then the clean-up runs once more.
        // A stop that failed leaves the kernel to stop once more: the user's
        // proxy goes back before it.
        Calls expected{"admin", "legacy", "owner", "state", "marker", "loop", "marker removed", "runtime stopped"};
        if (cleanup_fails) {
            expected.push_back("proxy cleared");
            expected.push_back("kernel stopped");
            expected.push_back("filters cleared");
        } else {
            expected.push_back("filters cleared");
            expected.push_back("proxy cleared");
        }
        for (const char* tail : {"flush", "owner released"}) expected.push_back(tail);
        EXPECT_EQ(calls_, expected);
        EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot))->failure_reason, outcome.error());
    }
}

TEST_F(HostRun, FinalCleanupJoinsWhatFailed) {
    kernel_process::KernelProcessState kernel;
    // The copied doubles still point at this fixture, so `calls_` and `runtime_stop_` keep
    // working. The two replaced next record nothing.
    HostCleanupOps ops = ops_.cleanup;
    ops.clear_kill_switch = [] { return Result<void>(fail("wfp-clear: FwpmTransactionBegin0 failed")); };
    ops.clear_managed_system_proxy = [] { return Result<void>(fail("restore failed")); };

    struct Case {
        Result<void> runtime_stop;
        const char* joined;
    };
    // In the first row the stop's error already reports WFP, so the filter failure shrinks to a
    // reference to it. In the second nothing about WFP came before, and the filter failure is
    // given in full.
    const Case cases[] = {
        {fail("disconnect network recovery incomplete: WFP-Readback: 2 filters remain"),
         "runtime state cleanup failed: disconnect network recovery incomplete: WFP-Readback: 2 filters remain; "
         "WFP cleanup: retry failed; root WFP error already recorded; system proxy cleanup failed: restore failed"},
        // A newer intent during the stop: no separate kernel stop, and no failure of its own.
        {runtime_publication::runtime_intent_changed(),
         "WFP cleanup: wfp-clear: FwpmTransactionBegin0 failed; system proxy cleanup failed: restore failed"},
    };
    lay_down(5);
    for (const Case& c : cases) {
        calls_.clear();
        runtime_stop_ = c.runtime_stop;
        auto cleaned = run_runtime_host_final_cleanup(kernel, ops, 5);
        ASSERT_FALSE(cleaned);
        // The order of the texts is not the order of the calls: after a failed stop the proxy is
        // given back before the filters are cleared, yet its failure is named last.
        EXPECT_EQ(cleaned.error(), c.joined);
        bool kernel_stopped = std::find(calls_.begin(), calls_.end(), "kernel stopped") != calls_.end();
        // The separate kernel stop is expected only after a real failure of the runtime stop: true
        // for the first row, false for the second, whose error is the changed-intent signal.
        EXPECT_EQ(kernel_stopped, !c.runtime_stop && c.runtime_stop.error() != "__runtime_intent_changed__");
    }

    // With no state loaded, the kernel is stopped directly. Each later step still runs after the
    // failures before it, so four errors are joined.
    ops.load_state = [] { return Result<PersistedRuntimeState>(fail("read failed")); };
    ops.stop_kernel_process = [](kernel_process::KernelProcessState&) { return Result<void>(fail("not stopped")); };
    auto cleaned = run_runtime_host_final_cleanup(kernel, ops, 5);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(),
              "runtime state load failed: read failed; sing-box cleanup failed: not stopped; WFP "
              "cleanup: wfp-clear: FwpmTransactionBegin0 failed; system proxy cleanup failed: "
              "restore failed");
}

TEST_F(HostRun, FatalSnapshotThatCannotLoadSaysSo) {
    HostCleanupOps ops = ops_.cleanup;
    ops.load_state = [] { return Result<PersistedRuntimeState>(fail("read runtime state file failed (p): denied")); };
    // The original failure stays in front, so a snapshot that can't be published adds to the
    // reason the host ended instead of replacing it.
    EXPECT_EQ(publish_runtime_host_fatal_snapshot(fail("loop failed"), 5, ops).message,
              "loop failed; failed to publish runtime host fatal snapshot: read runtime state file failed (p): denied");
}

TEST(HostArguments, ReadInTheOrderOfTheChecks) {
    // The parent comes before the SID here, unlike in `kCommandLine`, and both numbers carry a
    // plus sign: `+4321:+99` must read as 4321 and 99.
    auto read = read_host_arguments({"pyrrox.exe", "--runtime-host", "--runtime-host-parent=+4321:+99",
                                     "--runtime-host-expected-caller-sid=S-1-5-21-7"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->expected_caller_sid, "S-1-5-21-7");
    EXPECT_EQ(read->parent, (ParentIdentity{4321, 99}));
}

}  // namespace
}  // namespace pyrrox::runtime_host
