#include "foundation/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/one_answer.h"

namespace pyrrox {
namespace {

using namespace std::chrono_literals;

// Holds the jobs that wait on it until the test lets them go.
class PoolGate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_for_waiters(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

PoolPolicy small_pool(std::size_t busy, std::size_t max, std::chrono::milliseconds keep_alive = 10s) {
    return PoolPolicy{"pyrrox-test-pool", busy, max, 0, keep_alive};
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

class QuietPanics : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = panic::take_hook();
        panic::set_hook([this](const panic::PanicInfo& info) {
            std::lock_guard lock(mutex_);
            seen_.push_back(info.message.value_or(""));
        });
    }
    void TearDown() override { panic::set_hook(std::move(previous_)); }
    std::vector<std::string> panics() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    panic::Hook previous_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

using WorkerPoolTest = QuietPanics;

TEST_F(WorkerPoolTest, AJobEndsInItsValueAPanicOrACancellation) {
    WorkerPool pool(small_pool(1, 1));
    EXPECT_EQ(pool.spawn([] { return 42; }).join().value(), 42);

    auto panicked = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
    auto outcome = panicked.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.code(), kTaskPanicked);
    EXPECT_EQ(outcome.error(), "task " + std::to_string(panicked.id()) + " panicked with message \"boom\"");
    EXPECT_EQ(panics(), std::vector<std::string>{"boom"});  // the hook saw it, as any panic

    // One worker, held: the next job waits in the queue and can be cancelled there.
    PoolGate gate;
    auto running = pool.spawn([&] { gate.wait(); });
    ASSERT_TRUE(gate.wait_for_waiters(1));
    bool ran = false;
    auto queued = pool.spawn([&] { ran = true; });
    EXPECT_FALSE(running.cancel());  // already running
    EXPECT_TRUE(queued.cancel());
    EXPECT_FALSE(queued.cancel());
    gate.open();
    EXPECT_TRUE(running.join());
    auto cancelled = queued.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.code(), ErrorCode(Errc::cancelled));
    EXPECT_EQ(cancelled.error(), "task " + std::to_string(queued.id()) + " was cancelled");
    EXPECT_TRUE(pool.spawn([] {}).join());  // the worker goes on
    EXPECT_FALSE(ran);
}

TEST_F(WorkerPoolTest, AHandleIsAwaitedUntilAnInstantOrAbandoned) {
    WorkerPool pool(small_pool(2, 2));
    PoolGate gate;
    auto job = pool.spawn([&] {
        gate.wait();
        return std::string("late");
    });
    EXPECT_FALSE(job.join_until(std::chrono::steady_clock::now() + 20ms).has_value());
    gate.open();
    auto outcome = job.join_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->value(), "late");

    // An abandoned job still runs to its end; only its value is dropped.
    std::atomic<bool> finished{false};
    PoolGate second;
    auto abandoned = pool.spawn([&] {
        second.wait();
        finished = true;
        return 1;
    });
    abandoned.abandon();
    second.open();
    EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST_F(WorkerPoolTest, ThreadsStartOnDemandUpToTheCapAndEndWhenIdle) {
    WorkerPool pool(small_pool(3, 3, 50ms));
    EXPECT_EQ(pool.threads(), 0u);
    PoolGate gate;
    std::vector<JoinHandle<void>> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back(pool.spawn([&] { gate.wait(); }));
    ASSERT_TRUE(gate.wait_for_waiters(3));
    EXPECT_EQ(pool.threads(), 3u);  // the other two wait for a thread
    gate.open();
    for (auto& job : jobs) EXPECT_TRUE(job.join());
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
    EXPECT_EQ(pool.spawn([] { return 7; }).join().value(), 7);  // and start again
}

TEST_F(WorkerPoolTest, AWorkerWaitingForAnotherJobDoesNotStarveIt) {
    // One busy worker at a time: a job that waits for a job of its own pool
    // would wait forever if the waiting worker still counted as busy.
    WorkerPool pool(small_pool(1, 4));
    auto outer = pool.spawn([&pool] {
        auto inner = pool.spawn([&pool] { return pool.spawn([] { return 3; }).join().value() + 2; });
        return inner.join().value() * 10;
    });
    auto outcome = outer.join_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->value(), 50);
}

TEST_F(WorkerPoolTest, AnEndingPoolCancelsWhatIsQueuedAndWaitsForWhatRuns) {
    auto pool = std::make_unique<WorkerPool>(small_pool(1, 1));
    PoolGate gate;
    std::atomic<bool> ran_to_end{false};
    auto running = pool->spawn([&] {
        gate.wait();
        ran_to_end = true;
    });
    ASSERT_TRUE(gate.wait_for_waiters(1));
    auto queued = pool->spawn([] { return 1; });
    std::thread ending([&] { pool.reset(); });
    auto cancelled = queued.join_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->code(), ErrorCode(Errc::cancelled));
    EXPECT_FALSE(ran_to_end);
    gate.open();
    ending.join();
    EXPECT_TRUE(ran_to_end);
    EXPECT_TRUE(running.join());
}

TEST(OneAnswerChannel, CarriesOneAnswerThatMayArriveAfterTheFirstWait) {
    auto [sender, receiver] = one_answer_channel<std::string>();
    EXPECT_FALSE(receiver.receive_until(std::chrono::steady_clock::now() + 10ms).has_value());
    std::thread late([sender = std::move(sender)]() mutable {
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(sender.send("answer"));
        EXPECT_FALSE(sender.send("second"));  // one answer only
    });
    EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10s).value_or(""), "answer");
    late.join();
    EXPECT_FALSE(receiver.try_receive().has_value());  // taken

    // A receiver that went away drops the answer; a sender that went away ends the wait.
    auto [orphan_sender, gone] = one_answer_channel<int>();
    { auto dropped = std::move(gone); }
    EXPECT_FALSE(orphan_sender.send(1));
    auto [silent, waiting] = one_answer_channel<int>();
    std::thread quiet([silent = std::move(silent)]() mutable { std::this_thread::sleep_for(10ms); });
    quiet.join();
    EXPECT_FALSE(waiting.receive().has_value());
}

}  // namespace
}  // namespace pyrrox
