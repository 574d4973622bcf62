// What the snapshot phases collect, one function per collector, each giving
// one JSON value and never failing towards the phase. The run binds the real
// collectors (`live_phase_collectors`); tests pass doubles.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/one_click/phase_threads.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::one_click {

struct PhaseCollectors {
    std::function<json::Value(const std::string& label)> runtime_snapshot;
    std::function<json::Value(const std::string& label)> native_snapshot;
    std::function<json::Value(std::string_view label, bool via_local_proxy, bool ipv6_only,
                              std::chrono::nanoseconds limit)>
        public_egress;
    std::function<json::Value()> traffic;
    std::function<json::Value()> dns_debug;
    std::function<json::Value(std::chrono::nanoseconds limit)> proxy_diagnostics;
    std::function<json::Value()> settings;
    // Bounded by the smaller of the limit and 8 s.
    std::function<json::Value(const std::optional<std::string>& expected_tun_name, std::chrono::nanoseconds limit)>
        takeover_wait;
    PhaseThreadStart start_thread;  // empty: std::thread
    const Clock* clock = nullptr;   // empty: the system clock
};

// The collectors of the system: the labelled runtime snapshot of `shared`
// and `kernel`, the native system snapshot, the public egress probe, the
// traffic and DNS debug snapshots, the budgeted proxy diagnostics, the system
// takeover wait (capped at 8 s), and `settings`, the settings snapshot that
// the command layer reads.
PhaseCollectors live_phase_collectors(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                      std::function<json::Value()> settings);

}  // namespace pyrrox::one_click
