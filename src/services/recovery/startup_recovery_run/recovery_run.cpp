#include "services/recovery/startup_recovery_run/recovery_run.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "services/state/startup_recovery/auto_recovery.h"
#include "services/recovery/startup_recovery_run/health_readback.h"
#include "services/recovery/startup_recovery_run/run_ledger.h"
#include "vocabulary/text.h"

namespace pyrrox::startup_recovery_run {

namespace {

using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using recovery_records::FinalRecoveryProof;
using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryLedger;
using startup_recovery::StartupRecoveryStatus;

// The steps a final read-back can vouch for: the health observation, the
// ports' release and the proxy restore. A failed kernel exit, route clearing
// or TUN clean-up left something the read-back cannot settle.
bool settleable(StartupCleanupStep step) {
    return step == StartupCleanupStep::HealthObservation || step == StartupCleanupStep::PortsRelease ||
           step == StartupCleanupStep::SystemProxyCleanup;
}

bool only_settleable_warnings(const std::vector<StartupCleanupError>& warnings) {
    return !warnings.empty() &&
           std::all_of(warnings.begin(), warnings.end(), [](const auto& w) { return settleable(w.step); });
}

std::string some_revision(std::uint64_t revision) { return "Some(" + std::to_string(revision) + ")"; }

}  // namespace

StartupRecoveryReport run_startup_recovery(kernel_process::KernelProcessState& kernel,
                                           const std::optional<platform::Path>& installation_dir,
                                           const StartupRecoveryServices& services) {
    const Clock& clock = *services.clock;

    // 1. Start.
    const std::string started_at = timestamp::format_rfc3339_utc(clock.wall_now());
    std::vector<std::string> errors;

    // 2. The ledger says a run is in progress.
    const StartupRecoveryLedger ledger_copy = start_recovery_ledger(errors, services);

    // 3. The persisted kill switch off.
    (void)services.disable_global_tun_fallback(errors);

    // 4. The intent as the run found it.
    std::optional<runtime_state::RuntimeIntentV2> intent_at_start;
    if (auto intent = services.read_intent()) {
        intent_at_start = std::move(intent).value();
    } else {
        errors.push_back(text::labelled(kIntentStartLabel, intent.error()));
    }

    // 5. The kernel's clean-up; its problems are warnings for now.
    const std::vector<StartupCleanupError> cleanup_warnings = services.startup_cleanup(kernel, installation_dir);

    recovery_records::StartupRecoveryObservations observed;

    // 6. Route baseline.
    if (auto baseline = services.discover_physical_baseline()) {
        for (const auto& text : baseline->errors) errors.push_back(text::labelled(kRouteBaselineLabel, text));
        observed.route_baseline = std::move(baseline).value();
    } else {
        errors.push_back(text::labelled(kRouteBaselineLabel, baseline.error()));
    }

    // 7. DNS baseline.
    if (auto baseline = services.observe_dns_baseline()) {
        for (const auto& text : baseline->errors) errors.push_back(text::labelled(kDnsBaselineLabel, text));
        observed.dns_baseline = std::move(baseline).value();
    } else {
        errors.push_back(text::labelled(kDnsBaselineLabel, baseline.error()));
    }

    // 8, 9. The program's own filter policy cleared and read back.
    if (auto cleared = services.clear_kill_switch(); !cleared) {
        errors.push_back(text::labelled(kWfpClearLabel, cleared.error()));
    }
    observed.wfp_state = services.probe_wfp_policy();
    if (!observed.wfp_state) errors.push_back(text::labelled(kWfpReadbackLabel, observed.wfp_state.error()));

    // 10, 11. The managed system proxy given back and read back.
    bool proxy_cleared = true;
    if (auto cleared = services.clear_managed_system_proxy(); !cleared) {
        proxy_cleared = false;
        errors.push_back(text::labelled(kSystemProxyClearLabel, cleared.error()));
    }
    observed.system_proxy = services.read_system_proxy();
    if (!observed.system_proxy) {
        errors.push_back(text::labelled(kSystemProxyReadbackLabel, observed.system_proxy.error()));
    }

    // 12. The intent again: did another process stage a new one meanwhile?
    std::optional<runtime_state::RuntimeIntentV2> intent_at_end;
    if (auto intent = services.read_intent()) {
        intent_at_end = std::move(intent).value();
    } else {
        errors.push_back(text::labelled(kIntentFinalLabel, intent.error()));
    }
    observed.intent_changed =
        intent_at_start && intent_at_end && intent_at_start->revision != intent_at_end->revision;
    if (observed.intent_changed) {
        errors.push_back("runtime intent changed during startup recovery before=" +
                         some_revision(intent_at_start->revision) + " after=" + some_revision(intent_at_end->revision));
    }

    // 13. The kernel health snapshot.
    observed.health = services.check_kernel_health(kernel, installation_dir);
    if (auto why = health_incompleteness(observed.health)) errors.push_back(text::labelled(kHealthReadbackLabel, *why));

    // 14. A final read-back, only when the clean-up left nothing but warnings
    // a read-back can settle and nothing else went wrong.
    std::optional<FinalRecoveryProof> proof;
    if (only_settleable_warnings(cleanup_warnings) && errors.empty() && !observed.intent_changed && intent_at_end) {
        auto readback = services.verify_residue(kernel, installation_dir, intent_at_end->revision,
                                                {.allow_offline_baseline = false,
                                                 .host_may_be_self = true,
                                                 .proxy_cleanup_verified = proxy_cleared,
                                                 .full_route_check = false});
        proof = std::move(readback.proof);
        if (proof->is_complete()) {
            // Its observations stand in for the run's only when it carries all of them.
            if (readback.route_baseline && readback.dns_baseline && readback.wfp_state && readback.system_proxy) {
                observed.route_baseline = std::move(readback.route_baseline);
                observed.dns_baseline = std::move(readback.dns_baseline);
                observed.wfp_state = std::move(*readback.wfp_state);
                observed.system_proxy = std::move(*readback.system_proxy);
                observed.health = std::move(readback.health);
            } else {
                proof->observation_errors.push_back(kConcreteFactsIncomplete);
            }
        }
    }

    // 15. Warnings a complete proof settled stay warnings; the rest are errors.
    auto split = recovery_records::split_verified_recovery_errors(cleanup_warnings, proof);
    for (const auto& text : split.remaining) errors.push_back(text::labelled(kStartupCleanupLabel, text));
    std::vector<recovery_records::RecoveryWarning> warnings = std::move(split.warnings);
    // What the clean-up set aside stands beside the verdict, never in its place.
    if (services.take_set_aside_notes) {
        for (auto& note : services.take_set_aside_notes()) {
            warnings.push_back(recovery_records::set_aside_warning(std::move(note)));
        }
    }
    // Journal records for what is not the program's were left in place and
    // out of the journal: the report names each, no failure of the run.
    if (services.take_route_set_aside) {
        for (auto& entry : services.take_route_set_aside()) {
            recovery_records::RecoveryWarning warning;
            warning.stage = StartupCleanupStep::RouteCleanup;
            warning.detail = entry.target + ": " + entry.error;
            warning.resolution = std::string(recovery_records::kRouteRecordSetAside);
            warnings.push_back(std::move(warning));
        }
    }

    // 16. An incomplete proof says what it lacked.
    if (proof && !proof->is_complete()) {
        errors.push_back("final recovery verification incomplete: " + recovery_records::optional_proof_debug(proof));
    }

    // 17. The verdict.
    auto verdict = recovery_records::classify_startup_recovery(errors, observed, services.read_proxy_lease);

    // 18. The ledger says how the run ended.
    const auto ended = clock.wall_now();
    StartupRecoveryLedger report_ledger = finished_ledger(ledger_copy, verdict.status, verdict.failure_reason,
                                                          startup_recovery::unix_millis(ended),
                                                          timestamp::format_rfc3339_utc(ended));
    if (auto written = services.write_ledger(report_ledger); !written) {
        const std::string failure = text::labelled(kLedgerFinishLabel, written.error());
        errors.push_back(failure);
        report_ledger = unwritten_finish_ledger(ledger_copy, failure);
        // Without the ledger a clean verdict cannot stand, but residue that was
        // seen is still residue: only "clean" is lowered.
        if (verdict.status == StartupRecoveryStatus::Clean) verdict.status = StartupRecoveryStatus::Limited;
        verdict.allow_auto_recovery = false;
        for (const auto& warning : warnings) errors.push_back(text::labelled(kStartupCleanupLabel, warning.detail));
        warnings.clear();
    }

    // 19. The report.
    StartupRecoveryReport report;
    report.status = verdict.status;
    report.allow_auto_recovery = verdict.allow_auto_recovery;
    report.ownerless_system_proxy = verdict.ownerless_system_proxy;
    report.wfp_observation = verdict.wfp_observation;
    // Every completed run lets service requests out, whatever it found.
    report.network_requests_allowed = true;
    report.startup_recovery_required = report_ledger.startup_recovery_required;
    report.baseline_verified = report_ledger.baseline_verified;
    report.baseline_failure_reason = report_ledger.baseline_failure_reason;
    report.recovery_revision = report_ledger.recovery_revision;
    report.recovery_attempt = report_ledger.attempt_count;
    report.auto_recovery_attempt = report_ledger.auto_attempt_count;
    if (intent_at_end) {
        report.observed_intent_revision = intent_at_end->revision;
    } else if (intent_at_start) {
        report.observed_intent_revision = intent_at_start->revision;
    }
    report.intent_changed_during_recovery = observed.intent_changed;
    report.dns_baseline = std::move(observed.dns_baseline);
    report.route_baseline = std::move(observed.route_baseline);
    report.residue_snapshot = std::move(observed.health);
    report.wfp_status = std::move(verdict.wfp_status);
    report.system_proxy = std::move(verdict.system_proxy);
    report.errors = std::move(errors);
    report.warnings = std::move(warnings);
    report.final_verification = std::move(proof);
    report.started_at = started_at;
    report.finished_at = timestamp::format_rfc3339_utc(clock.wall_now());

    services.write_report(report);
    return report;
}

}  // namespace pyrrox::startup_recovery_run
