// The run's collection through the connection once the probes are done: the
// steps "public-ip-after" and "traffic" announced (warned when the budget is
// spent), the after-connect phase, "public-ip-after" closed with what its
// exit probes did (budget left) on the budget left, the takeover wait's
// record (or why none ran), one traffic reading, the system snapshot after
// and its residue, the recovery's start, and the observation and checkpoint
// "before-recovery". Nothing here is left out for a spent budget beyond what
// the phase decides itself.
#pragma once

#include <optional>
#include <string_view>

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/after_connect_snapshots.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_state.h"

namespace pyrrox::one_click {

// The takeover wait's last snapshot when it is an object, else the phase's
// own system snapshot.
json::Value system_snapshot_after(const json::Value& takeover_wait, const json::Value& phase_system);

// What the exit probes after connecting did, as the step "public-ip-after"
// ends: "done" when one of them had an address; else "warn", marked skipped
// when none of them asked anything (each was limited before sending: no
// budget, another program on the local proxy's port, no echo service in
// this build, the IPv6 probe not wanted).
struct ExitProbesOutcome {
    std::string_view status;
    bool skipped;
};
ExitProbesOutcome exit_probes_outcome(const AfterConnectSnapshots& after);

// The handoff report when the checkpoint hands off, else nothing.
std::optional<diagnostic_model::DiagnosticReport> run_after_connect_collection(DiagnosticRunState& run,
                                                                               OneClickHost& host,
                                                                               const RunPhaseServices& phase,
                                                                               const ShortReportFiles& files);

}  // namespace pyrrox::one_click
