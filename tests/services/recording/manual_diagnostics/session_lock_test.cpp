// The session lock file: another process holding it makes a transaction wait
// in 25 ms steps on the injected sleeper, then proceed when it lets go or give
// up after 200 attempts; two threads of one process exclude each other too.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "session_fixtures.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/held_lock.h"
#include "support/processes.h"

namespace pyrrox::manual_diagnostics {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeTime;
using session_testing::SessionStoreTest;

// The waiting side is given a FakeTime, whose recorded sleeps show how long it tried: 200 sleeps
// of 25 ms come to five seconds, and an empty list means the first attempt succeeded. The holding
// side is real, first a helper process and then a HeldLock in this process. all_sleeps_are is also
// true for an empty list, so it is used beside a check of the count.
bool all_sleeps_are(const FakeTime& time, std::chrono::nanoseconds step) {
    for (auto sleep : time.sleeps()) {
        if (sleep != step) return false;
    }
    return true;
}

TEST_F(SessionStoreTest, ALockHeldByAnotherProcessIsWaitedForThenTakenOrGivenUp) {
    const platform::Path lock_path = *manual_diagnostics_lock_path();
    ASSERT_TRUE(lock_manual_diagnostics_transaction(lock_path));  // creates the file, released at once
    pyrrox::testing::PipedProcess holder(pyrrox::testing::helper_executable("lock_holder"), {lock_path.string()});
    // The helper prints this line once it has the lock. Trying before the line arrives would race
    // with the helper's start.
    ASSERT_EQ(holder.read_line(), "held");

    FakeTime busy;
    auto refused = lock_manual_diagnostics_transaction(lock_path, busy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "timed out locking manual diagnostics transaction file (" + lock_path.string() + ")");
    EXPECT_EQ(busy.sleeps().size(), 200u);
    EXPECT_TRUE(all_sleeps_are(busy, 25ms));

    // The event that waited in vain is lost, counted and answered as such,
    // and the flag cleared.
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_testing::session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    store::process_session_state().active.store(true);
    // The fixture does not reset this counter, so the test compares the difference: one drop from
    // the persist call and one from the record call make 2.
    const auto drops_before = store::manual_event_drop_count().load();
    FakeTime persist_busy;
    EXPECT_FALSE(store::persist_manual_diagnostic_event(session_testing::event_at("2025-03-04T05:06:08+00:00"), persist_busy));
    EXPECT_EQ(persist_busy.sleeps().size(), 200u);
    EXPECT_FALSE(store::process_session_state().active.load());
    // The failed persist cleared the flag, so it is set again to put the second call in the same
    // position as the first.
    store::process_session_state().active.store(true);
    FakeTime record_busy;
    auto recorded = store::try_record_manual_diagnostic_event("k", "m", json::Value::object(), record_busy, record_busy);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), "timed out locking manual diagnostics transaction file (" + lock_path.string() + ")");
    EXPECT_EQ(store::manual_event_drop_count().load() - drops_before, 2u);

    FakeTime freed;
    freed.on_sleep = [&](std::chrono::nanoseconds) {
        // The sleep is recorded before the hook runs, so this fires within the 40th sleep, after
        // 40 x 25 ms = one second of waiting. The helper lets go during finish(), and the next
        // attempt gets the lock without a 41st sleep.
        if (freed.sleeps().size() == 40) {
            EXPECT_EQ(holder.finish(), 0);
        }
    };
    auto taken = lock_manual_diagnostics_transaction(lock_path, freed);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(freed.sleeps().size(), 40u);
}

TEST_F(SessionStoreTest, TwoThreadsOfOneProcessExcludeEachOtherOnTheLockFile) {
    const platform::Path lock_path = *manual_diagnostics_lock_path();
    // The lock is handed back in a shared_ptr because it has to outlive the callable that took it;
    // it stays held until release() below.
    auto holder = std::make_unique<pyrrox::testing::HeldLock>([&] {
        auto lock = lock_manual_diagnostics_transaction(lock_path);
        EXPECT_TRUE(lock) << lock.error();
        return std::make_shared<Result<platform::FileLock>>(std::move(lock));
    });
    FakeTime busy;
    EXPECT_FALSE(lock_manual_diagnostics_transaction(lock_path, busy));
    EXPECT_EQ(busy.sleeps().size(), 200u);
    holder->release();
    FakeTime free;
    EXPECT_TRUE(lock_manual_diagnostics_transaction(lock_path, free));
    EXPECT_TRUE(free.sleeps().empty());
}

TEST_F(SessionStoreTest, ALockFileThatCannotBeOpenedIsWordedWithItsPath) {
    const platform::Path folder_in_the_way = machine.root() / "busy";
    // A folder stands at the lock file's path, so the open itself fails, which is a different case
    // from a file that opens but is held.
    ASSERT_TRUE(platform::create_directories(folder_in_the_way / ".manual-diagnostics.lock"));
    auto refused = lock_manual_diagnostics_transaction(folder_in_the_way / ".manual-diagnostics.lock");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("open manual diagnostics transaction lock failed (" +
                                            (folder_in_the_way / ".manual-diagnostics.lock").string() + "): "))
        << refused.error();
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
