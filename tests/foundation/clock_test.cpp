#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/fake_time.h"

namespace pyrrox {
namespace {

using namespace std::chrono_literals;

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
