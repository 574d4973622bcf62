// The outcome of one startup recovery as every reader in the process and in
// the other processes of the program sees it: the record, its file form and
// its user-interface form, the strict reader of the file, and the process-wide
// slot that holds the last report this process wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/shared_guarded_value.h"
#include "platform/files.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/state/startup_recovery/ledger.h"
#include "services/network/system_route/physical_baseline.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "services/network/kill_switch_cleanup/wfp_observation.h"
#include "vocabulary/result.h"

namespace pyrrox::recovery_records {

using startup_recovery::StartupRecoveryStatus;
using kill_switch_cleanup::WfpObservation;

inline constexpr std::string_view kStartupRecoveryReportFile = "startup-recovery-report.json";
inline constexpr std::string_view kNotStartedReason = "not_started";
inline constexpr const char* kReportSlotBroken = "failed to lock startup recovery report";

struct StartupRecoveryReport : json::RecordForms<StartupRecoveryReport> {
    StartupRecoveryStatus status = StartupRecoveryStatus::NotStarted;
    bool allow_auto_recovery = false;
    bool network_requests_allowed = false;
    bool startup_recovery_required = false;
    bool baseline_verified = false;
    std::optional<std::string> baseline_failure_reason;
    std::uint64_t recovery_revision = 0;
    std::uint32_t recovery_attempt = 0;
    std::uint32_t auto_recovery_attempt = 0;
    std::optional<std::uint64_t> observed_intent_revision;
    bool intent_changed_during_recovery = false;
    bool ownerless_system_proxy = false;
    WfpObservation wfp_observation = WfpObservation::ObservationLimited;
    std::optional<windows_tun_recovery::NativePhysicalDnsBaseline> dns_baseline;
    std::optional<system_route::PhysicalRouteBaseline> route_baseline;
    // Kept as parsed values; every object inside is written in byte order of its keys.
    std::optional<json::Value> wfp_status;
    std::optional<json::Value> system_proxy;
    json::Value residue_snapshot;  // null in the not-started report
    std::vector<std::string> errors;
    std::vector<RecoveryWarning> warnings;
    std::optional<FinalRecoveryProof> final_verification;
    std::string started_at;  // RFC 3339 UTC; "" before any run
    std::string finished_at;

    static const json::RecordSchema<StartupRecoveryReport>& schema();

    // What readers see before any startup recovery finished in this process.
    static StartupRecoveryReport not_started();

    // The file's text: two-space layout and one final line feed.
    std::string file_text() const;
};

// The file beside the ledger in the runtime state directory.
Result<platform::Path> startup_recovery_report_path();

// Replaces the process's report, then the file through the atomic writer. A
// path or write failure is dropped: the slot holds the new report regardless.
void write_startup_recovery_report(StartupRecoveryReport report);

// The process's report slot (the not-started report at its first use).
SharedGuardedValue<StartupRecoveryReport>& startup_recovery_report_slot();

// A copy of the process's report (the not-started one until a first write);
// kReportSlotBroken once a writer failed while holding the slot.
Result<StartupRecoveryReport> current_startup_recovery_report();

}  // namespace pyrrox::recovery_records
