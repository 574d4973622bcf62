// The way into a run (under the coordinator, or the coordinator-failure report
// when it cannot be had) and the GUI's start with its events, over doubles of
// the machine services on a simulated machine's coordinator lock.
#include "services/recovery/startup_recovery_run/recovery_entry.h"

#include <gtest/gtest.h>

#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/recovery/startup_recovery_run/recovery_doubles.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "support/temp_machine.h"

namespace pyrrox::startup_recovery_run {
namespace {

using namespace test;
using namespace std::chrono_literals;
using startup_recovery::StartupRecoveryStatus;

// Holds every event it is handed, in order, as owned copies, since the views passed to emit need
// not outlive the call. With fails set it answers with that error instead of success.
struct CapturingSink final : ApplicationEventSink {
    std::vector<std::pair<std::string, std::string>> events;
    std::optional<std::string> fails;
    Result<void> emit(std::string_view event, std::string_view payload) override {
        events.emplace_back(event, payload);
        // The event is recorded before the failure is returned, so a failing sink still shows what
        // was sent. The "window gone" case relies on this when it expects two events.
        if (fails) return fail(*fails);
        return success();
    }
};

// Derived from the ledger's path at the time of the call, so a test sets up its TempMachine before
// calling this.
platform::Path active_lock_path() {
    return startup_recovery::startup_recovery_ledger_path().value().parent_path() / "startup-recovery-active.lock";
}

TEST(StartupRecoveryEntry, TheRunHoldsTheCoordinatorAndReleasesItAfterwards) {
    testing::TempMachine machine;
    Doubles d;
    auto services = d.services();
    bool held_during_run = false;
    // The clean-up is a step inside the run, which makes it a place to look at the lock while the
    // run is under way. The flag is captured by reference and read after the run returns.
    services.startup_cleanup = [&](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
        // Another process's attempt: the file is locked while the run goes on.
        auto other = platform::try_lock_file(active_lock_path());
        // A successful result with an empty optional means that somebody else has the lock. An
        // error from the attempt leaves the flag false, so a file that cannot be opened is not
        // mistaken for a held one.
        held_during_run = other && !other->has_value();
        return std::vector<StartupCleanupError>{};
    };
    kernel_process::KernelProcessState kernel;
    auto report = enter_startup_recovery(kernel, std::nullopt, services);
    EXPECT_EQ(report.status, StartupRecoveryStatus::Clean);
    EXPECT_TRUE(held_during_run);
    auto after = platform::try_lock_file(active_lock_path());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->has_value());
}

TEST(StartupRecoveryEntry, ACoordinatorHeldPastThirtySecondsGivesAStoredReportThatDeniesRequests) {
    testing::TempMachine machine;
    // Kept in a local to the end of the test, so the coordinator stays taken for the whole call
    // below.
    auto other = platform::lock_file_blocking(active_lock_path());
    ASSERT_TRUE(other);
    Doubles d;
    const auto start = d.time.steady_now();
    CapturingSink sink;
    kernel_process::KernelProcessState kernel;
    run_startup_recovery_and_notify(kernel, sink, d.services());

    // The wait passes on the doubles' clock, so the thirty seconds cost no real time.
    EXPECT_EQ(d.time.steady_now() - start, 30s);
    // No step of the run: the ledger is not touched.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"rearm", "report"}));
    ASSERT_EQ(d.written_reports.size(), 1u);
    const auto& report = d.written_reports[0];
    const std::string reason =
        "startup recovery lock timeout: The process cannot access the file because another process has locked a "
        "portion of the file. (os error 33)";
    // The doubles' clock starts at 05:06:07, and the 30 s wait brings it to 05:06:37, the time the
    // failure report carries.
    EXPECT_EQ(report.serialize(),
              coordinator_failure_report(reason, "2025-03-04T05:06:37+00:00").serialize());
    EXPECT_EQ(report.status, StartupRecoveryStatus::Limited);
    EXPECT_FALSE(report.network_requests_allowed);
    EXPECT_EQ(report.errors, (std::vector<std::string>{reason}));
    EXPECT_EQ(report.baseline_failure_reason, reason);
    EXPECT_TRUE(report.residue_snapshot.is_null());
    EXPECT_NE(report.serialize().find(R"("wfpObservation":"observationLimited")"), std::string::npos);

    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].first, "startup-recovery-updated");
    EXPECT_EQ(sink.events[1].first, "baseline-recovery-limited");
    // Both events carry the text of the stored report, so a listener to either one gets the same
    // content as a reader of the file.
    EXPECT_EQ(sink.events[0].second, report.serialize());
    EXPECT_EQ(sink.events[1].second, report.serialize());
}

TEST(StartupRecoveryEntry, TheGuiStartArmsTheRetryRunsAndTellsTheOutcome) {
    struct Case {
        std::string name;
        std::optional<std::string> rearm_fails;
        bool clean;
        std::optional<std::string> sink_fails;
        const char* second;
    };
    const Case cases[] = {
        {"clean", std::nullopt, true, std::nullopt, "baseline-recovery-ready"},
        {"not clean", std::nullopt, false, std::nullopt, "baseline-recovery-limited"},
        {"re-arm failing is skipped", "ledger locked", true, std::nullopt, "baseline-recovery-ready"},
        {"emit errors are dropped", std::nullopt, true, "window gone", "baseline-recovery-ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        Doubles d;
        d.rearm_fails = c.rearm_fails;
        // One failed filter read-back is enough to make the verdict limited, while the run still
        // goes through to its report.
        if (!c.clean) d.wfp = fail("engine down");
        CapturingSink sink;
        sink.fails = c.sink_fails;
        kernel_process::KernelProcessState kernel;
        run_startup_recovery_and_notify(kernel, sink, d.services());

        ASSERT_GE(d.calls.size(), 2u);
        EXPECT_EQ(d.calls[0], "rearm");
        // The run's first step follows the re-arm even in the case where the re-arm fails, which
        // shows that its error does not stop the start.
        EXPECT_EQ(d.calls[1], "ledger-start");
        ASSERT_EQ(d.written_reports.size(), 1u);
        const std::string payload = d.written_reports[0].serialize();
        ASSERT_EQ(sink.events.size(), 2u);
        EXPECT_EQ(sink.events[0], std::make_pair(std::string("startup-recovery-updated"), payload));
        EXPECT_EQ(sink.events[1], std::make_pair(std::string(c.second), payload));
    }
}

}  // namespace
}  // namespace pyrrox::startup_recovery_run
