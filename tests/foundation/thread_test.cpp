#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "foundation/clock.h"
#include "foundation/panic.h"

namespace pyrrox {
namespace {

using namespace std::chrono_literals;

TEST(NamedThread, AStopRequestAtOnceWakesAThreadSleepingAnHour) {
    std::atomic<bool> slept_fully{true};
    const auto started = std::chrono::steady_clock::now();
    NamedThread thread("pyrrox-test-sleeper",
                       [&](std::stop_token stop) { slept_fully = real_sleeper().sleep_for(1h, stop); });
    EXPECT_TRUE(thread.request_stop());
    EXPECT_EQ(thread.join(), NamedThread::Outcome::Stopped);
    EXPECT_FALSE(slept_fully);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Dropping a running thread stops it too, rather than waiting out its hour.
    const auto dropped_at = std::chrono::steady_clock::now();
    {
        NamedThread dropped("pyrrox-test-sleeper", [](std::stop_token stop) { real_sleeper().sleep_for(1h, stop); });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 5s);
}

TEST(NamedThread, JoinTellsHowTheBodyEnded) {
    panic::Hook previous = panic::take_hook();
    panic::set_hook([](const panic::PanicInfo&) {});  // keep the expected panic out of the test's output
    NamedThread finished("pyrrox-test-finished", [] {});
    NamedThread panicked("pyrrox-test-panicked", [] { throw std::runtime_error("boom"); });
    // A body without a token cannot be woken, but a stop requested before it
    // returns still shows in the outcome.
    std::atomic<bool> go{false};
    NamedThread stopped("pyrrox-test-stopped", [&] {
        while (!go) std::this_thread::yield();
    });
    stopped.request_stop();
    go = true;
    EXPECT_EQ(finished.join(), NamedThread::Outcome::Finished);
    EXPECT_EQ(panicked.join(), NamedThread::Outcome::Panicked);
    EXPECT_EQ(stopped.join(), NamedThread::Outcome::Stopped);
    panic::set_hook(std::move(previous));
}

}  // namespace
}  // namespace pyrrox
