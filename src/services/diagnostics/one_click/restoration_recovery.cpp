#include "services/diagnostics/one_click/restoration_recovery.h"

#include <utility>

#include "services/diagnostics/one_click/collection_budget.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/state_waits.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::PersistedRuntimeState;

constexpr const char* kRecoveryStep = "recovery";
constexpr const char* kRecoveryLabel = "恢复诊断前网络状态";
constexpr std::uint32_t kRecoveryCurrent = 10;
constexpr const char* kNotRestored = "diagnostic runtime intent could not be restored";

bool intent_unchanged(const DiagnosticBaseline& baseline, const PersistedRuntimeState& state) {
    return state.active_node_id == baseline.active_node_id && state.desired_running == baseline.desired_running &&
           state.proxy_type == baseline.proxy_type && state.proxy_mode == baseline.proxy_mode &&
           state.kill_switch_enabled == baseline.kill_switch_enabled &&
           state.requested_ip_strategy == baseline.requested_ip_strategy &&
           state.settings_revision == baseline.settings_revision && state.intent_revision == baseline.intent_revision;
}

json::Value error_or_null(const Result<void>& call) { return call ? json::Value(nullptr) : json::Value(call.error()); }

}  // namespace

json::Value build_unowned_restoration_evidence(const DiagnosticBaseline& baseline,
                                               const Result<PersistedRuntimeState>& loaded) {
    json::Value evidence{{"selectedNodeIdBefore", json::or_null(baseline.active_node_id)},
                         {"intentRevisionBefore", baseline.intent_revision},
                         {"diagnosticOwnedIntentRevision", nullptr}};
    if (!loaded) {
        evidence["status"] = "restore-failed";
        evidence["error"] = loaded.error();
        evidence["selectedNodeIdAfter"] = nullptr;
        evidence["selectionUnchanged"] = false;
        evidence["intentRevisionAfter"] = nullptr;
        return evidence;
    }
    const PersistedRuntimeState& state = *loaded;
    evidence["status"] = intent_unchanged(baseline, state) ? "unchanged" : "concurrent-change";
    evidence["selectedNodeIdAfter"] = json::or_null(state.active_node_id);
    evidence["selectionUnchanged"] = state.active_node_id == baseline.active_node_id;
    evidence["desiredRunningBefore"] = baseline.desired_running;
    evidence["desiredRunningAfter"] = state.desired_running;
    evidence["sessionActiveBefore"] = baseline.session_active;
    evidence["sessionActiveAfter"] = state.session_active;
    evidence["intentRevisionAfter"] = state.intent_revision;
    return evidence;
}

json::Value build_network_recovery_record(const RecoveryCalls& calls) {
    json::Value record{{"restoredIntentRevision", calls.restored_revision},
                       {"hostStartError", calls.host_start_error},
                       {"refreshBeforeWaitError", calls.refresh_before_wait_error},
                       {"refreshAfterWaitError", calls.refresh_after_wait_error},
                       {"waitTrace", calls.wait_trace}};
    if (calls.wait_failure) {
        record["status"] = "restore-failed";
        record["error"] = *calls.wait_failure;
    } else {
        const bool clean = calls.host_start_error.is_null() && calls.refresh_before_wait_error.is_null() &&
                           calls.refresh_after_wait_error.is_null();
        record["status"] = clean ? "restored" : "restored-with-observability-warning";
    }
    return record;
}

json::Value build_unrestored_recovery_record(const json::Value& revocation_evidence) {
    const json::Value status = json::member_or_null(revocation_evidence, "status");
    const json::Value error = json::member_or_null(revocation_evidence, "error");
    return json::Value{{"status", status.is_string() ? status : json::Value("restore-failed")},
                       {"error", error.is_string() ? error : json::Value(kNotRestored)}};
}

void link_restoration_and_recovery(json::Value& restoration, json::Value& network_recovery) {
    network_recovery["selectionRestoration"] = restoration;
    if (restoration.is_object()) restoration["networkRecovery"] = network_recovery;
}

std::optional<diagnostic_model::DiagnosticReport> run_restoration_and_recovery(DiagnosticRunState& run,
                                                                               OneClickHost& host,
                                                                               const RunPhaseServices& phase,
                                                                               const ShortReportFiles& files) {
    const Clock& clock = host.clock();
    std::optional<IntentRevocation> revoked;
    if (run.owned_intent_revision) revoked = give_back_temporary_intent(run, phase.revocation);
    std::optional<std::uint64_t> restored_revision;
    if (revoked) {
        restored_revision = revoked->restored_revision;
        run.restoration = std::move(revoked->evidence);
    } else {
        run.restoration = build_unowned_restoration_evidence(run.baseline, load_runtime_state_with(phase.waits));
    }
    if (run.temporary_connection_used) run.disconnect_command_ms = whole_ms_since(clock, run.recovery_started);
    run.observations["restoration"] = run.restoration;
    if (auto handoff = pass_handoff_checkpoint(run, host, files, "restoration")) return handoff;

    if (run.temporary_connection_used) {
        emit_diagnostic_progress(host, kRecoveryStep, kRecoveryLabel, "running", kRecoveryCurrent, std::nullopt);
        if (restored_revision) {
            RecoveryCalls calls;
            calls.restored_revision = *restored_revision;
            calls.host_start_error = error_or_null(host.ensure_runtime_host_running());
            calls.refresh_before_wait_error = error_or_null(host.refresh_runtime_view());
            const auto waited_from = clock.steady_now();
            StateWaitOutcome waited = wait_for_diagnostic_off(*restored_revision, phase.waits);
            run.wait_for_off_ms = whole_ms_since(clock, waited_from);
            run.wait_for_off_trace = waited.trace;
            calls.wait_trace = std::move(waited.trace);
            if (waited.failed) calls.wait_failure = wait_failure_message(calls.wait_trace, kRuntimeStopTimedOut);
            calls.refresh_after_wait_error = error_or_null(host.refresh_runtime_view());
            run.network_recovery = build_network_recovery_record(calls);
            if (calls.wait_failure) {
                emit_diagnostic_progress(host, kRecoveryStep, kRecoveryLabel, "failed", kRecoveryCurrent,
                                         *calls.wait_failure);
            } else {
                emit_diagnostic_progress(host, kRecoveryStep, kRecoveryLabel, "done", kRecoveryCurrent,
                                         std::string(kMsgTemporaryConnectionCleared));
            }
        } else {
            run.network_recovery = build_unrestored_recovery_record(run.restoration);
            emit_diagnostic_progress(host, kRecoveryStep, kRecoveryLabel, "failed", kRecoveryCurrent,
                                     run.network_recovery["error"].get<std::string>());
        }
    }

    link_restoration_and_recovery(run.restoration, run.network_recovery);
    run.observations["after-recovery"] = run.network_recovery;
    return pass_handoff_checkpoint(run, host, files, "after-recovery");
}

}  // namespace pyrrox::one_click
