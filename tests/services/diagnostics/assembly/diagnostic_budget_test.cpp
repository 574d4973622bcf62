#include "services/diagnostics/assembly/diagnostic_budget.h"

#include <gtest/gtest.h>

#include "support/fake_time.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;

TEST(DiagnosticBudget, RemainingSaturatesAtEveryStep) {
    const struct {
        std::chrono::nanoseconds start_offset;  // the start relative to now
        std::chrono::nanoseconds budget;
        std::chrono::nanoseconds excluded;
        std::chrono::nanoseconds remaining;
    } cases[] = {
        {-3s, 10s, 0s, 7s},
        {2s, 10s, 0s, 10s},                        // a start in the future: nothing has elapsed
        {-3s, 10s, 5s, 10s},                       // an exclusion above the elapsed time
        {-3s, 10s, 1s, 8s},
        {-12s, 10s, 0s, 0s},                       // an overrun
        {-1500ms, 2s, 0s, 500ms},
        {-std::chrono::nanoseconds{1'999'999'999}, 2s, 0s, 1ns},  // borrow between seconds and nanoseconds
        {0s, 0s, 0s, 0s},
    };
    for (const auto& c : cases) {
        testing::FakeTime time;
        time.advance(1h);
        const auto start = time.steady_now() + c.start_offset;
        EXPECT_EQ(remaining_diagnostic_budget(start, c.budget, c.excluded, time), c.remaining)
            << c.start_offset.count() << " " << c.budget.count() << " " << c.excluded.count();
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
