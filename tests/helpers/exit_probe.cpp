// Returns from main while a detached thread keeps asking the process's clock
// and sleeper, as the runtime host's detached observers may while it ends:
// the exit must be the plain 0 of main, never an abort on the way out.
#include <atomic>

#include "foundation/clock.h"
#include "foundation/thread.h"

namespace {
std::atomic<bool> running{false};  // trivially destroyed: the thread may set it during the exit
}  // namespace

int main() {
    auto started = pyrrox::start_detached_thread("exit-probe-reader", [] {
        for (;;) {
            (void)pyrrox::system_clock().steady_now();
            (void)pyrrox::real_sleeper().sleep_for(std::chrono::nanoseconds::zero());
            running.store(true);
        }
    });
    if (!started) return 2;
    while (!running.load()) {
    }
    return 0;
}
