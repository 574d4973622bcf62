// The snapshots a run takes before it changes anything and after it has put
// the pre-diagnostic state back: each piece of evidence on a thread of its
// own, all joined before the phase returns, every slot with a value (the
// collector's, a skip record, or the slot's panic form).
#pragma once

#include <chrono>

#include "foundation/json/value.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/phase_collectors.h"

namespace pyrrox::one_click {

struct BeforeSnapshots {
    json::Value runtime;     // beforeRuntime
    json::Value system;      // systemSnapshotBefore
    json::Value public_ip;   // publicIpBefore
    json::Value public_ipv6; // publicIpv6Before
    json::Value traffic;     // trafficBefore
    json::Value dns;         // dnsDebugBefore
    json::Value proxy;       // proxyDiagnosticsBefore
};

struct FinalSnapshots {
    json::Value runtime;      // finalRuntime
    json::Value system;       // systemSnapshotFinal
    json::Value public_ip;    // publicIpFinal
    json::Value public_ipv6;  // publicIpv6Final
    json::Value settings;     // settings
};

// No address probe while a session was active at the start; the IPv6 probe
// only when the baseline's IP strategies or egress want it; the proxy
// diagnostics only with budget left. Each address probe takes the budget left
// when its thread starts.
BeforeSnapshots collect_before_snapshots(const PhaseCollectors& collectors, std::chrono::steady_clock::time_point start,
                                         std::chrono::nanoseconds budget, const DiagnosticBaseline& baseline);

// The address probes only with budget left, the IPv6 one only when wanted;
// both get `remaining`, fixed by the run.
FinalSnapshots collect_final_snapshots(const PhaseCollectors& collectors, std::chrono::nanoseconds remaining,
                                       bool ipv6_probe_wanted, const DiagnosticBaseline& baseline);

}  // namespace pyrrox::one_click
