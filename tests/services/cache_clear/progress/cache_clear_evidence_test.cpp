// The cache clear's evidence for diagnostics and its observer thread: the
// evidence object of a record, which record the summary keeps, and the
// observer against a manual-diagnostics session that holds it: the queue's
// 64 places, the 0.5 s drain, a thread that never started.
#include "services/cache_clear/progress/cache_clear_evidence.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/thread.h"
#include "platform/process.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "progress_fixtures.h"
#include "support/manual_diagnostics_double.h"

namespace pyrrox::cache_clear_progress {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeTime;
using Value = json::Value;

// The observer's session, held inside its first event until released.
struct HeldSession {
    // Declared before the promises, so it is destroyed after them.
    pyrrox::testing::ManualDiagnosticsDoubleScope session;
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from release, so it must stay declared below it. Being a shared future, it can
    // be waited on without using up the single get_future() call that release allows.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the observer's thread exchanges it. A test that wants the session to record
    // without blocking sets it to false before the first event.
    std::atomic<bool> first{true};

    HeldSession() {
        // The callback captures this, so the struct has to stay in place for as long as the
        // session can emit.
        session->on_emit = [this] {
            // Only the first event gets past this line. Later ones return at once, which also
            // keeps entered from being set twice, since a promise throws on a second value.
            if (!first.exchange(false)) return;
            entered.set_value();
            released.wait();
        };
    }
    std::size_t events() {
        // The observer's thread adds events while the test counts them, so the size is read under
        // the session's lock.
        auto lock = session->lock();
        return session->events.size();
    }
    // Waits (for real, briefly) until the observer has handed on `count` events.
    bool wait_for_events(std::size_t count) {
        // At most 2000 sleeps of 1 ms, so a missing event costs a few seconds and not a hang. The
        // count is read once more after the loop, so an event that arrives during the last sleep
        // still counts.
        for (int i = 0; i < 2000 && events() < count; ++i) std::this_thread::sleep_for(1ms);
        return events() >= count;
    }
};

// All records made here share the fixture's operation id, source and start time. They differ only
// in generation, revision and phase.
CacheClearProgress record_of(std::uint64_t generation, std::uint64_t revision, CacheClearPhase phase) {
    FakeTime time;
    CacheClearProgress p = testing::new_progress(time);
    p.generation = generation;
    p.revision = revision;
    p.phase = phase;
    return p;
}

TEST(CacheClearEvidence, OneRecordsEvidenceHoldsItsEighteenKeysNormalisedAndNoId) {
    FakeTime time;
    CacheDiagnosticObserver observer(&start_detached_thread);
    CacheClearEvidence evidence(observer, time, &diagnostic_evidence::normalize_diagnostic_record);
    // Before any record the summary is already complete: latest is null, nothing is dropped and no
    // drain has failed.
    EXPECT_EQ(evidence.maintenance_evidence(),
              (Value{{"drainIncomplete", false}, {"droppedEvents", 0}, {"latest", nullptr},
                     {"scope", "current GUI; startup republishes durable maintenance result"}, {"status", "collected"}}));

    CacheClearProgress p = testing::new_progress(time);
    p.operation_id = "abc";
    p.revision = 2;
    p.source = CacheClearSource::Tray;
    p.phase = CacheClearPhase::Recovering;
    p.error_code = "network vless://x@h:1 down";
    // No key of the expected object carries this text. The objects are compared whole, so a detail
    // that slipped in would fail the test.
    p.detail = "kept out";
    // observed_revision and child_exit_code stay unset here, and last_error in the purge below.
    // The evidence must show them as null and not leave their keys out.
    RecoveryFailure failure;
    failure.stage = cache_clear::RecoveryStage::Cleanup;
    failure.cause = cache_clear::RecoveryCause::ResidueRemains;
    failure.expected_revision = 3;
    p.recovery_failure = failure;
    p.auth_reset_started = true;
    p.clear_program_routing = true;
    PurgeStatus purge;
    purge.round = 2;
    purge.worker_active = true;
    purge.visited = 4;
    purge.deleted = 1;
    purge.remaining_targets = 3;
    purge.elapsed_ms = 250;
    p.purge = purge;
    evidence.record(p);

    const Value expected = {
        {"cacheDeferred", false},
        {"canRetry", false},
        {"clearProgramRouting", true},
        // The reports' normaliser: a link with a user part goes whole.
        {"errorCode", "[REDACTED-AUTH-URL]"},
        {"generation", 1},
        {"loginCleared", false},
        {"loginResetStarted", true},
        {"observedAt", "2025-03-04T05:06:07+00:00"},
        {"operationKey", "op-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"phase", "recovering"},
        {"pid", platform::current_process_id()},
        {"programRoutingCleared", false},
        {"programRoutingResetStarted", false},
        {"purge",
         {{"deleted", 1}, {"elapsedMs", 250}, {"lastError", nullptr}, {"remainingTargets", 3}, {"round", 2},
          {"roundActive", false}, {"visited", 4}, {"workerActive", true}}},
        {"recoveryFailure",
         {{"cause", "residueRemains"}, {"childExitCode", nullptr}, {"expectedRevision", 3},
          {"observedRevision", nullptr}, {"stage", "cleanup"}}},
        {"revision", 2},
        {"source", "tray"},
        {"workerActive", true},
    };
    // Equality of the whole object: an added, missing or renamed key fails here as well as a wrong
    // value.
    EXPECT_EQ(evidence.maintenance_evidence()["latest"], expected);
    // No session records: the observer takes the object and a drain goes through.
    observer.drain(system_clock(), real_sleeper());
    EXPECT_FALSE(evidence.maintenance_evidence()["drainIncomplete"]);
}

TEST(CacheClearEvidence, TheNewestGenerationAndRevisionIsKeptAndAnEqualPairReplaces) {
    // The first three fields make the record that is handed in. The kept ones are what latest must
    // show right after that step.
    struct Step {
        std::uint64_t generation, revision;
        CacheClearPhase phase;
        std::uint64_t kept_generation, kept_revision;
        const char* kept_phase;
    };
    // The generation is compared first and the revision only within one generation. So 1/4 loses
    // to 1/5, the second 1/5 replaces the first, and 0/9 loses to 1/5 although 9 is the larger
    // revision.
    const std::vector<Step> steps = {
        {0, 3, CacheClearPhase::Completed, 0, 3, "completed"},     // republished at start-up
        {1, 1, CacheClearPhase::Preparing, 1, 1, "preparing"},     // the first operation of the process
        {1, 5, CacheClearPhase::Inspecting, 1, 5, "inspecting"},
        {1, 4, CacheClearPhase::Preparing, 1, 5, "inspecting"},    // a late copy
        {1, 5, CacheClearPhase::Settling, 1, 5, "settling"},       // the same pair
        {0, 9, CacheClearPhase::Failed, 1, 5, "settling"},         // an older generation
    };
    FakeTime time;
    HeldSession held;
    // Turns the hold off: this test needs the session only as a recorder, and all six events have
    // to flow through.
    held.first = false;
    CacheDiagnosticObserver observer(&start_detached_thread);
    CacheClearEvidence evidence(observer, time);
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.generation << "/" << step.revision);
        evidence.record(record_of(step.generation, step.revision, step.phase));
        const Value latest = evidence.maintenance_evidence()["latest"];
        EXPECT_EQ(latest["generation"], step.kept_generation);
        EXPECT_EQ(latest["revision"], step.kept_revision);
        EXPECT_EQ(latest["phase"], step.kept_phase);
    }
    // Every object, kept or not, reached the session, in order.
    ASSERT_TRUE(held.wait_for_events(steps.size()));
    // Held for the rest of the test, since the loop reads the events directly.
    auto lock = held.session->lock();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& event = held.session->events[i];
        EXPECT_EQ(event.key, "cache.clear.status");
        EXPECT_EQ(event.message, "Cache maintenance state observed");
        EXPECT_TRUE(event.must_write);
        // Compared with the step's own revision and not the kept one: the fourth event carries 4
        // while latest stayed at 5.
        EXPECT_EQ(event.details["revision"], steps[i].revision);
    }
}

TEST(CacheDiagnosticObserver, WithSixtyFourWaitingTheNextIsDroppedAndCountedAndADrainFailsAtOnce) {
    FakeTime time;
    HeldSession held;
    CacheDiagnosticObserver observer(&start_detached_thread);
    CacheClearEvidence evidence(observer, time);
    evidence.record(record_of(1, 1, CacheClearPhase::Preparing));
    // Without this wait the first object might still be in the queue and take one of its 64
    // places, and the counts below would depend on thread timing.
    held.entered.get_future().wait();  // the observer holds the first inside the session
    // Revisions 2 to 65 are 64 objects, which fill the queue exactly and lose nothing.
    for (std::uint64_t r = 2; r <= 65; ++r) evidence.record(record_of(1, r, CacheClearPhase::Inspecting));
    EXPECT_EQ(evidence.maintenance_evidence()["droppedEvents"], 0);

    // The sixty-fifth waiting object finds no place. The drop concerns only the way to the
    // session, since the summary's record is updated all the same.
    evidence.record(record_of(1, 66, CacheClearPhase::Recovering));
    const Value summary = evidence.maintenance_evidence();
    EXPECT_EQ(summary["droppedEvents"], 1);
    EXPECT_EQ(summary["latest"]["revision"], 66);  // dropped, and still the newest
    // A fake clock would let the drain's wait pass at no cost, so the empty list of sleeps below
    // is the proof that a full queue fails the drain before it waits at all.
    observer.drain(time, time);
    EXPECT_TRUE(observer.drain_incomplete());
    EXPECT_TRUE(time.sleeps().empty());

    held.release.set_value();
    // One object held inside the session and 64 from the queue make 65. The queue is empty before
    // the next drain, which therefore has room to go through.
    ASSERT_TRUE(held.wait_for_events(65));
    // On the real clock, because the observer is a real thread and needs real time to answer. A
    // completed drain also takes back the earlier incomplete mark.
    observer.drain(system_clock(), real_sleeper());
    EXPECT_FALSE(observer.drain_incomplete());
    // Still 65 after the drain: the dropped revision 66 is not sent later.
    EXPECT_EQ(held.events(), 65u);
}

TEST(CacheDiagnosticObserver, ADrainBehindASessionBusyPastHalfASecondIsIncompleteAndAnIdleOneClearsIt) {
    FakeTime time;
    HeldSession held;
    CacheDiagnosticObserver observer(&start_detached_thread);
    CacheClearEvidence evidence(observer, time);
    evidence.record(record_of(1, 1, CacheClearPhase::Preparing));
    held.entered.get_future().wait();

    // The drain's sleeps move only the fake clock, so its whole wait passes while the observer's
    // thread stays blocked in the session.
    observer.drain(time, time);
    EXPECT_TRUE(observer.drain_incomplete());
    EXPECT_TRUE(evidence.maintenance_evidence()["drainIncomplete"]);
    // Exactly the wait and no more: the last sleep may not carry the drain past its limit.
    EXPECT_EQ(time.elapsed(), kCacheDiagnosticDrainWait);

    held.release.set_value();
    // No wait for events comes first here. The drain itself has to wait until the released
    // observer reaches it.
    observer.drain(system_clock(), real_sleeper());
    EXPECT_FALSE(evidence.maintenance_evidence()["drainIncomplete"]);
}

TEST(CacheDiagnosticObserver, AThreadThatCannotStartDropsEveryObjectAndFailsEveryDrainWithoutWaiting) {
    FakeTime time;
    int starts = 0;
    // A starter that counts its calls and refuses each one without running the function it is
    // given.
    CacheDiagnosticObserver observer([&](std::string, std::function<void()>) -> Result<void> {
        ++starts;
        return fail("Resource temporarily unavailable");
    });
    CacheClearEvidence evidence(observer, time);
    evidence.record(record_of(1, 1, CacheClearPhase::Preparing));
    evidence.record(record_of(1, 2, CacheClearPhase::Inspecting));
    observer.drain(time, time);

    // Two records and a drain lead to a single attempt: a failed start is not tried again.
    EXPECT_EQ(starts, 1);
    const Value summary = evidence.maintenance_evidence();
    // Both objects count as dropped, yet the summary still moves on to revision 2, so the reports
    // keep the newest state even without a thread.
    EXPECT_EQ(summary["droppedEvents"], 2);
    EXPECT_EQ(summary["latest"]["revision"], 2);
    EXPECT_TRUE(summary["drainIncomplete"]);
    EXPECT_TRUE(time.sleeps().empty());
}

}  // namespace
}  // namespace pyrrox::cache_clear_progress
