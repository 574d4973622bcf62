// The host's life over doubles of its outward calls: the order of the steps,
// what each way out leaves behind, the exit clean-up's texts and the fatal
// snapshot on a temporary machine's real state files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../runtime_state_store/state_fixture.h"
#include "services/runtime_host/runtime_host.h"
#include "services/runtime_publication/runtime_publication.h"
#include "services/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_host {
namespace {

using namespace runtime_state_store::testing_support;
using runtime_state::RuntimeSnapshotV2;
using runtime_state::RuntimeStatus;

const std::vector<std::string> kCommandLine{"C:\\Pyrrox\\pyrrox.exe", "--runtime-host",
                                            "--runtime-host-expected-caller-sid=S-1-5-21-7",
                                            "--runtime-host-parent=4321:99"};

class HostRun : public StateMachine {
protected:
    HostRun() {
        ops_.command_line = [] { return Result<std::vector<std::string>>(kCommandLine); };
        ops_.user_sid = [this] { return step("sid", Result<std::string>("S-1-5-21-7")); };
        ops_.is_admin = [this] { return step("admin", Result<bool>(true)); };
        ops_.remove_legacy_services = [this] { return step("legacy", legacy_); };
        ops_.acquire_owner_mutex = [this]() -> Result<std::shared_ptr<void>> {
            calls_.push_back("owner");
            if (owner_elsewhere_) return std::shared_ptr<void>();
            return std::shared_ptr<void>(this, [this](void*) { calls_.push_back("owner released"); });
        };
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
            loop_saw_revision_ = expected;
            return loop_();
        };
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

    template <class T>
    T step(const char* name, T result) {
        calls_.push_back(name);
        return result;
    }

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
    std::function<Result<void>()> loop_ = [] {
        return Result<void>(fail("startup network baseline gate was lost before runtime loop"));
    };
    std::uint64_t loop_saw_revision_ = 0;
};

using Calls = std::vector<std::string>;

TEST_F(HostRun, LegacyServicesGoBeforeTheOwnerMutexAndAFailureStopsThere) {
    owner_elsewhere_ = true;
    lay_down(5);
    const std::string snapshot = read_text(paths().snapshot);
    ASSERT_TRUE(run_runtime_host(ops_));
    // Another host owns the mutex: nothing else is touched.
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy", "owner"}));
    EXPECT_EQ(read_text(paths().snapshot), snapshot);

    calls_.clear();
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
    EXPECT_EQ(loop_saw_revision_, 5u);
    EXPECT_EQ(calls_, (Calls{"sid", "admin", "legacy", "owner", "state", "marker", "loop", "runtime stopped",
                             "filters cleared", "proxy cleared", "marker removed", "flush", "owner released"}));

    auto written = RuntimeSnapshotV2::deserialize(read_text(paths().snapshot));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->runtime_status, RuntimeStatus::Error);
    EXPECT_FALSE(written->session_active);
    EXPECT_EQ(written->started_at, std::nullopt);
    EXPECT_EQ(written->connection_started_at, std::nullopt);
    EXPECT_EQ(written->failure_reason, outcome.error());
    EXPECT_EQ(written->enforcement_state.failure_reason, outcome.error());
    EXPECT_TRUE(written->enforcement_state.last_updated_at.has_value());
    EXPECT_EQ(written->last_transition_reason, "runtime host fatal: " + outcome.error());
    EXPECT_EQ(written->applied_intent_revision, 5u);
}

TEST_F(HostRun, NewerIntentSupersedesTheFatalSnapshot) {
    lay_down(5);
    loop_ = [this]() -> Result<void> {
        // The GUI stages revision 6 while the host is failing.
        write_text(paths().intent, sample_intent(6).to_file_text());
        return fail("kernel exited");
    };
    const std::string snapshot = read_text(paths().snapshot);
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "kernel exited");
    EXPECT_EQ(read_text(paths().snapshot), snapshot);
}

TEST_F(HostRun, IntentChangedEndsCleanWithoutASnapshot) {
    lay_down(5);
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
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot))->failure_reason, outcome.error());

    calls_.clear();
    marker_write_ = success();
    marker_removal_ = fail("remove runtime host marker failed (m): busy");
    loop_ = [] { return success(); };
    outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "remove runtime host marker failed (m): busy");
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot))->last_transition_reason,
              "runtime host fatal: remove runtime host marker failed (m): busy");

    loop_ = [] { return Result<void>(fail("loop failed")); };
    outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "loop failed; clear host pid failed: remove runtime host marker failed (m): busy");
}

TEST_F(HostRun, InternalFaultsAreContained) {
    lay_down(5);
    ops_.user_sid = []() -> Result<std::string> { throw std::runtime_error("boom"); };
    auto outcome = run_runtime_host(ops_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "runtime host stopped after an internal panic");
    EXPECT_TRUE(calls_.empty());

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
        Calls expected{"admin", "legacy", "owner", "state", "marker", "loop", "marker removed", "runtime stopped"};
        if (cleanup_fails) expected.push_back("kernel stopped");
        for (const char* tail : {"filters cleared", "proxy cleared", "flush", "owner released"})
            expected.push_back(tail);
        EXPECT_EQ(calls_, expected);
        EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot))->failure_reason, outcome.error());
    }
}

TEST_F(HostRun, FinalCleanupJoinsWhatFailed) {
    kernel_process::KernelProcessState kernel;
    HostCleanupOps ops = ops_.cleanup;
    ops.clear_kill_switch = [] { return Result<void>(fail("wfp-clear: FwpmTransactionBegin0 failed")); };
    ops.clear_managed_system_proxy = [] { return Result<void>(fail("restore failed")); };

    struct Case {
        Result<void> runtime_stop;
        const char* joined;
    };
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
        auto cleaned = run_runtime_host_final_cleanup(kernel, ops);
        ASSERT_FALSE(cleaned);
        EXPECT_EQ(cleaned.error(), c.joined);
        bool kernel_stopped = std::find(calls_.begin(), calls_.end(), "kernel stopped") != calls_.end();
        EXPECT_EQ(kernel_stopped, !c.runtime_stop && c.runtime_stop.error() != "__runtime_intent_changed__");
    }

    ops.load_state = [] { return Result<PersistedRuntimeState>(fail("read failed")); };
    ops.stop_kernel_process = [](kernel_process::KernelProcessState&) { return Result<void>(fail("not stopped")); };
    auto cleaned = run_runtime_host_final_cleanup(kernel, ops);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(),
              "runtime state load failed: read failed; sing-box cleanup failed: not stopped; WFP "
              "cleanup: wfp-clear: FwpmTransactionBegin0 failed; system proxy cleanup failed: "
              "restore failed");
}

TEST_F(HostRun, FatalSnapshotThatCannotLoadSaysSo) {
    HostCleanupOps ops = ops_.cleanup;
    ops.load_state = [] { return Result<PersistedRuntimeState>(fail("read runtime state file failed (p): denied")); };
    EXPECT_EQ(publish_runtime_host_fatal_snapshot(fail("loop failed"), 5, ops).message,
              "loop failed; failed to publish runtime host fatal snapshot: read runtime state file failed (p): denied");
}

TEST(HostArguments, ReadInTheOrderOfTheChecks) {
    auto read = read_host_arguments({"pyrrox.exe", "--runtime-host", "--runtime-host-parent=+4321:+99",
                                     "--runtime-host-expected-caller-sid=S-1-5-21-7"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->expected_caller_sid, "S-1-5-21-7");
    EXPECT_EQ(read->parent, (ParentIdentity{4321, 99}));
}

}  // namespace
}  // namespace pyrrox::runtime_host
