#include "services/cache_clear/startup/early_read.h"

namespace pyrrox::cache_clear_startup {

EarlyStateAnswer take_early_state_read(EarlyStateRead read, std::chrono::steady_clock::time_point deadline,
                                       const Clock& clock, Sleeper& sleeper) {
    if (read.answer) return std::move(*read.answer);
    if (!read.channel) return fail_code(kStartupReadTimeout);
    // The budget is counted on `clock`; each look also waits up to one poll
    // on the channel itself, so an answer is taken the moment it arrives.
    for (;;) {
        if (auto answer = read.channel->receive_until(std::chrono::steady_clock::now() + kEarlyReadPoll)) {
            return std::move(*answer);
        }
        if (clock.steady_now() >= deadline) return fail_code(kStartupReadTimeout);
        sleeper.sleep_for(kEarlyReadPoll);
    }
}

}  // namespace pyrrox::cache_clear_startup
