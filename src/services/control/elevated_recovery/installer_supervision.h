// Installer maintenance runs supervised: a budget of 150 s from its start, a
// watch on the installer process that started it, and a durable report of its
// progress, "installer-recovery-<run id>.json" in the maintenance folder. The
// maintenance run, the installation recovery and network recovery call the
// check and the phase entry between their steps; each gives up once the budget
// is spent or the installer is gone, and records why in the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "platform/process_calls.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

inline constexpr std::chrono::milliseconds kInstallerMaintenanceBudget{150'000};
// A printed report this long or longer is refused, never cut.
inline constexpr std::size_t kInstallerReportSizeLimit = 8'388'608;
inline constexpr std::string_view kInstallerReportPrefix = "installer-recovery-";

// Failures of the supervision, each with its text as its reason.
inline constexpr ErrorCode kReportCreateFailed{"installer_maintenance_report_create_failed"};
inline constexpr ErrorCode kInitialReportCleanupFailed{"installer_maintenance_initial_report_cleanup_failed"};
inline constexpr ErrorCode kReportWriteFailed{"installer_maintenance_report_write_failed"};
inline constexpr ErrorCode kParentLost{"installer_maintenance_parent_lost"};
inline constexpr ErrorCode kTimedOut{"installer_maintenance_timed_out", Errc::timeout};
inline constexpr ErrorCode kParentObservationFailed{"installer_maintenance_parent_observation_failed"};
inline constexpr ErrorCode kStateUnavailable{"installer_maintenance_state_unavailable", Errc::unavailable};
inline constexpr ErrorCode kAlreadyFinished{"installer_maintenance_already_finished"};

enum class InstallerMaintenancePhase {
    Started,
    ResourceAcquisition,
    RuntimeShutdown,
    NetworkRecovery,
    FinalValidation,
    Finished,
};
// "started", "resource_acquisition", "runtime_shutdown", "network_recovery",
// "final_validation", "finished".
std::string_view installer_maintenance_phase_name(InstallerMaintenancePhase phase);

enum class InstallerMaintenanceStatus { Running, Aborted, Succeeded, Failed };
// "running", "aborted", "succeeded", "failed".
std::string_view installer_maintenance_status_name(InstallerMaintenanceStatus status);

struct InstallerMaintenanceCheckpoint {
    std::uint64_t elapsed_ms = 0;
    InstallerMaintenancePhase phase = InstallerMaintenancePhase::Started;
    bool operator==(const InstallerMaintenanceCheckpoint&) const = default;
};

// The report's content. It is written from its JSON value, so its keys come in
// byte order.
struct InstallerMaintenanceReport {
    std::uint32_t schema_version = 1;
    std::string id;  // the run id, a random version-4 UUID in canonical text
    InstallerMaintenancePhase phase = InstallerMaintenancePhase::Started;
    InstallerMaintenanceStatus status = InstallerMaintenanceStatus::Running;
    std::string started_at;  // RFC 3339, "+00:00"
    std::uint64_t elapsed_ms = 0;
    std::uint64_t budget_ms = static_cast<std::uint64_t>(kInstallerMaintenanceBudget.count());
    std::uint32_t parent_pid = 0;
    std::uint64_t parent_creation_time = 0;  // file-time counts, written as decimal texts
    std::uint64_t child_creation_time = 0;
    bool parent_lost = false;  // set once, never cleared
    bool timed_out = false;    // set once, never cleared
    std::optional<std::string> error_code{};
    // One per phase, in the order the phases were first entered.
    std::vector<InstallerMaintenanceCheckpoint> checkpoints{};
    json::Value details{};  // null until the run finishes

    json::Value to_value() const;
};

// The report with the sticky flag of a failed write, which the file never shows.
struct InstallerMaintenanceReportState {
    InstallerMaintenanceReport report;
    bool report_write_failed = false;
};

// What the maintenance run hands over once it has proven its installer and
// prepared the folder.
struct InstallerMaintenanceStart {
    std::chrono::steady_clock::time_point started{};  // taken right after the elevation check
    // Opened with synchronize and limited-query access; held to the end.
    platform::winproc::ProcessHandleW installer{};
    std::uint32_t installer_pid = 0;
    std::uint64_t installer_creation_time = 0;
    std::uint64_t own_creation_time = 0;
    platform::Path maintenance_directory;
    platform::File directory_handle;  // held to the end
};

class InstallerMaintenanceSupervision {
public:
    InstallerMaintenanceSupervision(InstallerMaintenanceStart start, platform::Path report_path,
                                    InstallerMaintenanceReport report, Clock& clock);

    const platform::Path& report_path() const { return report_path_; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    Clock& clock() const { return clock_; }
    // Milliseconds since the start, saturating (0 before it).
    std::uint64_t elapsed_ms() const;

private:
    friend Result<void> check_installer_maintenance_supervision(InstallerMaintenanceSupervision&);
    friend Result<GuardedValue<InstallerMaintenanceReportState>::Access> lock_installer_maintenance_report(
        InstallerMaintenanceSupervision&);

    platform::Path report_path_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point deadline_;
    platform::winproc::ProcessHandleW installer_;
    platform::File directory_handle_;
    Clock& clock_;
    GuardedValue<InstallerMaintenanceReportState> state_;
};

using LockedInstallerReport = GuardedValue<InstallerMaintenanceReportState>::Access;

// Creates the run's report exclusively, records the first checkpoint, runs the
// first check and writes the report; when that check or write fails the file
// is removed again ("installer_maintenance_initial_report_cleanup_failed" when
// it cannot be). Failures: "installer_maintenance_report_create_failed", the
// check's or the write's code.
Result<std::unique_ptr<InstallerMaintenanceSupervision>> begin_installer_maintenance(
    InstallerMaintenanceStart start, Clock& clock = system_clock());

// The installer looked at without waiting and the budget against the clock;
// the report records a lost installer or a spent budget for good. The first of
// "installer_maintenance_parent_lost", "..._timed_out",
// "..._parent_observation_failed" and an error code already recorded aborts
// the run: the report says so and the check fails with it (or with
// "installer_maintenance_report_write_failed" when that write or any earlier
// one failed). Without one, the check fails only when a write ever failed.
Result<void> check_installer_maintenance_supervision(InstallerMaintenanceSupervision& supervision);

// The check, then the phase recorded with its first checkpoint and the report
// written; "installer_maintenance_already_finished" once the run has finished.
Result<void> enter_installer_maintenance_phase(InstallerMaintenanceSupervision& supervision,
                                               InstallerMaintenancePhase phase);

// The report under its lock; "installer_maintenance_state_unavailable" once a
// holder failed while holding it.
Result<LockedInstallerReport> lock_installer_maintenance_report(InstallerMaintenanceSupervision& supervision);

// The report's value, cleaned of secrets, in the file layout with one line
// feed, replacing the file atomically. Refused at 8 MiB or more. A failure sets
// the state's sticky flag and gives "installer_maintenance_report_write_failed".
Result<void> write_installer_maintenance_report(const platform::Path& report_path,
                                                InstallerMaintenanceReportState& state);

// The failure for a code of this supervision recorded as text, with its reason.
Error installer_maintenance_failure(std::string_view code);

}  // namespace pyrrox::elevated_recovery
