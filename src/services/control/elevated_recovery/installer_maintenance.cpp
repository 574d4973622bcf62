#include "services/control/elevated_recovery/installer_maintenance.h"

#include <utility>

#include "foundation/app_paths.h"
#include "platform/file_security.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_calls.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "services/control/elevated_recovery/installation_recovery.h"
#include "services/control/elevated_recovery/installer_supervision.h"

namespace pyrrox::elevated_recovery {
namespace {

namespace winproc = platform::winproc;

// The parent process id from the snapshot's own entry.
Result<std::uint32_t> snapshot_parent_pid(std::uint32_t own_pid) {
    auto snapshot = winproc::create_toolhelp32_snapshot(winproc::kTh32csSnapProcess, 0);
    if (!snapshot) return fail_code(kParentSnapshotFailed);
    winproc::ProcessEntry32W entry;
    for (bool more = snapshot->first(&entry); more; more = snapshot->next(&entry)) {
        if (entry.th32_process_id == own_pid) return entry.th32_parent_process_id;
    }
    return fail_code(kParentSnapshotMissing);
}

// The report folder: "maintenance" in the client's folder of the local
// application data, inside it without a link on the way, created, protected
// for SYSTEM and the user alone, and held open for the run.
Result<std::pair<platform::Path, platform::File>> prepare_maintenance_directory() {
    auto environment = cache_clear::resolve_cache_clear_environment();
    if (!environment) return fail_code(kReportDirectoryFailed);
    const platform::Path folder = environment->local_app_data / app_paths::kClientFolder / "maintenance";
    const std::string root = platform::windows_path_text(environment->local_app_data);
    const std::string path = platform::windows_path_text(folder);
    if (!cache_clear::check_cache_clear_path_scope(root, path)) return fail_code(kReportDirectoryFailed);
    if (!platform::create_directories(folder)) return fail_code(kReportDirectoryFailed);
    auto handle = cache_clear::secure_maintenance_directory(folder, environment->user_sid);
    if (!handle) return fail_code(kReportDirectoryFailed);
    if (!cache_clear::check_cache_clear_path_scope(root, path)) return fail_code(kReportDirectoryFailed);
    return std::pair{folder, std::move(handle).value()};
}

// The installation root: the one given, else the running executable's folder.
Result<std::string> installation_root_text(const std::optional<std::string>& given) {
    if (given) return *given;
    auto executable = platform::current_executable_path();
    if (!executable) return fail(kInstalledExecutablePathUnavailable);
    if (!executable->has_parent_path() || executable->parent_path() == *executable) {
        return fail(kInstalledExecutableDirectoryUnavailable);
    }
    return platform::windows_path_text(executable->parent_path());
}

json::Value ok_or_err(const Result<void>& outcome) {
    if (outcome) return json::Value{{"Ok", nullptr}};
    return json::Value{{"Err", outcome.error()}};
}

// The code a failure of the supervision is recorded under.
std::string failure_code_text(const Error& failure) {
    return failure.code.reason().empty() ? failure.message : std::string(failure.code.reason());
}

// Everything after the report exists: the run always finishes its report.
Result<void> maintain_installation(InstallerMaintenanceSupervision& supervision,
                                   const std::optional<std::string>& installation_root,
                                   const NetworkRecoveryServices& services) {
    Result<InstallationRecoveryOutcome> recovery = fail("installation recovery did not run");
    if (auto root = installation_root_text(installation_root); !root) {
        recovery = root.failure();
    } else {
        recovery = run_installation_recovery(*root, &supervision, services);
    }
    const Result<void> supervised = enter_installer_maintenance_phase(supervision, InstallerMaintenancePhase::FinalValidation);

    json::Value details = json::Value::object();
    if (recovery) {
        auto value = recovery->recovery.to_value();
        details["recovery"] = value ? json::Value{{"Ok", *value}} : json::Value{{"Err", value.error()}};
        details["installationQuiescence"] = ok_or_err(recovery->closing_confirmation);
    } else {
        details["recovery"] = json::Value{{"Err", recovery.error()}};
        details["installationQuiescence"] = nullptr;
    }
    details["supervision"] = supervised ? json::Value{{"Ok", nullptr}} : json::Value{{"Err", failure_code_text(supervised.failure())}};

    bool write_failed = false;
    {
        auto locked = lock_installer_maintenance_report(supervision);
        if (!locked) return locked.failure();
        InstallerMaintenanceReportState& state = **locked;
        InstallerMaintenanceReport& report = state.report;
        if (report.phase == InstallerMaintenancePhase::Finished) return fail_code(kAlreadyFinished);
        report.phase = InstallerMaintenancePhase::Finished;
        report.elapsed_ms = supervision.elapsed_ms();
        report.details = std::move(details);
        const bool succeeded = recovery && recovery->recovery.success && recovery->closing_confirmation && supervised &&
                               !report.error_code && !state.report_write_failed;
        if (succeeded) report.status = InstallerMaintenanceStatus::Succeeded;
        else if (report.error_code) report.status = InstallerMaintenanceStatus::Aborted;
        else report.status = InstallerMaintenanceStatus::Failed;
        if (state.report_write_failed) report.error_code = std::string(kReportWriteFailed.reason());
        report.checkpoints.push_back({report.elapsed_ms, InstallerMaintenancePhase::Finished});
        const bool earlier_write_failed = state.report_write_failed;
        write_failed = !write_installer_maintenance_report(supervision.report_path(), state) || earlier_write_failed;
    }

    if (write_failed) return fail_code(kReportWriteFailed);
    if (!recovery) return recovery.failure();
    if (!recovery->recovery.success) return fail(recovery->recovery.message);
    if (!recovery->closing_confirmation) return fail_code(kInstallationUnconfirmed);
    if (!supervised) return supervised.failure();
    return success();
}

}  // namespace

Result<InstallerParentIdentity> check_installer_parent_identity(std::uint32_t given_pid,
                                                                std::uint32_t snapshot_parent_pid,
                                                                std::uint64_t parent_creation_time,
                                                                std::uint64_t own_creation_time,
                                                                bool installer_running) {
    if (given_pid == 0 || given_pid != snapshot_parent_pid) return fail_code(kParentMismatch);
    if (parent_creation_time == 0 || parent_creation_time >= own_creation_time) {
        return fail_code(kParentIdentityInvalid);
    }
    if (!installer_running) return fail_code(kParentLost);
    return InstallerParentIdentity{given_pid, parent_creation_time};
}

Result<void> run_installer_maintenance(std::uint32_t installer_pid, const std::optional<std::string>& installation_root,
                                       const NetworkRecoveryServices& services) {
    auto admin = services.is_running_as_admin();
    if (!admin || !*admin) return fail(kInstallerMaintenanceNeedsElevation);
    Clock& clock = *services.clock;
    const auto started = clock.steady_now();

    const std::uint32_t own_pid = services.current_process_id();
    auto parent_pid = snapshot_parent_pid(own_pid);
    if (!parent_pid) return parent_pid.failure();
    if (installer_pid != *parent_pid) return fail_code(kParentMismatch);

    auto installer = winproc::open_process(winproc::kSynchronize | winproc::kProcessQueryLimitedInformation, false,
                                           installer_pid);
    if (!installer) return fail_code(kParentOpenFailed);
    auto installer_times = winproc::get_process_times(*installer);
    auto own = services.query_process_identity(own_pid);
    if (!installer_times || !own) return fail_code(kParentIdentityUnavailable);

    bool running = false;
    switch (winproc::wait_for_single_object(*installer, 0)) {
        case winproc::kWaitObject0: running = false; break;
        case winproc::kWaitTimeout: running = true; break;
        default: return fail_code(kParentObservationFailed);
    }
    auto identity = check_installer_parent_identity(installer_pid, *parent_pid, installer_times->creation_time,
                                                    own->creation_time, running);
    if (!identity) return identity.failure();

    auto directory = prepare_maintenance_directory();
    if (!directory) return directory.failure();

    InstallerMaintenanceStart start;
    start.started = started;
    start.installer = *installer;
    start.installer_pid = identity->pid;
    start.installer_creation_time = identity->creation_time;
    start.own_creation_time = own->creation_time;
    start.maintenance_directory = directory->first;
    start.directory_handle = std::move(directory->second);
    auto supervision = begin_installer_maintenance(std::move(start), clock);
    if (!supervision) return supervision.failure();
    return maintain_installation(**supervision, installation_root, services);
}

}  // namespace pyrrox::elevated_recovery
