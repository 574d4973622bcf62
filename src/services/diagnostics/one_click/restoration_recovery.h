// Giving the runtime back after the collection: the restoration (the owned
// intent revoked, or, without one, the state compared with the baseline),
// and with a temporary connection the recovery of the network outside the
// collection budget: the host made sure of, the view refreshed before and
// after, the wait for Off at the restored revision. Its records link to each
// other; the observations "restoration" and "after-recovery" each precede
// their checkpoint. Nothing here fails: every failure is evidence.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_state.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// The restoration evidence of a run that owns no intent: "unchanged" when the
// loaded state keeps the baseline's node, running flag, type, mode, kill
// switch, requested IP strategy, settings and intent revisions (the session
// is reported, not compared), else "concurrent-change"; a failed load
// "restore-failed" with its text.
json::Value build_unowned_restoration_evidence(const DiagnosticBaseline& baseline,
                                               const Result<runtime_state::PersistedRuntimeState>& loaded);

// What the recovery calls reported, null where a call succeeded.
struct RecoveryCalls {
    std::uint64_t restored_revision = 0;
    json::Value host_start_error;
    json::Value refresh_before_wait_error;
    json::Value refresh_after_wait_error;
    json::Value wait_trace;
    std::optional<std::string> wait_failure;  // none: the wait matched
};
// "restored", "restored-with-observability-warning" or "restore-failed".
json::Value build_network_recovery_record(const RecoveryCalls& calls);
// A revocation that restored nothing: its evidence's `status` and `error`
// when they are text, else "restore-failed" and the fixed text.
json::Value build_unrestored_recovery_record(const json::Value& revocation_evidence);

// The recovery record gains `selectionRestoration`, then the restoration
// evidence gains `networkRecovery` (the record with its link).
void link_restoration_and_recovery(json::Value& restoration, json::Value& network_recovery);

// The handoff report when a checkpoint hands off, else nothing.
std::optional<diagnostic_model::DiagnosticReport> run_restoration_and_recovery(DiagnosticRunState& run,
                                                                               OneClickHost& host,
                                                                               const RunPhaseServices& phase,
                                                                               const ShortReportFiles& files);

}  // namespace pyrrox::one_click
