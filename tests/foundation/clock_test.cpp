#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/processes.h"

namespace pyrrox {
namespace {

using namespace std::chrono_literals;

// A process that ends while one of its detached threads still reads the clock
// and sleeps ends with main's code: the clock and the sleeper outlive the
// exit handlers. (A destroyed one aborted about one exit in twenty in an
// unoptimised build.)
TEST(ProcessClock, ADetachedThreadMayUseTheClockAndSleeperWhileTheProcessEnds) {
    for (int run = 0; run < 200; ++run) {
        const auto ended = testing::run_process(testing::helper_executable("exit_probe"), {}, {});
        ASSERT_EQ(ended.exit_code, 0) << "run " << run << ": " << ended.err;
    }
}

TEST(RealSleeper, AStopRequestWakesAnHourLongSleepAtOnce) {
    // On the heap: g++ -Og takes the stack object's constructor, which hands
    // the object to its own member, for a read of uninitialised memory.
    const auto stop = std::make_unique<std::stop_source>();
    const auto started = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop->request_stop();
    });
    const bool slept_fully = real_sleeper().sleep_for(1h, stop->get_token());
    stopper.join();
    EXPECT_FALSE(slept_fully);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(real_sleeper().sleep_for(1ms));
}

TEST(FakeTime, SleepsAdvanceBothClocksExactly) {
    testing::FakeTime time;
    const auto steady = time.steady_now();
    const auto wall = time.wall_now();
    EXPECT_TRUE(time.sleep_for(20s));
    EXPECT_EQ(time.steady_now() - steady, 20s);
    EXPECT_EQ(time.wall_now() - wall, 20s);
    EXPECT_EQ(time_left(time, steady + 25s), 5s);
    EXPECT_EQ(time_left(time, steady + 5s), 0s);
}

}  // namespace
}  // namespace pyrrox
