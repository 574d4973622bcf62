#include "services/diagnostics/one_click/collection_budget.h"

namespace pyrrox::one_click {

bool collection_budget_exhausted(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                                 const Clock& clock) {
    const auto now = clock.steady_now();
    const std::chrono::nanoseconds elapsed = now > start ? now - start : std::chrono::nanoseconds{0};
    return elapsed >= budget;
}

}  // namespace pyrrox::one_click
