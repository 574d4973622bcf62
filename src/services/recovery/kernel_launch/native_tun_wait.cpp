/*
 * Repeats a read-back of the kernel's TUN until it succeeds, the kernel exits or the time budget
 * runs out. The kernel is checked on both sides of each attempt, and the latest read-back error is
 * kept so that a timeout can say what was still wrong.
 */
#include "services/recovery/kernel_launch/native_tun_wait.h"

#include <algorithm>

#include "services/kernel/kernel_process/port_wait.h"
#include "services/network/system_route_native_tun/tun_inbound_cidrs.h"

namespace pyrrox::kernel_launch {

namespace {

using namespace std::chrono_literals;
namespace tun = system_route_native_tun;

// Success while the kernel runs; its exit or the failed status query otherwise.
Result<void> kernel_still_running(platform::ChildProcess& child) {
    auto running = kernel_process::check_kernel_still_running(child);
    // Only an exit gets the added wording; a failed status query passes through unchanged.
    if (running || running.code() != kernel_process::kKernelExited) return running;
    return fail(kernel_process::kKernelExited, "sing-box exited during native TUN readiness: " + running.error());
}

Error timed_out(const std::string& last_error) {
    return fail(Errc::timeout, "kernel native TUN readiness timed out: " + last_error);
}

}  // namespace

Result<tun::NativeTunReadback> wait_for_kernel_native_tun(const json::Value& configuration,
                                                          std::chrono::nanoseconds budget,
                                                          platform::ChildProcess& child, const Clock& clock,
                                                          Sleeper& sleeper, const NativeTunReadbackAttempt& read_back) {
    // The CIDRs themselves are not used here. Reading them first makes an unusable configuration
    // fail at once instead of being retried until the budget is gone.
    if (auto cidrs = tun::read_tun_inbound_cidrs(configuration); !cidrs) return cidrs.failure();
    const auto started = clock.steady_now();
    auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.steady_now() - started); };
    std::string last_error(kNativeTunNotObserved);
    for (;;) {
        if (auto running = kernel_still_running(child); !running) return running.failure();
        if (elapsed() >= budget) return timed_out(last_error);
        // An empty function object selects the real read-back.
        auto readback = read_back ? read_back(configuration) : tun::read_back_native_tun(configuration);
        if (auto running = kernel_still_running(child); !running) return running.failure();
        if (readback) {
            if (elapsed() >= budget) {
                return fail(Errc::timeout, "kernel native TUN readiness completed after its deadline");
            }
            return readback;
        }
        last_error = readback.error();
        const auto remaining = budget - elapsed();
        if (remaining <= 0ns) return timed_out(last_error);
        // With 200 ms left the pause is 75 ms, with 40 ms left it is 40 ms, so the sleep asked for
        // never exceeds the budget.
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(remaining, kNativeTunReadbackPause));
    }
}

}  // namespace pyrrox::kernel_launch
