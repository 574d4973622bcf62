#include "services/kernel/kernel_process/tun_interface.h"

#include <string>

#include "foundation/perf/counters.h"
#include "platform/ip_helper.h"
#include "services/kernel/kernel_process/port_wait.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kernel_process {

Result<std::uint64_t> lookup_interface_luid_by_alias(std::string_view alias) {
    auto timer = perf::start_perf_timer(perf::CounterSlot::RouteInterfaceAliasLookup);
    std::u16string wide = utf16::from_utf8(alias);
    platform::net::NetLuid luid = 0;
    std::uint32_t status = platform::net::convert_interface_alias_to_luid(wide.c_str(), &luid);
    if (status == 0) {
        perf::record_perf_counter_success(timer);
        return luid;
    }
    perf::record_perf_counter_failure(timer);
    return fail("ConvertInterfaceAliasToLuidW failed for alias=" + std::string(alias) +
                    " status=" + std::to_string(status),
                static_cast<int>(status));
}

namespace {

Result<void> wait_for_named_interface(std::string_view alias, platform::ChildProcess* kernel, const Clock& clock,
                                      Sleeper& sleeper) {
    const auto started = clock.steady_now();
    for (;;) {
        if (kernel) {
            if (auto running = check_kernel_still_running(*kernel); !running) {
                if (running.code() != kKernelExited) return running;
                return fail(kKernelExited, "sing-box exited before its TUN interface was ready: " + running.error());
            }
        }
        if (lookup_interface_luid_by_alias(alias)) return success();
        if (clock.steady_now() - started >= kTunInterfaceWait) {
            return fail(Errc::timeout, "timed out waiting for TUN interface `" + std::string(alias) + "`");
        }
        sleeper.sleep_for(kTunInterfacePoll);
    }
}

}  // namespace

Result<void> wait_for_tun_interface(std::string_view alias, const Clock& clock, Sleeper& sleeper) {
    return wait_for_named_interface(alias, nullptr, clock, sleeper);
}

Result<void> wait_for_tun_interface(std::string_view alias, platform::ChildProcess& kernel, const Clock& clock,
                                    Sleeper& sleeper) {
    return wait_for_named_interface(alias, &kernel, clock, sleeper);
}

}  // namespace pyrrox::kernel_process
