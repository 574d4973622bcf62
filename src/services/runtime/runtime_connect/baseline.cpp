#include "services/runtime/runtime_connect/baseline.h"

#include <chrono>

#include "foundation/perf/capture.h"
#include "foundation/timestamp.h"
#include "services/recovery/kernel_launch/kernel_health.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/runtime/runtime_connect/connect_support.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/ledger.h"
#include "services/recovery/startup_recovery_run/recovery_entry.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

namespace pyrrox::runtime_connect {
namespace {

using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using runtime_state::PersistedRuntimeState;
namespace trace = runtime_state_store;

constexpr std::string_view kRefreshCancelled = "runtime.refresh.cancelled";

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Orphaned kernels, routes and a stale TUN cannot be passed over; what the
// health, port and proxy steps report only sends the stage the full way.
bool is_fatal_finding(const StartupCleanupError& finding) {
    return finding.step >= StartupCleanupStep::OrphanProcessCleanup;
}

json::Value verification_value(const BaselineVerification& verification) {
    auto value = verification.to_value();
    return value ? std::move(value).value() : json::Value(nullptr);
}

}  // namespace

const BaselineOps& real_baseline_ops() {
    static const BaselineOps ops{
        .check_kernel_health =
            [](kernel_process::KernelProcessState& kernel, const std::optional<platform::Path>& dir) {
                return kernel_launch::check_kernel_health(kernel, dir);
            },
        .startup_cleanup =
            [](kernel_process::KernelProcessState& kernel, const std::optional<platform::Path>& dir) {
                return kernel_launch::startup_cleanup(kernel, dir);
            },
        .current_report = recovery_records::current_startup_recovery_report,
        .load_report = []() -> Result<StartupRecoveryReport> {
            return startup_recovery_run::load_startup_recovery_report();
        },
        .enter_startup_recovery = [](kernel_process::KernelProcessState& kernel,
                                     const std::optional<platform::Path>& dir) -> Result<StartupRecoveryReport> {
            return startup_recovery_run::enter_startup_recovery(kernel, dir);
        },
        .verify_residue =
            [](kernel_process::KernelProcessState& kernel, const std::optional<platform::Path>& dir,
               std::uint64_t revision, const recovery_records::ResidueCheckOptions& options) {
                return recovery_records::verify_recovery_residue(kernel, dir, revision, options);
            },
        .read_intent_revision = read_persisted_intent_revision,
        .clock = &system_clock(),
    };
    return ops;
}

bool is_clean_startup_proof(const StartupRecoveryReport& report) {
    return report.status == startup_recovery::StartupRecoveryStatus::Clean && report.allow_auto_recovery &&
           report.network_requests_allowed && report.baseline_verified && !report.startup_recovery_required &&
           !report.intent_changed_during_recovery && report.errors.empty();
}

std::string startup_baseline_gate_denied(std::uint64_t intent_revision, const StartupRecoveryReport& report) {
    std::string observed = report.observed_intent_revision
                               ? "Some(" + std::to_string(*report.observed_intent_revision) + ")"
                               : std::string("None");
    std::string errors = "[";
    for (std::size_t i = 0; i < report.errors.size(); ++i) {
        if (i > 0) errors += ", ";
        errors += recovery_records::debug_quoted(report.errors[i]);
    }
    errors += "]";
    return "startup baseline gate denied intent_revision=" + std::to_string(intent_revision) + " observed=" + observed +
           " status=" + std::string(startup_recovery::status_message_name(report.status)) + " errors=" + errors;
}

Result<PreparedBaseline> prepare_current_baseline(kernel_process::KernelProcessState& kernel,
                                                  const BaselineRequest& request, const BaselineOps& ops) {
    const Clock& clock = *ops.clock;
    const PersistedRuntimeState& state = request.state;
    const std::uint64_t revision = state.intent_revision;

    // 1-4: the machine as the earlier runtime left it.
    const std::string cleanup_started_at = timestamp::format_rfc3339_utc(clock.wall_now());
    const auto started = clock.steady_now();
    const json::Value before = ops.check_kernel_health(kernel, request.resource_dir);
    runtime_host_records::record_operation_stage(request.operation, "residue-detection", perf::EventOutcome::Success);
    {
        json::Value details = json::Value::object();
        details["activeNodeBeforeSwitch"] = json::or_null(state.active_node_id);
        details["nextNodeId"] = request.node.id;
        details["nextNodeName"] = request.node.name;
        details["snapshot"] = before;
        manual_diagnostics::emit_manual_diagnostic_event(
            "nodeConnectDns.preCleanup.snapshot", "Node-connect DNS pre-cleanup snapshot collected before DNS plan",
            details, false);
    }
    {
        json::Value details = json::Value::object();
        details["activeNodeId"] = json::or_null(state.active_node_id);
        details["nextNodeId"] = request.node.id;
        details["snapshotBefore"] = before;
        (void)trace::record_runtime_attempt("pre-dns-cleanup", "running",
                                            "cleaning old runtime before node-connect DNS plan", details, clock);
    }

    // 5: the light way needs this process's proof, in memory and as loaded.
    bool light_allowed = request.transient_cleanup_allowed;
    if (light_allowed) {
        auto current = ops.current_report();
        light_allowed = current && is_clean_startup_proof(current.value());
    }
    if (light_allowed) {
        auto loaded = ops.load_report();
        light_allowed = loaded && is_clean_startup_proof(loaded.value());
    }

    // 6-8
    const auto step_started = clock.steady_now();
    BaselineVerification verification;
    std::optional<Error> failure;
    bool run_full = !light_allowed;
    if (light_allowed) {
        const auto cleanup_started = clock.steady_now();
        const auto findings = ops.startup_cleanup(kernel, request.resource_dir);
        verification.pre_dns_cleanup_ms = elapsed_ms(clock, cleanup_started);
        bool fatal = false;
        for (const auto& finding : findings) fatal = fatal || is_fatal_finding(finding);
        if (fatal) {
            failure = fail(kernel_launch::join_error_list(findings).value_or(""));
        } else if (!findings.empty()) {
            verification.fallback_reason =
                "transient-cleanup: " + kernel_launch::join_error_list(findings).value_or("");
            run_full = true;
        } else {
            const recovery_records::ResidueCheckOptions options{
                .allow_offline_baseline = false,
                .host_may_be_self = true,
                .proxy_cleanup_verified = true,
                .full_route_check = true,
            };
            auto readback = ops.verify_residue(kernel, request.resource_dir, revision, options);
            const bool complete = readback.proof.is_complete();
            verification.normal_readback = std::move(readback.proof);
            if (complete) {
                verification.path = std::string(kNormalReadbackPath);
                verification.baseline_check_ms =
                    minus_or_zero(elapsed_ms(clock, step_started), verification.pre_dns_cleanup_ms);
            } else {
                verification.fallback_reason = std::string(kIncompleteCurrentReadback);
                run_full = true;
            }
        }
    }
    if (run_full) {
        auto report = ops.enter_startup_recovery(kernel, request.resource_dir);
        verification.path = std::string(kFullRecoveryPath);
        verification.baseline_check_ms =
            minus_or_zero(elapsed_ms(clock, step_started), verification.pre_dns_cleanup_ms);
        if (!report) {
            failure = report.failure();
        } else if (!is_clean_startup_proof(report.value()) || report.value().observed_intent_revision != revision) {
            failure = fail(startup_baseline_gate_denied(revision, report.value()));
        }
    }

    // 9: a newer intent or an unreadable one replaces whatever came before.
    auto persisted = ops.read_intent_revision();
    if (!persisted) {
        failure = persisted.failure();
    } else if (persisted.value() != revision) {
        json::Value details = json::Value::object();
        details["expectedIntentRevision"] = revision;
        details["latestIntentRevision"] = persisted.value();
        details["reason"] = "newer-intent";
        manual_diagnostics::emit_manual_diagnostic_event(
            kRefreshCancelled, "Obsolete runtime refresh cancelled before committing network state", details, false);
        failure = runtime_publication::runtime_intent_changed();
    }

    // 10
    const std::string cleanup_finished_at = timestamp::format_rfc3339_utc(clock.wall_now());
    const std::uint64_t duration_ms = elapsed_ms(clock, started);
    const json::Value after = ops.check_kernel_health(kernel, request.resource_dir);

    json::Value result = json::Value::object();
    result["cleanupFinishedAt"] = cleanup_finished_at;
    result["cleanupStartedAt"] = cleanup_started_at;
    result["durationMs"] = duration_ms;
    result["snapshotAfter"] = after;
    result["snapshotBefore"] = before;

    if (failure) {
        result["durationScope"] = "failed-cleanup-and-baseline-preparation";
        json::Value traced = result;
        traced["error"] = failure->message;
        (void)trace::record_runtime_attempt("pre-dns-cleanup", "error",
                                            "failed to clean old runtime before node-connect DNS plan", traced, clock);
        json::Value noted = result;
        noted["errors"] = json::Value::array({failure->message});
        manual_diagnostics::emit_manual_diagnostic_event(
            "nodeConnectDns.preCleanup.result", "Node-connect DNS pre-cleanup failed before DNS plan", noted, false);
        return std::move(*failure);
    }

    const json::Value written = verification_value(verification);
    {
        json::Value details = json::Value::object();
        details["bootstrapReportReusedAsCurrentProof"] = false;
        details["intentRevision"] = revision;
        details["resourceWaitMs"] = request.resource_wait_ms;
        details["startCause"] = std::string(trace::runtime_attempt_start_cause(request.attempt));
        details["verification"] = written;
        manual_diagnostics::emit_manual_diagnostic_event("runtime.baseline.verification",
                                                         "Current transaction baseline verified before kernel start",
                                                         details, false);
    }
    {
        json::Value details = json::Value::object();
        details["resourceWaitMs"] = request.resource_wait_ms;
        details["verification"] = written;
        (void)trace::record_runtime_attempt(
            "baseline-verification", "ok",
            "verified current transaction; normal kernel network management remains native", details, clock);
    }
    runtime_host_records::record_operation_stage(request.operation, "pre-dns-cleanup", perf::EventOutcome::Success);
    result["baselineCheckMs"] = verification.baseline_check_ms;
    result["cleanupOnlyMs"] = verification.pre_dns_cleanup_ms;
    result["durationScope"] = "cleanup-and-baseline-preparation";
    (void)trace::record_runtime_attempt("pre-dns-cleanup", "ok", "old runtime cleaned before node-connect DNS plan",
                                        result, clock);
    json::Value noted = result;
    noted["errors"] = json::Value::array();
    manual_diagnostics::emit_manual_diagnostic_event(
        "nodeConnectDns.preCleanup.result", "Node-connect DNS pre-cleanup completed before DNS plan", noted, false);
    return PreparedBaseline{std::move(verification), revision, cleanup_finished_at};
}

}  // namespace pyrrox::runtime_connect
