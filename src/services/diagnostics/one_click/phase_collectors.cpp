/*
 * Binds each snapshot collector to the real system function behind it. Most are thin forwarding
 * lambdas, so a phase depends on PhaseCollectors alone and can be given other functions in their
 * place.
 */
#include "services/diagnostics/one_click/phase_collectors.h"

#include "services/diagnostics/assembly/public_egress_probe.h"
#include "services/diagnostics/assembly/takeover_wait.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "services/diagnostics/runtime_snapshot/dns_debug_snapshot.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/network/windows_native/native_snapshot.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"

namespace pyrrox::one_click {

PhaseCollectors live_phase_collectors(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                      std::function<json::Value()> settings) {
    PhaseCollectors collectors;
    // Holds both objects by reference, so shared and kernel must outlive the returned collectors
    // and every copy of them.
    collectors.runtime_snapshot = [&shared, &kernel](const std::string& label) {
        return runtime_snapshot::build_runtime_snapshot_json(shared, kernel, label);
    };
    collectors.native_snapshot = [](const std::string& label) {
        return windows_native::capture_native_system_snapshot(label);
    };
    // The limit is chosen by the phase at each call and passed through unchanged, as it is for the
    // proxy diagnostics and the takeover wait.
    collectors.public_egress = [](std::string_view label, bool via_local_proxy, bool ipv6_only,
                                  std::chrono::nanoseconds limit) {
        return diagnostic_assembly::probe_public_egress(label, via_local_proxy, ipv6_only, limit);
    };
    collectors.traffic = [] { return traffic_stats::read_traffic_snapshot_value(); };
    collectors.dns_debug = [] { return runtime_snapshot::build_dns_debug_snapshot_value(); };
    collectors.proxy_diagnostics = [](std::chrono::nanoseconds limit) {
        return proxy_diagnostics::run_budgeted_proxy_diagnostics(limit);
    };
    collectors.settings = std::move(settings);
    collectors.takeover_wait = [](const std::optional<std::string>& expected_tun_name, std::chrono::nanoseconds limit) {
        return diagnostic_assembly::run_system_takeover_wait(expected_tun_name, limit);
    };
    // start_thread and clock are left at their defaults, which select std::thread and the system
    // clock.
    return collectors;
}

}  // namespace pyrrox::one_click
