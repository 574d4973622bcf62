#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "foundation/clock.h"
#include "foundation/panic.h"
#include "platform/fatal_signals.h"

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

// Every thread of the wrapper has its alternate signal stack while it runs and
// gives it back when it ends, whether it was joined, dropped or detached.
TEST(NamedThread, AThreadHoldsItsAlternateStackOnlyWhileItRuns) {
    platform::ensure_alternate_signal_stack();  // this thread's own, kept for the whole test
    const std::size_t before = platform::alternate_signal_stacks_held();
    std::atomic<std::size_t> inside{0};
    NamedThread joined("pyrrox-test-stack", [&] { inside = platform::alternate_signal_stacks_held(); });
    EXPECT_EQ(joined.join(), NamedThread::Outcome::Finished);
    EXPECT_EQ(inside.load(), before + 1);
    EXPECT_EQ(platform::alternate_signal_stacks_held(), before);

    for (int i = 0; i < 100; ++i) {
        NamedThread dropped("pyrrox-test-stack", [] {});
    }
    EXPECT_EQ(platform::alternate_signal_stacks_held(), before);

    std::atomic<bool> detached_ended{false};
    ASSERT_TRUE(start_detached_thread("pyrrox-test-stack", [&] {
        struct Mark {
            std::atomic<bool>& ended;
            ~Mark() { ended = true; }
        } mark{detached_ended};
    }));
    while (!detached_ended) std::this_thread::yield();
    // The stack goes back as the detached thread ends, just after its body.
    for (int i = 0; i < 10000 && platform::alternate_signal_stacks_held() != before; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(platform::alternate_signal_stacks_held(), before);
}

}  // namespace
}  // namespace pyrrox
