// The runtime state's locks: the byte lock against holders in other
// processes, the in-process mutex after a failed holder, and writers in two
// processes that never lose a revision.
#include "services/state/runtime_state_store/state_loader.h"

#include <stdexcept>
#include <thread>

#include "state_fixture.h"
#include "support/fake_time.h"
#include "support/processes.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A lock holder in another process, let go by creating its release file.
class Holder {
public:
    Holder(const testing::TempMachine& machine, const Path& scratch)
        : ready_(scratch / "held"), release_(scratch / "release") {
        thread_ = std::thread([this, env = machine.environment()] {
            result_ = testing::run_process(testing::helper_executable("state_probe"),
                                           {"hold", ready_.string(), release_.string()}, env);
        });
        if (!testing::wait_until([&] { return std::filesystem::exists(ready_); })) {
            let_go();
            throw std::runtime_error("the holder never took the lock: " + result_.out);
        }
    }
    ~Holder() { let_go(); }
    // Returns once the holder process has ended, and with it its lock.
    void let_go() {
        if (!thread_.joinable()) return;
        write_text(release_, "");
        thread_.join();
    }

private:
    Path ready_, release_;
    std::thread thread_;
    testing::ProcessResult result_;
};

class StateLock : public StateMachine {
protected:
    testing::TempDir scratch_;
};

TEST_F(StateLock, LoadTakesTheLockSoonAfterAHolderOfThreeSecondsLetsGo) {
    Holder holder(machine_, scratch_.path());
    testing::FakeTime time;
    time.on_sleep = [&](std::chrono::nanoseconds) {
        if (time.elapsed() >= 3s) holder.let_go();
    };
    auto state = load_runtime_state(time, time);
    ASSERT_TRUE(state) << state.error();
    EXPECT_GE(time.elapsed(), 3s);
    EXPECT_LE(time.elapsed(), 3s + 10ms);
    for (auto sleep : time.sleeps()) EXPECT_EQ(sleep, 10ms);
}

TEST_F(StateLock, HolderThatNeverLetsGoTimesOutAfterTenSeconds) {
    Holder holder(machine_, scratch_.path());
    testing::FakeTime time;
    auto state = load_runtime_state(time, time);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().rfind("runtime state lock timeout (" + paths().lock.string() + "): ", 0), 0u)
        << state.error();
    EXPECT_GE(time.elapsed(), 10s);
    EXPECT_LT(time.elapsed(), 10s + 10ms);
    // The attempt after the timeout found the mutex free: nothing stayed held in this process.
    holder.let_go();
    EXPECT_TRUE(load_runtime_state(time, time));
}

TEST_F(StateLock, LockFileThatCannotBeOpenedFails) {
    auto lock = lock_runtime_state(dir() / "missing" / ".runtime-state.lock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().rfind("open runtime state lock failed (" + (dir() / "missing").string(), 0), 0u)
        << lock.error();
}

TEST_F(StateLock, FailedHolderDoesNotBlockLaterOnes) {
    EXPECT_THROW((void)update_runtime_state([](LockedRuntimeState&) -> Result<void> { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    testing::FakeTime time;
    EXPECT_TRUE(load_runtime_state(time, time));
    EXPECT_EQ(time.elapsed(), 0ns);
}

TEST_F(StateLock, TwoProcessesStagingAtOnceLoseNoRevision) {
    auto run = [&] {
        return testing::run_process(testing::helper_executable("state_probe"), {"stage", "100"}, machine_.environment());
    };
    testing::ProcessResult first, second;
    std::thread other([&] { first = run(); });
    second = run();
    other.join();
    ASSERT_EQ(first.exit_code, 0) << first.out;
    ASSERT_EQ(second.exit_code, 0) << second.out;
    auto state = load_runtime_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->intent_revision, 200u);
    EXPECT_NE(state->failure_reason, "state_corrupt");
    EXPECT_FALSE(std::filesystem::exists(paths().snapshot));
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
