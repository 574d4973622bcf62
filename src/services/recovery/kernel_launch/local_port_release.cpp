/*
 * Polls the kernel's two local proxy ports until neither is held or the timeout passes, asking the
 * system's owner tables first and probing by connection only as a fallback.
 */
#include "services/recovery/kernel_launch/local_port_release.h"

#include <string>

#include "platform/sockets.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/port_owners.h"

namespace pyrrox::kernel_launch {
namespace {

bool accepts(std::uint16_t port) {
    return platform::tcp_connect_probe({"127.0.0.1", port, false}, kPortReleaseConnectTimeout).ok();
}

// Read from the owner tables when they can be read: a connect would reach
// whatever holds the port, another program too.
bool still_held(std::uint16_t socks, std::uint16_t http) {
    if (auto listening = kernel_process::loopback_listener_on({socks, http})) return *listening;
    // The second port is probed only if the first does not accept, so a fallback round can take up
    // to 600 ms.
    return accepts(socks) || accepts(http);
}

}  // namespace

Result<void> wait_local_ports_released(std::chrono::milliseconds timeout, const Clock& clock, Sleeper& sleeper) {
    using runtime_state::kKernelHttpPort;
    using runtime_state::kKernelSocksPort;
    const auto start = clock.steady_now();
    for (;;) {
        if (!still_held(kKernelSocksPort, kKernelHttpPort)) return {};
        // The deadline is checked after the ports, so even a zero timeout looks once. With 500 ms
        // and instant checks, looks fall at 0, 250 and 500 ms, and the third one fails.
        if (clock.steady_now() - start >= timeout) {
            return fail("timed out waiting for local ports " + std::to_string(kKernelSocksPort) + " and " +
                        std::to_string(kKernelHttpPort) + " to be released after " +
                        std::to_string(timeout.count()) + " ms");
        }
        sleeper.sleep_for(kPortReleasePause);
    }
}

}  // namespace pyrrox::kernel_launch
