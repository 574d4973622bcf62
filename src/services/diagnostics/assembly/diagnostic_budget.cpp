#include "services/diagnostics/assembly/diagnostic_budget.h"

#include <algorithm>

namespace pyrrox::diagnostic_assembly {
namespace {

std::chrono::nanoseconds saturating_minus(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
    return a > b ? a - b : std::chrono::nanoseconds::zero();
}

}  // namespace

std::chrono::nanoseconds remaining_diagnostic_budget(std::chrono::steady_clock::time_point start,
                                                     std::chrono::nanoseconds budget,
                                                     std::chrono::nanoseconds excluded, const Clock& clock) {
    const auto now = clock.steady_now();
    const auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                                     : std::chrono::nanoseconds::zero();
    const auto counted = saturating_minus(elapsed, std::max(excluded, std::chrono::nanoseconds::zero()));
    return saturating_minus(budget, counted);
}

}  // namespace pyrrox::diagnostic_assembly
