#include "services/recovery/recovery_records/startup_report.h"

#include "foundation/atomic_file.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::recovery_records {

const json::RecordSchema<StartupRecoveryReport>& StartupRecoveryReport::schema() {
    using S = StartupRecoveryReport;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    constexpr auto A = json::Absence::Absent;
    constexpr auto D = json::Absence::Default;
    using OptValue = kind::Optional<kind::JsonValue>;
    static const auto& s = *new json::RecordSchema<S>("StartupRecoveryReport", {
        field<&S::status, kind::Enum<StartupRecoveryStatus>>("status", R),
        field<&S::allow_auto_recovery, kind::Bool>("allowAutoRecovery", R),
        field<&S::network_requests_allowed, kind::Bool>("networkRequestsAllowed", R),
        field<&S::startup_recovery_required, kind::Bool>("startupRecoveryRequired", R),
        field<&S::baseline_verified, kind::Bool>("baselineVerified", R),
        field<&S::baseline_failure_reason, kind::OptText>("baselineFailureReason", A),
        field<&S::recovery_revision, kind::U64>("recoveryRevision", R),
        field<&S::recovery_attempt, kind::U32>("recoveryAttempt", R),
        field<&S::auto_recovery_attempt, kind::U32>("autoRecoveryAttempt", R),
        field<&S::observed_intent_revision, kind::Optional<kind::U64>>("observedIntentRevision", A),
        field<&S::intent_changed_during_recovery, kind::Bool>("intentChangedDuringRecovery", R),
        field<&S::ownerless_system_proxy, kind::Bool>("ownerlessSystemProxy", R),
        field<&S::wfp_observation, kind::Enum<WfpObservation>>("wfpObservation", R),
        field<&S::dns_baseline, kind::Optional<kind::Record<windows_tun_recovery::NativePhysicalDnsBaseline>>>(
            "dnsBaseline", A),
        field<&S::route_baseline, kind::Optional<kind::Record<system_route::PhysicalRouteBaseline>>>("routeBaseline",
                                                                                                      A),
        field<&S::wfp_status, OptValue>("wfpStatus", A),
        field<&S::system_proxy, OptValue>("systemProxy", A),
        field<&S::residue_snapshot, kind::JsonValue>("residueSnapshot", R),
        field<&S::errors, kind::TextList>("errors", R),
        // An array form may end before these two; null is still refused for the warnings.
        field<&S::warnings, kind::List<kind::Record<RecoveryWarning>>>("warnings", D),
        field<&S::final_verification, kind::Optional<kind::Record<FinalRecoveryProof>>>("finalVerification", D),
        field<&S::started_at, kind::Text>("startedAt", R),
        field<&S::finished_at, kind::Text>("finishedAt", R),
    });
    return s;
}

StartupRecoveryReport StartupRecoveryReport::not_started() {
    StartupRecoveryReport report;
    report.status = StartupRecoveryStatus::NotStarted;
    report.startup_recovery_required = true;
    report.baseline_failure_reason = std::string(kNotStartedReason);
    report.wfp_observation = WfpObservation::ObservationLimited;
    return report;
}

std::string StartupRecoveryReport::file_text() const { return serialize_pretty() + "\n"; }

Result<platform::Path> startup_recovery_report_path() {
    auto ledger = startup_recovery::startup_recovery_ledger_path();
    if (!ledger) return ledger.failure();
    return ledger->parent_path() / std::string(kStartupRecoveryReportFile);
}

SharedGuardedValue<StartupRecoveryReport>& startup_recovery_report_slot() {
    static SharedGuardedValue<StartupRecoveryReport> slot(StartupRecoveryReport::not_started());
    return slot;
}

void write_startup_recovery_report(StartupRecoveryReport report) {
    // The lock is held for the replacement only, never while the file is written.
    startup_recovery_report_slot().write([&](StartupRecoveryReport& held) { held = report; });
    auto path = startup_recovery_report_path();
    if (!path) return;
    (void)write_file_atomically(*path, report.file_text());
}

Result<StartupRecoveryReport> current_startup_recovery_report() {
    auto copy = startup_recovery_report_slot().read();
    if (!copy) return fail(kReportSlotBroken);
    return std::move(*copy);
}

}  // namespace pyrrox::recovery_records
