#include "services/control/elevated_recovery/installer_supervision.h"

#include <array>

#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "foundation/uuid_v4.h"
#include "services/recording/redaction/json_secret_redaction.h"

namespace pyrrox::elevated_recovery {
namespace {

namespace winproc = platform::winproc;
using Phase = InstallerMaintenancePhase;

Error failure_of(const ErrorCode& code) { return fail_code(code); }

enum class InstallerSeen { Running, Gone, Unobservable };

InstallerSeen look_at_installer(const winproc::ProcessHandleW& installer) {
    const std::uint32_t status = winproc::wait_for_single_object(installer, 0);
    if (status == winproc::kWaitObject0) return InstallerSeen::Gone;
    if (status == winproc::kWaitTimeout) return InstallerSeen::Running;
    return InstallerSeen::Unobservable;
}

// Writes the state's report and, on success, keeps an earlier failure's
// verdict: the run has lost a report once, and says so at every later step.
Result<void> write_and_keep_verdict(const platform::Path& path, InstallerMaintenanceReportState& state) {
    if (auto written = write_installer_maintenance_report(path, state); !written) return written;
    if (state.report_write_failed) return failure_of(kReportWriteFailed);
    return success();
}

}  // namespace

std::string_view installer_maintenance_phase_name(Phase phase) {
    switch (phase) {
        case Phase::Started: return "started";
        case Phase::ResourceAcquisition: return "resource_acquisition";
        case Phase::RuntimeShutdown: return "runtime_shutdown";
        case Phase::NetworkRecovery: return "network_recovery";
        case Phase::FinalValidation: return "final_validation";
        case Phase::Finished: return "finished";
    }
    return "started";
}

std::string_view installer_maintenance_status_name(InstallerMaintenanceStatus status) {
    switch (status) {
        case InstallerMaintenanceStatus::Running: return "running";
        case InstallerMaintenanceStatus::Aborted: return "aborted";
        case InstallerMaintenanceStatus::Succeeded: return "succeeded";
        case InstallerMaintenanceStatus::Failed: return "failed";
    }
    return "running";
}

json::Value InstallerMaintenanceReport::to_value() const {
    json::Value checkpoint_list = json::Value::array();
    for (const auto& checkpoint : checkpoints) {
        checkpoint_list.push_back(json::Value{{"elapsedMs", checkpoint.elapsed_ms},
                                              {"phase", installer_maintenance_phase_name(checkpoint.phase)}});
    }
    json::Value value = json::Value::object();
    value["budgetMs"] = budget_ms;
    value["checkpoints"] = std::move(checkpoint_list);
    value["childCreationTime"] = std::to_string(child_creation_time);
    value["details"] = details;
    value["elapsedMs"] = elapsed_ms;
    value["errorCode"] = error_code ? json::Value(*error_code) : json::Value();
    value["id"] = id;
    value["parentCreationTime"] = std::to_string(parent_creation_time);
    value["parentLost"] = parent_lost;
    value["parentPid"] = parent_pid;
    value["phase"] = installer_maintenance_phase_name(phase);
    value["schemaVersion"] = schema_version;
    value["startedAt"] = started_at;
    value["status"] = installer_maintenance_status_name(status);
    value["timedOut"] = timed_out;
    return value;
}

InstallerMaintenanceSupervision::InstallerMaintenanceSupervision(InstallerMaintenanceStart start,
                                                                 platform::Path report_path,
                                                                 InstallerMaintenanceReport report, Clock& clock)
    : report_path_(std::move(report_path)),
      started_(start.started),
      deadline_(start.started + kInstallerMaintenanceBudget),
      installer_(start.installer),
      directory_handle_(std::move(start.directory_handle)),
      clock_(clock),
      state_(InstallerMaintenanceReportState{std::move(report), false}) {}

std::uint64_t InstallerMaintenanceSupervision::elapsed_ms() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - started_).count();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

Error installer_maintenance_failure(std::string_view code) {
    static constexpr std::array kCodes = {kReportCreateFailed, kInitialReportCleanupFailed, kReportWriteFailed,
                                          kParentLost,         kTimedOut,                   kParentObservationFailed,
                                          kStateUnavailable,   kAlreadyFinished};
    for (const ErrorCode& known : kCodes) {
        if (known.reason() == code) return failure_of(known);
    }
    return fail(std::string(code));
}

Result<LockedInstallerReport> lock_installer_maintenance_report(InstallerMaintenanceSupervision& supervision) {
    auto access = supervision.state_.lock();
    if (!access) return failure_of(kStateUnavailable);
    return std::move(*access);
}

Result<void> write_installer_maintenance_report(const platform::Path& report_path,
                                                InstallerMaintenanceReportState& state) {
    const std::string text = json::to_file_layout(diagnostic_redaction::redact_json_secrets(state.report.to_value()));
    if (text.size() >= kInstallerReportSizeLimit || !write_file_atomically(report_path, text + "\n")) {
        state.report_write_failed = true;
        return failure_of(kReportWriteFailed);
    }
    return success();
}

Result<void> check_installer_maintenance_supervision(InstallerMaintenanceSupervision& supervision) {
    const InstallerSeen seen = look_at_installer(supervision.installer_);
    auto locked = lock_installer_maintenance_report(supervision);
    if (!locked) return locked.failure();
    InstallerMaintenanceReportState& state = **locked;
    InstallerMaintenanceReport& report = state.report;
    report.elapsed_ms = supervision.elapsed_ms();
    if (seen == InstallerSeen::Gone) report.parent_lost = true;
    if (supervision.clock().steady_now() >= supervision.deadline()) report.timed_out = true;

    std::optional<Error> abort;
    if (report.parent_lost) {
        abort = failure_of(kParentLost);
    } else if (report.timed_out) {
        abort = failure_of(kTimedOut);
    } else if (seen == InstallerSeen::Unobservable) {
        abort = failure_of(kParentObservationFailed);
    } else if (report.error_code) {
        abort = installer_maintenance_failure(*report.error_code);
    }
    if (!abort) {
        if (state.report_write_failed) return failure_of(kReportWriteFailed);
        return success();
    }
    report.status = InstallerMaintenanceStatus::Aborted;
    report.error_code = std::string(abort->code.reason().empty() ? abort->message : abort->code.reason());
    if (auto written = write_and_keep_verdict(supervision.report_path(), state); !written) return written;
    return *abort;
}

Result<void> enter_installer_maintenance_phase(InstallerMaintenanceSupervision& supervision, Phase phase) {
    if (auto checked = check_installer_maintenance_supervision(supervision); !checked) return checked;
    auto locked = lock_installer_maintenance_report(supervision);
    if (!locked) return locked.failure();
    InstallerMaintenanceReportState& state = **locked;
    InstallerMaintenanceReport& report = state.report;
    if (report.phase == Phase::Finished) return failure_of(kAlreadyFinished);
    report.phase = phase;
    report.elapsed_ms = supervision.elapsed_ms();
    bool recorded = false;
    for (const auto& checkpoint : report.checkpoints) recorded = recorded || checkpoint.phase == phase;
    if (!recorded) report.checkpoints.push_back({report.elapsed_ms, phase});
    return write_and_keep_verdict(supervision.report_path(), state);
}

Result<std::unique_ptr<InstallerMaintenanceSupervision>> begin_installer_maintenance(InstallerMaintenanceStart start,
                                                                                      Clock& clock) {
    auto id = uuid::random_v4();
    if (!id) return failure_of(kReportCreateFailed);
    const std::string id_text = uuid::to_canonical_text(*id);
    platform::Path report_path =
        start.maintenance_directory / (std::string(kInstallerReportPrefix) + id_text + ".json");
    // Exclusively: never through a file or link already there.
    {
        auto created = platform::create_new_file(report_path);
        if (!created) return failure_of(kReportCreateFailed);
        if (!created->close()) return failure_of(kReportCreateFailed);
    }

    InstallerMaintenanceReport report;
    report.id = id_text;
    report.started_at = timestamp::format_record_time(clock.wall_now());
    report.parent_pid = start.installer_pid;
    report.parent_creation_time = start.installer_creation_time;
    report.child_creation_time = start.own_creation_time;
    report.checkpoints.push_back({0, Phase::Started});
    auto supervision = std::make_unique<InstallerMaintenanceSupervision>(std::move(start), report_path,
                                                                         std::move(report), clock);
    if (auto locked = lock_installer_maintenance_report(*supervision)) {
        (*locked)->report.elapsed_ms = supervision->elapsed_ms();
    }

    Result<void> first = check_installer_maintenance_supervision(*supervision);
    if (first) {
        auto locked = lock_installer_maintenance_report(*supervision);
        first = locked ? write_installer_maintenance_report(report_path, **locked) : Result<void>(locked.failure());
    }
    if (!first) {
        if (!platform::remove_file(report_path)) return failure_of(kInitialReportCleanupFailed);
        return first.failure();
    }
    return supervision;
}

}  // namespace pyrrox::elevated_recovery
