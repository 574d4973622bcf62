// The asynchronous event writer: one thread however many first emits race, a
// held writer dropping exactly what the count says (nothing when the caller
// asked for synchronous writes), a flush that finds every queued event
// written, the flush's time-outs on the fake clock, and a writer that ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "session_fixtures.h"
#include "support/fake_time.h"
#include "support/manual_event_flush.h"

namespace pyrrox::manual_diagnostics {
namespace {

using namespace std::chrono_literals;
using session_testing::session_of;
using session_testing::SessionStoreTest;

// Reads thread names from /proc, holds the writer inside a replaced persist step, and compares the
// events on disk with the drop counter to see what became of each emit. The fixture's tests share
// one process, and with it the writer, its queue and the counter, so the fixture flushes first and
// the tests compare differences, not totals. The two death tests need a process of their own: one
// must start without a writer, the other ends it.
std::string first_line(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Threads of this process named as the writer (the system keeps 15 bytes).
int writer_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread that ends between the listing and the read gives an empty line, so it is not
        // counted.
        if (first_line(task.path() / "comm") == std::string(store::kEventWriterThreadName).substr(0, 15)) ++count;
    }
    return count;
}

// A new thread names itself once it runs: until then it carries the name of
// the thread that started it, which the emitters took from the main thread.
bool a_thread_is_unnamed() {
    const std::string main_name = first_line("/proc/self/comm");
    // The main thread's task directory carries the process id. It has to be passed over, or it
    // would match its own name and the answer would be true every time.
    const std::string main_task = std::to_string(::getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() != main_task && first_line(task.path() / "comm") == main_name) return true;
    }
    return false;
}

// Keeps the writer inside its persist step until released.
class WriterHold {
public:
    // The replacement waits with the lock in an inner scope, so the mutex is free again before the
    // real persist runs. Nothing sets `released_` back: after the release, later events pass
    // straight through and still reach the disk.
    WriterHold()
        : replaced_([this](ManualDiagnosticEvent event) {
              {
                  std::unique_lock lock(mutex_);
                  ++entered_;
                  entered_changed_.notify_all();
                  released_changed_.wait(lock, [this] { return released_; });
              }
              store::persist_manual_diagnostic_event(std::move(event));
          }) {}
    // Runs before any member is destroyed, so a test that leaves early on a failed ASSERT does not
    // keep the writer waiting.
    ~WriterHold() { release(); }
    // Until the writer has taken an event, that event may still fill a place in the queue, and a
    // test counting on 128 free places would be off by one.
    void wait_until_entered() {
        std::unique_lock lock(mutex_);
        entered_changed_.wait(lock, [this] { return entered_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable entered_changed_, released_changed_;
    int entered_ = 0;
    bool released_ = false;
    // Declared last: the replacement uses the members above, so it is installed after they exist
    // and destroyed before they are.
    store::ScopedWriterPersist replaced_;
};

std::size_t events_on_disk() {
    auto read = store::read_manual_diagnostic_session();
    EXPECT_TRUE(read && *read);
    return read && *read ? (*read)->events.size() : 0;
}

// A failed ASSERT returns from this function only, and the caller runs on. Being a void function,
// it can also be called from the fixture's constructor, where ASSERT itself cannot stand.
void flush_everything() {
    const Result<void> flushed = pyrrox::testing::flush_manual_events_fully();
    ASSERT_TRUE(flushed) << flushed.error();
}

struct EventWriterTest : SessionStoreTest {
    EventWriterTest() {
        EXPECT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
        flush_everything();  // nothing of an earlier test left queued
    }
};

// Joining the emitters does not prove that a thread they started has named itself, and
// `writer_threads` would miss it. The child therefore polls up to 1000 times, 10 ms apart, before
// it counts. It exits with 0 only if there was no writer before and exactly one after.
TEST(EventWriterDeathTest, ConcurrentFirstEmitsStartOneWriterThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pyrrox::testing::TempMachine machine;
            const int before = writer_threads();
            std::vector<std::thread> emitters;
            for (int i = 0; i < 8; ++i) {
                emitters.emplace_back([] { store::emit_manual_diagnostic_event("k", "m", json::Value::object(), false); });
            }
            for (auto& emitter : emitters) emitter.join();
            for (int wait = 0; wait < 1000 && a_thread_is_unnamed(); ++wait) std::this_thread::sleep_for(10ms);
            std::_Exit(before == 0 && writer_threads() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each round emits 1 + 129 = 130 events. Without sync, 129 reach the disk and 1 is dropped; with
// sync, all 130 are written. The emits and the release run on the same thread, so an emit that
// waited for the held writer would hang the test.
TEST_F(EventWriterTest, AHeldWriterDropsExactlyWhatTheCountSaysAndNothingWithSync) {
    for (const bool sync : {false, true}) {
        const std::size_t before_on_disk = events_on_disk();
        const auto before_drops = store::manual_event_drop_count().load();
        {
            WriterHold hold;
            store::emit_manual_diagnostic_event("first", "m", json::Value::object(), sync);
            hold.wait_until_entered();
            // One in the writer's hands, 128 queued, the last one over.
            for (int i = 0; i < 129; ++i) store::emit_manual_diagnostic_event("k", "m", json::Value{{"i", i}}, sync);
            hold.release();
            flush_everything();
        }
        const auto dropped = store::manual_event_drop_count().load() - before_drops;
        EXPECT_EQ(events_on_disk() - before_on_disk + dropped, 130u) << sync;
        EXPECT_EQ(dropped, sync ? 0u : 1u);
    }
}

TEST_F(EventWriterTest, AFlushAfterTenEmitsFindsAllTenWritten) {
    const std::size_t before = events_on_disk();
    for (int i = 0; i < 10; ++i) store::emit_manual_diagnostic_event("k", "m " + std::to_string(i), {}, false);
    ASSERT_TRUE(store::flush_manual_diagnostic_events());
    EXPECT_EQ(events_on_disk(), before + 10);
}

// Covers both places where a flush can run out of time: queued but never answered, and unable to
// enter a full queue. The error text tells them apart.
TEST_F(EventWriterTest, AFlushGivesUpAfterFiveSecondsOfTheFakeClock) {
    WriterHold hold;
    store::emit_manual_diagnostic_event("first", "m", json::Value::object(), false);
    hold.wait_until_entered();

    pyrrox::testing::FakeTime queued;
    auto unanswered = store::flush_manual_diagnostic_events(queued, queued);
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), "timed out flushing asynchronous manual diagnostic events");
    EXPECT_EQ(queued.elapsed(), 5s);

    // 128 events fill the queue whether or not the unanswered flush still takes a place in it.
    for (int i = 0; i < 128; ++i) store::emit_manual_diagnostic_event("k", "m", json::Value{{"i", i}}, false);
    pyrrox::testing::FakeTime full;
    auto refused = store::flush_manual_diagnostic_events(full, full);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "timed out queueing asynchronous manual diagnostic flush");
    EXPECT_EQ(full.elapsed(), 5s);
    // 500 sleeps in 5 s of fake time make one new try every 10 ms.
    EXPECT_EQ(full.sleeps().size(), 500u);
    hold.release();
    // Must succeed after the two time-outs, so they left the writer working.
    flush_everything();
}

// "kept" is read back with no flush in between, so the emit itself must have written it although
// it passed false for sync. Exactly one event may be on disk, so "lost" went down with the writer.
TEST(EventWriterDeathTest, AfterTheWriterEndedEmitsAreSynchronousAndAFlushSaysItStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pyrrox::testing::TempMachine machine;
            if (!store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false)) {
                // Exit code 2 tells a failed setup from a failed expectation, which exits with 1.
                std::_Exit(2);
            }
            {
                store::ScopedWriterPersist fault([](ManualDiagnosticEvent) { throw std::runtime_error("writer fault"); });
                store::emit_manual_diagnostic_event("lost", "m", json::Value::object(), false);
                // The writer ends on that event; a flush queued behind it is never answered.
                for (;;) {
                    // The first flush may come before the writer has ended, so other answers are
                    // passed over until one names the stop.
                    auto flushed = store::flush_manual_diagnostic_events();
                    if (!flushed && flushed.error() == "asynchronous manual diagnostic writer stopped") break;
                }
            }
            store::emit_manual_diagnostic_event("kept", "m", json::Value::object(), false);
            auto read = store::read_manual_diagnostic_session();
            const bool kept = read && *read && (*read)->events.size() == 1 && (*read)->events[0].key == "kept";
            std::_Exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
