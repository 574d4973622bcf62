#include "services/diagnostics/one_click/collection_budget.h"

namespace pyrrox::one_click {

std::chrono::seconds diagnostic_budget_seconds(std::uint64_t timeout_seconds) {
    constexpr std::uint64_t kShortest = 30;
    constexpr std::uint64_t kLongest = 180;
    const std::uint64_t clamped = timeout_seconds < kShortest ? kShortest : timeout_seconds > kLongest ? kLongest : timeout_seconds;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(clamped));
}

bool collection_budget_exhausted(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                                 const Clock& clock) {
    const auto now = clock.steady_now();
    const std::chrono::nanoseconds elapsed = now > start ? now - start : std::chrono::nanoseconds{0};
    return elapsed >= budget;
}

std::uint64_t whole_ms_since(const Clock& clock, std::chrono::steady_clock::time_point from) {
    const auto now = clock.steady_now();
    if (now <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}

}  // namespace pyrrox::one_click
