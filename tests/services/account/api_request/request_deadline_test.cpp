// The request's 12-second budget on the fake clock: where it ends to the
// nanosecond, the bounded wait for the shared state's lock, and a stage task's
// start, in-task check and await with its four outcomes.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "services/account/api_request/request_context.h"
#include "services/account/api_request/request_deadline.h"
#include "services/account/api_request/request_stages.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/held_lock.h"
#include "support/temp_machine.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;

// A guarded value's lock held by another thread.
template <class T>
class GuardedValueHolder : public testing::HeldLock {
public:
    explicit GuardedValueHolder(GuardedValue<T>& value) : HeldLock([&value] { return value.lock(); }) {}
};

// A gate a task waits at until the test opens it.
class TaskGate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(RequestDeadline, NoTimeIsLeftFromExactly12Seconds) {
    testing::FakeTime time;
    const auto deadline = RequestDeadline::starting_now(time, time);
    EXPECT_EQ(deadline.deadline() - deadline.start(), 12s);
    EXPECT_EQ(deadline.remaining(), 12s);

    time.advance(12s - 1ns);
    EXPECT_EQ(deadline.remaining(), 1ns);
    EXPECT_TRUE(deadline.check(kRuntimeHealthStage));

    time.advance(1ns);
    EXPECT_TRUE(deadline.expired());
    auto none_left = deadline.check(kRuntimeHealthStage);
    ASSERT_FALSE(none_left);
    EXPECT_EQ(none_left.error(), "native-request-deadline: runtime health check exceeded 12000ms total deadline");
    time.advance(1h);
    EXPECT_EQ(deadline.remaining(), 0ns);

    // A start the clock has not reached yet counts as no time spent.
    const RequestDeadline ahead(time.steady_now() + 5s, time, time);
    EXPECT_EQ(ahead.elapsed(), 0ns);
    EXPECT_EQ(ahead.remaining(), 12s);
}

TEST(LockWithinRequestDeadline, TakesAFreedLockFailsByNameAtTheDeadlineAndOnABrokenOne) {
    runtime_state::SharedState shared;
    {
        testing::FakeTime time;
        const auto deadline = RequestDeadline::starting_now(time, time);
        GuardedValueHolder holder(shared);
        time.on_sleep = [&](auto) {
            if (time.elapsed() >= 20ms) holder.release();
        };
        auto taken = lock_within_request_deadline(shared, deadline, kSharedStateHealthLock);
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(time.elapsed(), 20ms);
        for (auto s : time.sleeps()) EXPECT_EQ(s, 5ms);
    }
    {
        testing::FakeTime time;
        const auto deadline = RequestDeadline::starting_now(time, time);
        time.advance(11s + 998ms);
        GuardedValueHolder holder(shared);
        auto held = lock_within_request_deadline(shared, deadline, kSharedStateRequestLock);
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error(),
                  "native-request-deadline: shared state request preparation exceeded 12000ms total deadline");
        EXPECT_EQ(time.elapsed(), 12s);
        for (auto s : time.sleeps()) EXPECT_LE(s, 5ms);
    }
    try {
        auto access = shared.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    testing::FakeTime time;
    auto broken = lock_within_request_deadline(shared, RequestDeadline::starting_now(time, time), kSharedStateHealthLock);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "failed to lock shared state health update: mutex poisoned");
    EXPECT_TRUE(time.sleeps().empty());
}

// The shared state held past the deadline fails the request context by the
// lock's name, not the stage's.
TEST(LockWithinRequestDeadline, TheRequestContextFailsByTheLocksName) {
    testing::FakeTime time;
    runtime_state::SharedState shared;
    session_store::SessionState session;
    const auto deadline = RequestDeadline::starting_now(time, time);
    GuardedValueHolder holder(shared);
    auto context = build_request_context(deadline, shared, session, {});
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(),
              "native-request-deadline: shared state request preparation exceeded 12000ms total deadline");
    EXPECT_EQ(time.elapsed(), 12s);
}

TEST(StageTask, StartsUntil11999MsAndNotAt12000) {
    testing::FakeTime time;
    WorkerPool pool(blocking_pool_policy());
    const auto deadline = RequestDeadline::starting_now(time, time);
    std::atomic<int> ran{0};
    auto count_run = [&]() -> Result<int> { return ++ran; };

    time.advance(11s + 999ms);
    auto started = start_stage_task<int>(pool, deadline, kRequestContextStage, count_run);
    ASSERT_TRUE(started) << started.error();
    while (!started->ended()) std::this_thread::yield();
    EXPECT_EQ(stage_result(started->await_until_deadline(deadline), kRequestContextStage).value(), 1);

    time.advance(1ms);
    auto late = start_stage_task<int>(pool, deadline, kRequestContextStage, count_run);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "native-request-deadline: request context preparation exceeded 12000ms total deadline");
    auto health = check_runtime_health_stage(pool, deadline, std::make_shared<kernel_process::KernelProcessState>(),
                                             std::make_shared<runtime_state::SharedState>());
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error(), "native-request-deadline: runtime health check exceeded 12000ms total deadline");
    auto context = prepare_request_context(pool, deadline, std::make_shared<runtime_state::SharedState>(),
                                           std::make_shared<session_store::SessionState>(), {});
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), "native-request-deadline: request context preparation exceeded 12000ms total deadline");
    EXPECT_EQ(ran.load(), 1);
}

// A task that waited in the pool's queue past the deadline fails its own
// first check and does nothing else.
TEST(StageTask, TimeSpentQueuedCounts) {
    testing::FakeTime time;
    PoolPolicy one_worker = blocking_pool_policy();
    one_worker.busy_limit = 1;
    one_worker.max_threads = 1;
    WorkerPool pool(one_worker);
    TaskGate busy_gate;
    auto busy = pool.spawn([&] { busy_gate.wait(); });

    const auto deadline = RequestDeadline::starting_now(time, time);
    time.advance(11s + 999ms);
    auto queued = start_stage_task<settings::SettingsSnapshotLoad>(
        pool, deadline, kSettingsSnapshotStage, [deadline] { return run_settings_snapshot_stage(deadline); });
    ASSERT_TRUE(queued) << queued.error();
    time.advance(1ms);
    busy_gate.open();
    ASSERT_TRUE(busy.join());
    while (!queued->ended()) std::this_thread::yield();
    auto outcome = queued->await_until_deadline(deadline);
    EXPECT_EQ(outcome.kind, StageOutcome<settings::SettingsSnapshotLoad>::Kind::Failed);
    EXPECT_EQ(outcome.failure.message, "native-request-deadline: settings snapshot load exceeded 12000ms total deadline");
}

TEST(StageTask, AwaitGivesTheValueTheFailureOrHowTheTaskEnded) {
    WorkerPool pool(blocking_pool_policy());
    const auto deadline = RequestDeadline::starting_now();
    using Kind = StageOutcome<int>::Kind;

    auto value = start_stage_task<int>(pool, deadline, kSettingsSnapshotStage, [] { return Result<int>(42); });
    auto got = value->await_until_deadline(deadline);
    EXPECT_EQ(got.kind, Kind::Value);
    EXPECT_EQ(got.value, 42);

    auto failing = start_stage_task<int>(pool, deadline, kSettingsSnapshotStage,
                                         [] { return Result<int>(fail("settings snapshot load deadline exceeded")); });
    auto failed = stage_result(failing->await_until_deadline(deadline), kSettingsSnapshotStage);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "settings snapshot load deadline exceeded");

    auto panicking = start_stage_task<int>(pool, deadline, kRuntimeHealthStage, []() -> Result<int> {
        throw std::runtime_error("probe broke");
    });
    auto ended = panicking->await_until_deadline(deadline);
    EXPECT_EQ(ended.kind, Kind::EndedWithoutValue);
    EXPECT_NE(ended.failure.message.find("panicked with message"), std::string::npos) << ended.failure.message;
    auto text = stage_result(ended, kRuntimeHealthStage);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().rfind("native-request-preflight: runtime health check task failed: task ", 0), 0u)
        << text.error();
    EXPECT_NE(text.error().find("probe broke"), std::string::npos) << text.error();
}

// A task still running at the deadline: the await ends exactly then with the
// deadline text; the task runs on to its end, its value dropped.
TEST(StageTask, TheDeadlineEndsTheAwaitAndTheTaskRunsOn) {
    testing::FakeTime time;
    WorkerPool pool(blocking_pool_policy());
    const auto deadline = RequestDeadline::starting_now(time, time);
    TaskGate gate;
    std::atomic<bool> finished{false};
    auto slow = start_stage_task<int>(pool, deadline, kSecurityPostureStage, [&]() -> Result<int> {
        gate.wait();
        finished = true;
        return 7;
    });
    ASSERT_TRUE(slow);
    time.advance(3s);
    auto outcome = slow->await_until_deadline(deadline);
    EXPECT_EQ(outcome.kind, StageOutcome<int>::Kind::Deadline);
    EXPECT_EQ(time.elapsed(), 12s);
    for (auto s : time.sleeps()) EXPECT_LE(s, kStageAwaitSlice);
    auto text = stage_result(outcome, kSecurityPostureStage);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "native-request-deadline: security posture validation exceeded 12000ms total deadline");

    EXPECT_FALSE(finished.load());
    gate.open();
    auto probe = pool.spawn([] { return 0; });  // the pool still serves others
    ASSERT_TRUE(probe.join());
    while (!finished.load()) std::this_thread::yield();
}

// The stage checks the deadline, then the posture of the installation it is
// given: the built one passes, a folder without the resource files blocks.
TEST(SecurityPostureStage, ChecksTheDeadlineThenThePosture) {
    testing::FakeTime time;
    const auto deadline = RequestDeadline::starting_now(time, time);
    auto built = run_security_posture_stage(deadline, platform::Path(testing::build_dir()));
    EXPECT_TRUE(built) << built.error();
    testing::TempDir empty;
    auto blocked = run_security_posture_stage(deadline, empty.path());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Security posture blocked sensitive operation");
    time.advance(12s);
    auto late = run_security_posture_stage(deadline, std::nullopt);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "native-request-deadline: security posture validation exceeded 12000ms total deadline");
}

}  // namespace
}  // namespace pyrrox::api_request
