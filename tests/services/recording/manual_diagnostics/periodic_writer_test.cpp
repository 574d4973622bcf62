// The periodic writer: one writer per slot however often it is started, a
// stop that ends it while it waits or right after a flush, its end once no
// session is left, and the flush that rewrites the session with the report
// mirror forced.
#include "services/recording/manual_diagnostics/periodic_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "report_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics {
namespace {

namespace fs = std::filesystem;
using store::PeriodicWriterServices;
using store::PeriodicWriterSlot;

// Every call counted, a stop asked or not; `block` waits for the stop
// request only (no time passes), else the sleep returns at once.
class CountingSleeper final : public Sleeper {
public:
    explicit CountingSleeper(bool block) : block_(block) {}
    // The return value tells the writer how the wait ended: true when the interval counts as
    // slept, false once a stop was asked. The duration is ignored, so no real time passes in these
    // tests.
    bool sleep_for(std::chrono::nanoseconds, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so that `wait_for_calls` can see a sleeper that is still
        // blocked.
        ++calls_;
        changed_.notify_all();
        // The predicate is constantly false, so a notify for the call counter cannot end this
        // wait; the stop token alone does. The wait releases the mutex, which lets the test read
        // the counter meanwhile.
        if (block_) changed_.wait(lock, stop, [] { return false; });
        return !stop.stop_requested();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void wait_for_calls(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_ >= n; });
    }

private:
    bool block_;
    std::mutex mutex_;
    // The `_any` variant is needed because `std::condition_variable` has no wait that takes a stop
    // token.
    std::condition_variable_any changed_;
    int calls_ = 0;
};

TEST(PeriodicWriter, ASecondStartKeepsTheRunningWriterAndAStopWhileItWaitsEndsIt) {
    CountingSleeper sleeper(true);
    // Atomic because the flush would run on the writer's own thread while the test thread reads
    // the count.
    std::atomic<int> flushes{0};
    PeriodicWriterServices services{sleeper, store::kPeriodicWriterInterval, [&]() -> Result<bool> {
                                        ++flushes;
                                        return true;
                                    },
                                    [] { return Result<bool>(true); }};
    auto slot = std::make_shared<PeriodicWriterSlot>();
    store::start_manual_diagnostics_periodic_writer(slot, services);
    ASSERT_TRUE(slot->writer);
    // The generation identifies the running writer; a start that replaced it would show up as
    // another number below.
    const auto generation = slot->writer->generation;
    // Waits until the writer's thread has entered its sleep. Without this the count could still be
    // 0 at the check below, and the stop would not be tested against a waiting writer.
    sleeper.wait_for_calls(1);
    store::start_manual_diagnostics_periodic_writer(slot, services);
    ASSERT_TRUE(slot->writer);
    EXPECT_EQ(slot->writer->generation, generation);
    EXPECT_EQ(sleeper.calls(), 1) << "a second thread would wait too";

    store::stop_manual_diagnostics_periodic_writer(*slot);  // joins: returns only once the wait woke
    EXPECT_FALSE(slot->writer);
    EXPECT_EQ(flushes.load(), 0) << "the woken wait must end the writer, not flush";
    EXPECT_EQ(sleeper.calls(), 1);
}

// Here the loop is run directly on the test's thread, without a start, so a plain int is enough
// for the count.
TEST(PeriodicWriter, AStopDuringAFlushEndsTheWriterWithoutAnotherWait) {
    CountingSleeper sleeper(false);
    std::stop_source stop;
    int flushes = 0;
    PeriodicWriterServices services{sleeper, store::kPeriodicWriterInterval, [&]() -> Result<bool> {
                                        ++flushes;
                                        // The stop arrives after the sleep has already returned
                                        // true. The expected course is one sleep, one flush, then
                                        // the end: a second call of the sleeper would mean the
                                        // loop went back to waiting before it looked at the stop.
                                        stop.request_stop();
                                        return true;
                                    },
                                    [] { return Result<bool>(true); }};
    store::run_manual_diagnostics_periodic_writer(services, stop.get_token(), {}, 1);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(sleeper.calls(), 1);
}

struct PeriodicFlush : session_testing::SessionStoreTest {
    testing::FakeTime time;
    fs::path folder = *platform::known_folder_path(platform::KnownFolder::Downloads) / "Pyrrox-Diagnostics";
    fs::path text_file = folder / "pyrrox-manual-diagnostics-r-1-in-progress.txt";
    fs::path log_file = folder / "pyrrox-manual-diagnostics-r-1-in-progress.jsonl";

    // Leaves a session "r-1" on disk with its report files named, so each test begins with
    // something to flush. The normalizer is installed before the write because the mirror builds
    // its reports with it.
    PeriodicFlush() {
        store::install_report_details_normalizer(&session_testing::report_normalization);
        auto session = session_testing::session_of("r-1", "2025-03-04T05:06:07+00:00");
        session.report_path = text_file.string();
        session.events.push_back(session_testing::event_at("2025-03-04T05:06:08+00:00"));
        auto written = store::with_session_transaction(
            time, [&] { return store::write_manual_diagnostic_session(session, false, time); });
        EXPECT_TRUE(written);
    }
    // Both copies have to go, since a session can be read back from either. `fs::remove` on a file
    // that is already gone returns false and does not throw.
    void remove_session_copies() {
        fs::remove(session_testing::roaming_copy());
        fs::remove(session_testing::common_copy());
    }
};

TEST_F(PeriodicFlush, RewritesTheSessionWithTheMirrorForcedAndEmptiesTheCacheWithoutOne) {
    // The setup's write may have left these files, so they are deleted first; their presence
    // afterwards then proves that the flush wrote them.
    fs::remove(text_file);
    fs::remove(log_file);
    // Within a second of the last write: only a forced mirror writes the files.
    auto flushed = store::flush_manual_diagnostic_session(time, time);
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(*flushed);
    EXPECT_TRUE(fs::exists(text_file));
    EXPECT_TRUE(fs::exists(log_file));
    {
        auto& state = store::process_session_state();
        // The recorder lock is held while the cache is read, and the enclosing block releases it
        // before the next flush is called.
        auto recorder = state.recorder.lock();
        ASSERT_TRUE(state.cache);
        EXPECT_EQ(state.cache->report_id, "r-1");
    }

    // Set by hand so that the false expected below can come from the flush alone.
    store::process_session_state().active.store(true);
    remove_session_copies();
    flushed = store::flush_manual_diagnostic_session(time, time);
    ASSERT_TRUE(flushed);
    // Finding no session is a success that holds false, not an error: the result itself is tested
    // first, then its value.
    EXPECT_FALSE(*flushed);
    EXPECT_FALSE(store::process_session_state().active.load());
    auto& state = store::process_session_state();
    auto recorder = state.recorder.lock();
    EXPECT_FALSE(state.cache);
}

TEST_F(PeriodicFlush, WithTheSessionRemovedTheWriterEndsAfterItsNextFlushAndEmptiesTheSlot) {
    CountingSleeper sleeper(false);
    int flushes = 0;
    PeriodicWriterServices services{sleeper, store::kPeriodicWriterInterval,
                                    [&] {
                                        ++flushes;
                                        // The first flush still finds the session and the loop
                                        // goes on; the second finds none, and the writer must end
                                        // there, hence a count of exactly 2.
                                        if (flushes == 2) remove_session_copies();
                                        // Removed just before this flush reads: this is the flush that finds none.
                                        return store::flush_manual_diagnostic_session(time, time);
                                    },
                                    [&] { return store::manual_diagnostics_periodic_writer_still_needed(time); }};
    auto slot = std::make_shared<PeriodicWriterSlot>();
    // The slot is filled by hand because no start runs here. Its generation 7 matches the one
    // passed to the run, which is what entitles the run to empty the slot at its end.
    slot->writer.emplace();
    slot->writer->generation = 7;
    // The empty stop token can never report a stop, so a writer that missed the loss of the
    // session would loop forever.
    store::run_manual_diagnostics_periodic_writer(services, {}, slot, 7);
    EXPECT_EQ(flushes, 2);
    EXPECT_FALSE(slot->writer);
}

TEST_F(PeriodicFlush, AWriterOfAnotherGenerationOrAGoneSlotEnds) {
    // With no session left, the flush in each run below finds nothing.
    remove_session_copies();
    CountingSleeper sleeper(false);
    int checks = 0;
    PeriodicWriterServices services{sleeper, store::kPeriodicWriterInterval,
                                    [&] { return store::flush_manual_diagnostic_session(time, time); },
                                    [&]() -> Result<bool> {
                                        ++checks;
                                        return true;
                                    }};
    auto slot = std::make_shared<PeriodicWriterSlot>();
    slot->writer.emplace();
    // Slot 8 against run 7: the run belongs to an older writer and must leave the slot's entry
    // alone.
    slot->writer->generation = 8;
    store::run_manual_diagnostics_periodic_writer(services, {}, slot, 7);
    EXPECT_TRUE(slot->writer) << "the newer writer stays";
    // An empty weak pointer stands for a slot whose owner has let it go.
    store::run_manual_diagnostics_periodic_writer(services, {}, std::weak_ptr<PeriodicWriterSlot>{}, 7);
    // Zero checks show that the generation and the slot are looked at before the question whether
    // a writer is still needed.
    EXPECT_EQ(checks, 0);
    // One sleep for each of the two runs: both end after their first round.
    EXPECT_EQ(sleeper.calls(), 2);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
