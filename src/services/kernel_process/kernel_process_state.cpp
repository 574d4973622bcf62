#include "services/kernel_process/kernel_process_state.h"

#include "foundation/timestamp.h"
#include "platform/sockets.h"

namespace pyrrox::kernel_process {

Result<runtime_state::ProxyHealth> read_kernel_process_state(KernelProcessState& state, const Clock& clock) {
    runtime_state::ProxyHealth health;
    {
        auto slot = state.lock();
        if (!slot) return fail("failed to lock sing-box process state");
        health.process_running = false;  // no kernel child in this build
    }
    auto answers = [](std::uint16_t port) {
        return platform::tcp_connect_probe({"127.0.0.1", port, false}, kPortProbeTimeout).ok();
    };
    const bool socks = answers(health.socks_port);
    const bool http = answers(health.http_port);
    health.ports_ready = socks && http;
    health.last_check_at = timestamp::format_record_time(clock.wall_now());
    return health;
}

}  // namespace pyrrox::kernel_process
